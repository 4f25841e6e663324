#include "dsp/BiquadFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/LittleEndian.h"

namespace {

// 2 x pi / 44100 with pi taken as 3.141592: radians per sample for one hertz at
// the capture rate, the only rate this filter ever runs at.
constexpr double RADIANS_PER_SAMPLE_PER_HZ = 0.0001424758276643991;

constexpr double MINIMUM_Q = 0.1;
constexpr double MINIMUM_FREQUENCY_HZ = 10.0;
constexpr double MAXIMUM_FREQUENCY_HZ = 20000.0;
constexpr double SAMPLE_LIMIT = 32767.0;

// The recorder's input gain, for which scaling has an exact integer form.
constexpr double FOUR_FIFTHS = 0.8;
// ceil(0.8 x 65536). |s| x 52429 / 65536 exceeds |s| x 0.8 by |s| x 0.2 / 65536,
// at most 0.1 for |s| <= 32768, while |s| x 0.8 is a whole number of fifths:
// the excess never reaches the next integer, so both truncate alike (and the
// double product of 0.8 never rounds across one). The tests check all 65536
// samples; any other gain takes the double form.
constexpr std::uint32_t FOUR_FIFTHS_IN_65536THS = 52429;

// trunc(sample x 0.8) in integers: sign(s) x ((|s| x 52429) >> 16).
std::int16_t ScaleByFourFifths(std::int16_t sample)
{
    const std::int32_t value = sample;
    const auto magnitude = static_cast<std::uint32_t>(value < 0 ? -value : value);
    const auto scaled = static_cast<std::int32_t>((magnitude * FOUR_FIFTHS_IN_65536THS) >> 16);
    return static_cast<std::int16_t>(value < 0 ? -scaled : scaled);
}

std::uint32_t MagnitudeOf(std::int16_t sample)
{
    return static_cast<std::uint32_t>(std::abs(std::int32_t { sample }));
}

// The same for a block, eight samples at a time where SSE2 is there (every
// x86-64 processor): the magnitude's high half of the 16 x 16-bit product is
// the shift by 16. Each group is loaded before it is stored, so source and
// destination may be the same block. Returns the largest scaled magnitude,
// kept eight to a vector on the way: every one is at most 26215, so the
// signed 16-bit maximum holds it.
std::uint32_t ScaleBlockByFourFifths(
    const std::uint8_t* source, std::uint8_t* destination, std::uint32_t sampleCount)
{
    std::uint32_t i = 0;
    std::uint32_t loudest = 0;
#if defined(__SSE2__)
    const __m128i factor = _mm_set1_epi16(static_cast<short>(FOUR_FIFTHS_IN_65536THS));
    __m128i loudestLanes = _mm_setzero_si128();
    for (; i + 8 <= sampleCount; i += 8) {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        // All ones for a negative sample: x ^ sign - sign is |x|, and -32768
        // becomes 32768 read unsigned; the same undoes it for the result.
        const __m128i sign = _mm_srai_epi16(samples, 15);
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(samples, sign), sign);
        const __m128i scaled = _mm_mulhi_epu16(magnitude, factor);
        loudestLanes = _mm_max_epi16(loudestLanes, scaled);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i),
            _mm_sub_epi16(_mm_xor_si128(scaled, sign), sign));
    }
    alignas(16) std::int16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), loudestLanes);
    for (const std::int16_t lane : lanes)
        loudest = std::max(loudest, static_cast<std::uint32_t>(lane));
#endif
    for (; i < sampleCount; ++i) {
        const std::int16_t scaled = ScaleByFourFifths(GetSample(source + 2 * i));
        PutSample(destination + 2 * i, scaled);
        loudest = std::max(loudest, MagnitudeOf(scaled));
    }
    return loudest;
}

// One enabled filter's recurrence, its coefficients and carried values held
// in a local object whose address never escapes, so that they stay in
// registers instead of being reloaded after every store into the blocks,
// which might otherwise alias the filter. The recurrence is the chain that
// bounds the speed; it stays exactly as written, in double, evaluated term
// by term from the left (Direct Form I), so the build must neither fuse a
// multiply with an add (-ffp-contract=off) nor reorder the sum: either
// changes the bytes.
class Recurrence {
public:
    explicit Recurrence(const BiquadFilter& filter)
        : c0(filter.b0)
        , c1(filter.b1)
        , c2(filter.b2)
        , d1(filter.a1)
        , d2(filter.a2)
        , inputBefore1(filter.x1)
        , inputBefore2(filter.x2)
        , outputBefore1(filter.y1)
        , outputBefore2(filter.y2)
    {
    }

    // The output for one scaled input. Shifting sample by sample also gives
    // a one-sample block a sensible history: the older value moves back and
    // the new one takes its place.
    double step(double input)
    {
        const double value
            = c0 * input + c1 * inputBefore1 + c2 * inputBefore2 - d1 * outputBefore1 - d2 * outputBefore2;
        inputBefore2 = inputBefore1;
        inputBefore1 = input;
        outputBefore2 = outputBefore1;
        outputBefore1 = value;
        return value;
    }

    // The values the next block carries on from.
    void carryInto(BiquadFilter& filter) const
    {
        filter.x2 = inputBefore2;
        filter.x1 = inputBefore1;
        filter.y2 = outputBefore2;
        filter.y1 = outputBefore1;
    }

private:
    const double c0, c1, c2, d1, d2;
    double inputBefore1, inputBefore2;
    double outputBefore1, outputBefore2;
};

}

void BiquadFilter::setQ(double newQ)
{
    // Written so that NaN, which fails every comparison, takes the minimum.
    q = newQ > MINIMUM_Q ? newQ : MINIMUM_Q;
}

void BiquadFilter::setFrequency(double frequencyHz)
{
    if (frequencyHz < MINIMUM_FREQUENCY_HZ || std::isnan(frequencyHz))
        frequency = MINIMUM_FREQUENCY_HZ;
    else if (frequencyHz > MAXIMUM_FREQUENCY_HZ)
        frequency = MAXIMUM_FREQUENCY_HZ;
    else
        frequency = frequencyHz;
}

void BiquadFilter::reset()
{
    x2 = 0;
    x1 = 0;
    y2 = 0;
    y1 = 0;
    updateCoefficients();
}

void BiquadFilter::updateCoefficients()
{
    // The Audio EQ Cookbook forms, normalised by a0.
    const double w0 = frequency * RADIANS_PER_SAMPLE_PER_HZ;
    const double c = std::cos(w0);
    const double s = std::sin(w0);
    const double alpha = s / (2 * q);
    // Only the peaking and shelving forms use the gain.
    const double A = std::pow(10.0, gainDb * 0.025);
    const double beta = s * std::sqrt(A) / q;

    double nb0 = 0, nb1 = 0, nb2 = 0, na0 = 1, na1 = 0, na2 = 0;
    switch (type) {
    case FilterType::LowPass:
        nb0 = (1 - c) / 2;
        nb1 = 1 - c;
        nb2 = (1 - c) / 2;
        na0 = 1 + alpha;
        na1 = -2 * c;
        na2 = 1 - alpha;
        break;
    case FilterType::HighPass:
        nb0 = (1 + c) / 2;
        nb1 = -(1 + c);
        nb2 = (1 + c) / 2;
        na0 = 1 + alpha;
        na1 = -2 * c;
        na2 = 1 - alpha;
        break;
    case FilterType::BandPass:
        nb0 = alpha;
        nb1 = 0;
        nb2 = -alpha;
        na0 = 1 + alpha;
        na1 = -2 * c;
        na2 = 1 - alpha;
        break;
    case FilterType::AllPass:
        nb0 = 1 - alpha;
        nb1 = -2 * c;
        nb2 = 1 + alpha;
        na0 = 1 + alpha;
        na1 = -2 * c;
        na2 = 1 - alpha;
        break;
    case FilterType::Notch:
        nb0 = 1;
        nb1 = -2 * c;
        nb2 = 1;
        na0 = 1 + alpha;
        na1 = -2 * c;
        na2 = 1 - alpha;
        break;
    case FilterType::Peaking:
        nb0 = 1 + alpha * A;
        nb1 = -2 * c;
        nb2 = 1 - alpha * A;
        na0 = 1 + alpha / A;
        na1 = -2 * c;
        na2 = 1 - alpha / A;
        break;
    case FilterType::LowShelf:
        nb0 = A * ((A + 1) - (A - 1) * c + beta);
        nb1 = 2 * A * ((A - 1) - (A + 1) * c);
        nb2 = A * ((A + 1) - (A - 1) * c - beta);
        na0 = (A + 1) + (A - 1) * c + beta;
        na1 = -2 * ((A - 1) + (A + 1) * c);
        na2 = (A + 1) + (A - 1) * c - beta;
        break;
    case FilterType::HighShelf:
        nb0 = A * ((A + 1) + (A - 1) * c + beta);
        nb1 = -2 * A * ((A - 1) + (A + 1) * c);
        nb2 = A * ((A + 1) + (A - 1) * c - beta);
        na0 = (A + 1) - (A - 1) * c + beta;
        na1 = 2 * ((A - 1) - (A + 1) * c);
        na2 = (A + 1) - (A - 1) * c - beta;
        break;
    }
    b0 = nb0 / na0;
    b1 = nb1 / na0;
    b2 = nb2 / na0;
    a1 = na1 / na0;
    a2 = na2 / na0;
}

std::int16_t BiquadFilter::ClampToSample(double value)
{
    // Written as selections rather than branches, so that loud input costs no
    // mispredicted branch and the scaling loop can vectorise. Only a gain set far out of any sensible range
    // can produce NaN; converting it would be undefined, so it becomes silence.
    value = value > SAMPLE_LIMIT ? SAMPLE_LIMIT : value;
    value = value < -SAMPLE_LIMIT ? -SAMPLE_LIMIT : value;
    value = value == value ? value : 0.0;
    return static_cast<std::int16_t>(value);
}

bool BiquadFilter::process(
    const std::uint8_t* source, std::uint8_t* destination, std::uint32_t sampleCount, std::uint32_t* loudest)
{
    // A local, so that the compiler need not reload it after every store into
    // the blocks, which might otherwise alias this object.
    const double gain = inputGain;
    std::uint32_t largest = 0;
    // Each sample is read before it is written and no later read looks back,
    // so source and destination may be the same block.
    if (!enabled) {
        if (gain == FOUR_FIFTHS) {
            largest = ScaleBlockByFourFifths(source, destination, sampleCount);
        } else if (std::abs(gain) * 32768.0 <= SAMPLE_LIMIT) {
            // No scaled sample can leave the clamp's range, so the plain
            // truncation gives the same samples at a fraction of the cost.
            for (std::uint32_t i = 0; i < sampleCount; ++i) {
                const auto sample = static_cast<std::int16_t>(GetSample(source + 2 * i) * gain);
                PutSample(destination + 2 * i, sample);
                largest = std::max(largest, MagnitudeOf(sample));
            }
        } else {
            for (std::uint32_t i = 0; i < sampleCount; ++i) {
                const std::int16_t sample = ClampToSample(GetSample(source + 2 * i) * gain);
                PutSample(destination + 2 * i, sample);
                largest = std::max(largest, MagnitudeOf(sample));
            }
        }
    } else {
        // Coefficients follow the parameters before the block, never after it:
        // otherwise the first block after a reset would be filtered with zeros.
        updateCoefficients();
        Recurrence recurrence(*this);
        // One pass: scale, filter, clamp and store each sample before the next.
        for (std::uint32_t i = 0; i < sampleCount; ++i) {
            const std::int16_t sample = ClampToSample(recurrence.step(GetSample(source + 2 * i) * gain));
            PutSample(destination + 2 * i, sample);
            largest = std::max(largest, MagnitudeOf(sample));
        }
        recurrence.carryInto(*this);
    }
    if (loudest)
        *loudest = largest;
    return true;
}

bool ProcessTwoFilters(BiquadFilter& first, std::uint8_t* firstDestination, BiquadFilter& second,
    std::uint8_t* secondDestination, const std::uint8_t* source, std::uint32_t sampleCount)
{
    if (!first.enabled || !second.enabled)
        return first.process(source, firstDestination, sampleCount)
            && second.process(source, secondDestination, sampleCount);
    first.updateCoefficients();
    second.updateCoefficients();
    const double firstGain = first.inputGain;
    const double secondGain = second.inputGain;
    Recurrence firstRecurrence(first);
    Recurrence secondRecurrence(second);
    // Sample i is read once, before either output of it is stored.
    for (std::uint32_t i = 0; i < sampleCount; ++i) {
        const double input = GetSample(source + 2 * i);
        PutSample(
            firstDestination + 2 * i, BiquadFilter::ClampToSample(firstRecurrence.step(input * firstGain)));
        PutSample(secondDestination + 2 * i,
            BiquadFilter::ClampToSample(secondRecurrence.step(input * secondGain)));
    }
    firstRecurrence.carryInto(first);
    secondRecurrence.carryInto(second);
    return true;
}
