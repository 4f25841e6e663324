#include "dsp/BiquadFilter.h"

#include <cmath>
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

// The same for a block, eight samples at a time where SSE2 is there (every
// x86-64 processor): the magnitude's high half of the 16 x 16-bit product is
// the shift by 16. Each group is loaded before it is stored, so source and
// destination may be the same block.
void ScaleBlockByFourFifths(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t sampleCount)
{
    std::uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i factor = _mm_set1_epi16(static_cast<short>(FOUR_FIFTHS_IN_65536THS));
    for (; i + 8 <= sampleCount; i += 8) {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        // All ones for a negative sample: x ^ sign - sign is |x|, and -32768
        // becomes 32768 read unsigned; the same undoes it for the result.
        const __m128i sign = _mm_srai_epi16(samples, 15);
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(samples, sign), sign);
        const __m128i scaled = _mm_mulhi_epu16(magnitude, factor);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i),
            _mm_sub_epi16(_mm_xor_si128(scaled, sign), sign));
    }
#endif
    for (; i < sampleCount; ++i)
        PutSample(destination + 2 * i, ScaleByFourFifths(GetSample(source + 2 * i)));
}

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

bool BiquadFilter::process(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t sampleCount)
{
    // Locals, so that the compiler need not reload them after every store
    // into the blocks, which might otherwise alias this object.
    const double gain = inputGain;
    if (!enabled) {
        // Each sample is read before it is written, so source and destination
        // may be the same block.
        if (gain == FOUR_FIFTHS) {
            ScaleBlockByFourFifths(source, destination, sampleCount);
        } else if (std::abs(gain) * 32768.0 <= SAMPLE_LIMIT) {
            // No scaled sample can leave the clamp's range, so the plain
            // truncation gives the same samples at a fraction of the cost.
            for (std::uint32_t i = 0; i < sampleCount; ++i)
                PutSample(destination + 2 * i, static_cast<std::int16_t>(GetSample(source + 2 * i) * gain));
        } else {
            for (std::uint32_t i = 0; i < sampleCount; ++i)
                PutSample(destination + 2 * i, ClampToSample(GetSample(source + 2 * i) * gain));
        }
        return true;
    }

    // Coefficients follow the parameters before the block, never after it:
    // otherwise the first block after a reset would be filtered with zeros.
    updateCoefficients();
    const double c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    double inputBefore1 = x1, inputBefore2 = x2;
    double outputBefore1 = y1, outputBefore2 = y2;
    // One pass: scale, filter, clamp and store each sample before the next, its
    // state in registers. The recurrence is the chain that bounds the speed;
    // it stays exactly as written, in double, evaluated term by term from the
    // left (Direct Form I), so the build must neither fuse a multiply with an
    // add (-ffp-contract=off) nor reorder the sum: either changes the bytes.
    // Sample i is read before it is written and no later read looks back, so
    // source and destination may be the same block.
    for (std::uint32_t i = 0; i < sampleCount; ++i) {
        const double input = GetSample(source + 2 * i) * gain;
        const double value
            = c0 * input + c1 * inputBefore1 + c2 * inputBefore2 - d1 * outputBefore1 - d2 * outputBefore2;
        PutSample(destination + 2 * i, ClampToSample(value));
        inputBefore2 = inputBefore1;
        inputBefore1 = input;
        outputBefore2 = outputBefore1;
        outputBefore1 = value;
    }
    // Shifting sample by sample also gives a one-sample block a sensible
    // history: the older value moves back and the new one takes its place.
    x2 = inputBefore2;
    x1 = inputBefore1;
    y2 = outputBefore2;
    y1 = outputBefore1;
    return true;
}
