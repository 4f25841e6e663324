#include "dsp/BiquadFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/LittleEndian.h"
#include "core/RecorderState.h"
#include "tests/dsp/FailingAllocation.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr double CAPTURE_RATE_HZ = 44100.0;

// As capture start-up sets up its two filters.
void Configure(BiquadFilter& filter, FilterType type, double q, double frequencyHz)
{
    filter.enabled = true;
    filter.type = type;
    filter.setQ(q);
    filter.setFrequency(frequencyHz);
    // Comes last, so that the filter starts without history under its new parameters. When
    // Configure returns, the coefficients are filled in, and tests read them straight away.
    filter.reset();
}

void ConfigureBandPass(BiquadFilter& filter)
{
    Configure(filter, FilterType::BandPass, 2.0, 1000.0);
}

void ConfigureHighPass(BiquadFilter& filter)
{
    Configure(filter, FilterType::HighPass, 10.0, 15000.0);
}

// Each sample takes two bytes, so sample i starts at byte 2 * i. The other helpers and the tests
// use the same offset.
std::vector<std::uint8_t> SamplesToBytes(const std::vector<std::int16_t>& samples)
{
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        PutSample(&bytes[2 * i], samples[i]);
    return bytes;
}

std::vector<std::int16_t> BytesToSamples(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = GetSample(&bytes[2 * i]);
    return samples;
}

// A seeded noise-like stream, loud enough for the high-pass to clamp at times.
std::vector<std::uint8_t> NoiseSamples(std::size_t sampleCount)
{
    std::vector<std::int16_t> samples(sampleCount);
    std::uint32_t state = 12345;
    for (std::int16_t& sample : samples) {
        // The unsigned arithmetic wraps at 32 bits by definition, so the stream is the same on
        // every run and platform.
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits are folded into -20000 to 20000. The first step leaves 1337 in them,
        // so the first sample is 1337 - 20000 = -18663.
        sample = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) % 40001 - 20000);
    }
    return SamplesToBytes(samples);
}

// Starts at phase zero and rounds to the nearest integer. The amplitude must stay within 32767 to
// fit a sample. At 1000 Hz and amplitude 10000, sample 11 lies almost at the crest and comes out
// as 10000.
std::vector<std::uint8_t> Tone(double toneHz, double amplitude, std::size_t sampleCount)
{
    std::vector<std::int16_t> samples(sampleCount);
    for (std::size_t n = 0; n < sampleCount; ++n)
        samples[n] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * toneHz * n / CAPTURE_RATE_HZ)));
    return SamplesToBytes(samples);
}

// Filters bytes block by block, as the gate does.
std::vector<std::uint8_t> FilterInBlocks(BiquadFilter& filter, const std::vector<std::uint8_t>& input,
    const std::vector<std::uint32_t>& blockSamples)
{
    // Filled with 0xEE rather than zero, so that samples the filter fails to write do not pass for
    // silence.
    std::vector<std::uint8_t> output(input.size(), 0xEE);
    const std::uint32_t totalSamples = static_cast<std::uint32_t>(input.size() / 2);
    std::uint32_t done = 0;
    // The block lengths repeat in a cycle until the input is used up, and the last block is cut to
    // what remains: 3 * BLOCK_SAMPLES + 11 samples in capture blocks end with a block of 11.
    // Lengths of 0 are allowed, but at least one must be positive or the loop never ends.
    for (std::size_t next = 0; done < totalSamples; ++next) {
        const std::uint32_t count = std::min(blockSamples[next % blockSamples.size()], totalSamples - done);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does
        // not compile in a function that returns a vector.
        EXPECT_TRUE(filter.process(&input[2 * done], &output[2 * done], count));
        done += count;
    }
    return output;
}

// The amplitude of the steady response to a tone, relative to the scaled input:
// one second of tone, then the component at the tone's frequency over the last
// 0.1 s, which holds a whole number of periods for every tone used here.
double SteadyToneGain(BiquadFilter& filter, double toneHz, double amplitude)
{
    const std::size_t totalSamples = 5 * BLOCK_SAMPLES;
    const std::vector<std::uint8_t> input = Tone(toneHz, amplitude, totalSamples);
    const std::vector<std::int16_t> output = BytesToSamples(FilterInBlocks(filter, input, { BLOCK_SAMPLES }));
    // 0.1 s at 44100 Hz. A new tone must be a multiple of 10 Hz to fit whole periods into it; 50
    // Hz gives 5. Otherwise the sums below pick up a remainder and the gain comes out wrong.
    constexpr std::size_t MEASURED_SAMPLES = 4410;
    double inPhase = 0, quadrature = 0;
    // Multiplying by a sine and a cosine of the tone's frequency finds its strength whatever phase
    // shift the filter adds. The phase counts from sample 0, as in Tone.
    for (std::size_t n = totalSamples - MEASURED_SAMPLES; n < totalSamples; ++n) {
        const double phase = 2 * std::numbers::pi * toneHz * n / CAPTURE_RATE_HZ;
        inPhase += output[n] * std::sin(phase);
        quadrature += output[n] * std::cos(phase);
    }
    // Over whole periods the squared sine sums to half the sample count, hence the factor 2 over
    // MEASURED_SAMPLES.
    const double measuredAmplitude = 2 * std::hypot(inPhase, quadrature) / MEASURED_SAMPLES;
    // Divides out the input scaling: a tone of 10000 under an inputGain of 0.8 enters the
    // recurrence as 8000, and an output of 8000 counts as gain 1.
    return measuredAmplitude / (filter.inputGain * amplitude);
}

// What must survive from one block to the next: the last two inputs and outputs, and the
// coefficients. The defaulted comparison is exact for each double, with no tolerance, and a NaN in
// any field makes two copies unequal.
struct FilterMemory {
    double x2, x1, y2, y1, b0, b1, b2, a1, a2;
    bool operator==(const FilterMemory&) const = default;
};

// The initialisers follow the order in which FilterMemory declares its fields. All are doubles, so
// a swapped pair would compile without complaint.
FilterMemory MemoryOf(const BiquadFilter& filter)
{
    return { filter.x2, filter.x1, filter.y2, filter.y1, filter.b0, filter.b1, filter.b2, filter.a1,
        filter.a2 };
}

void PlantMemory(BiquadFilter& filter, const FilterMemory& memory)
{
    filter.x2 = memory.x2;
    filter.x1 = memory.x1;
    filter.y2 = memory.y2;
    filter.y1 = memory.y1;
    filter.b0 = memory.b0;
    filter.b1 = memory.b1;
    filter.b2 = memory.b2;
    filter.a1 = memory.a1;
    filter.a2 = memory.a2;
}

// Nine different values, so that a swapped pair shows, each a sum of powers of two and therefore
// held exactly in a double.
constexpr FilterMemory PLANTED_MEMORY { 1.5, -2.5, 3.5, -4.5, 0.125, 0.25, 0.375, 0.5, 0.625 };

// Comparing text at this precision forgives differences in the last bits of a double. It still
// tells 0 from -0, since the latter prints with a minus sign. The longest result, with a sign and
// a three-digit exponent, has 17 characters and fits the buffer.
std::string TenSignificantDigits(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9e", value);
    return text;
}

}

// Products are cut towards zero, not rounded: 3 x 0.8 = 2.4 gives 2, -1 x 0.8 gives 0 and -32768 x
// 0.8 = -26214.4 gives -26214. The coefficients and the history have to come through a disabled
// block untouched.
TEST(BiquadFilterTest, DisabledOnlyScalesAndLeavesTheMemoryAlone)
{
    struct Case {
        const char* name;
        std::int16_t input, expected;
    };
    const Case cases[] = {
        { "one", 1, 0 },
        { "minus one", -1, 0 },
        { "two", 2, 1 },
        { "minus two", -2, -1 },
        { "three", 3, 2 },
        { "largest", 32767, 26213 },
        { "smallest", -32768, -26214 },
    };
    std::vector<std::int16_t> inputs;
    for (const Case& c : cases)
        inputs.push_back(c.input);
    const std::vector<std::uint8_t> input = SamplesToBytes(inputs);

    BiquadFilter filter;
    ConfigureBandPass(filter);
    filter.enabled = false;
    // Planted after configuring, which would otherwise replace these values.
    PlantMemory(filter, PLANTED_MEMORY);
    std::vector<std::uint8_t> output(input.size(), 0xEE);
    ASSERT_TRUE(filter.process(input.data(), output.data(), static_cast<std::uint32_t>(inputs.size())));

    const std::vector<std::int16_t> outputs = BytesToSamples(output);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(outputs[i], cases[i].expected) << cases[i].name;
    EXPECT_EQ(MemoryOf(filter), PLANTED_MEMORY);
}

// The filter-off scaling has a form of its own for each gain: every 16-bit
// sample, in whole blocks and from an odd start, separately and in place, must
// come out as trunc(gain x sample) in double.
TEST(BiquadFilterTest, ScalingGivesTruncatedProductsForEverySample)
{
    std::vector<std::int16_t> everySample;
    // The counter is wider than a sample: a 16-bit one could never pass 32767, and the loop would
    // not end.
    for (std::int32_t value = -32768; value <= 32767; ++value)
        everySample.push_back(static_cast<std::int16_t>(value));
    const std::vector<std::uint8_t> input = SamplesToBytes(everySample);
    const auto sampleCount = static_cast<std::uint32_t>(everySample.size());
    // The last gain is a double of its own, close to 0.8 but not equal to it, so a test for 0.8
    // does not match it.
    for (const double gain : { 0.8, 0.7, 0.8000000000000002 }) {
        std::vector<std::uint8_t> expected(input.size());
        for (std::uint32_t i = 0; i < sampleCount; ++i)
            PutSample(
                &expected[2 * i], static_cast<std::int16_t>(std::trunc(GetSample(&input[2 * i]) * gain)));
        // Starting at sample 3 moves the data by 6 bytes and leaves 65533 samples, which shifts
        // both the start and the length away from the whole run.
        for (const std::uint32_t firstSample : { 0u, 3u }) {
            SCOPED_TRACE(testing::Message() << "gain " << gain << ", from sample " << firstSample);
            BiquadFilter filter;
            ConfigureBandPass(filter);
            filter.enabled = false;
            filter.inputGain = gain;
            const std::uint32_t count = sampleCount - firstSample;
            std::vector<std::uint8_t> output(input.size(), 0xEE), inPlace = input;
            ASSERT_TRUE(filter.process(&input[2 * firstSample], &output[2 * firstSample], count));
            ASSERT_TRUE(filter.process(&inPlace[2 * firstSample], &inPlace[2 * firstSample], count));
            // The bytes before the starting sample are not part of the run: output still holds
            // 0xEE there and inPlace the raw input. All three are therefore cut to the processed
            // part.
            const std::vector<std::uint8_t> wanted(expected.begin() + 2 * firstSample, expected.end());
            const std::vector<std::uint8_t> separate(output.begin() + 2 * firstSample, output.end());
            const std::vector<std::uint8_t> together(inPlace.begin() + 2 * firstSample, inPlace.end());
            EXPECT_EQ(separate, wanted) << HexDumpAroundFirstDifference(wanted, separate);
            EXPECT_EQ(together, wanted) << HexDumpAroundFirstDifference(wanted, together);
        }
    }
}

// The lower limit is -32767, so the range mirrors the upper one. Values inside it lose their
// fraction towards zero: -2.7 becomes -2. Infinities go to the nearer limit. NaN needs an answer
// of its own, 0, because converting it to an integer is undefined in C++.
TEST(BiquadFilterTest, ClampToSampleIsSymmetricAndTruncates)
{
    struct Case {
        const char* name;
        double value;
        std::int16_t expected;
    };
    const Case cases[] = {
        { "far above", 40000.0, 32767 },
        { "far below, never -32768", -40000.0, -32767 },
        { "just below -32767", -32767.5, -32767 },
        { "just under the top", 32766.9, 32766 },
        { "small negative", -0.9, 0 },
        { "negative fraction", -2.7, -2 },
        { "infinity", std::numeric_limits<double>::infinity(), 32767 },
        { "minus infinity", -std::numeric_limits<double>::infinity(), -32767 },
        { "not a number", std::numeric_limits<double>::quiet_NaN(), 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BiquadFilter::ClampToSample(c.value), c.expected) << c.name;
}

// Q has a lower limit of 0.1, and the frequency is held between 10 and 20000 Hz. NaN has to end at
// the lower limit; as every ordering comparison with NaN is false, a plain "if below the minimum"
// would let it through.
TEST(BiquadFilterTest, QAndFrequencyAreKeptInRange)
{
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double value, expected;
    };
    const Case qCases[] = {
        { "below the minimum", 0.05, 0.1 },
        { "at the minimum", 0.1, 0.1 },
        { "above the minimum", 0.2, 0.2 },
        { "negative", -3.0, 0.1 },
        { "not a number", notANumber, 0.1 },
    };
    for (const Case& c : qCases) {
        BiquadFilter filter;
        filter.setQ(c.value);
        EXPECT_EQ(filter.q, c.expected) << "q " << c.name;
    }
    const Case frequencyCases[] = {
        { "below the minimum", 5.0, 10.0 },
        { "at the minimum", 10.0, 10.0 },
        { "inside", 15000.0, 15000.0 },
        { "at the maximum", 20000.0, 20000.0 },
        { "above the maximum", 25000.0, 20000.0 },
        { "not a number", notANumber, 10.0 },
    };
    for (const Case& c : frequencyCases) {
        BiquadFilter filter;
        filter.setFrequency(c.value);
        EXPECT_EQ(filter.frequency, c.expected) << "frequency " << c.name;
    }
}

// For the band-pass, the angle 2 pi x 1000 / 44100 is 0.1425 and its sine 0.1420. Divided by 2 x Q
// = 4 this gives 0.0355, and 0.0355 / 1.0355 = 0.03428 is b0. b2 is its negative and b1 is zero.
TEST(BiquadFilterTest, ConfiguredFiltersHaveTheirCoefficients)
{
    struct Case {
        const char* name;
        void (*configure)(BiquadFilter&);
        const char* b0;
        const char* b1;
        const char* b2;
        const char* a1;
        const char* a2;
    };
    const Case cases[] = {
        { "band-pass", ConfigureBandPass, "3.428162347e-02", "0.000000000e+00", "-3.428162347e-02",
            "-1.911866426e+00", "9.314367531e-01" },
        { "high-pass", ConfigureHighPass, "2.223445082e-01", "-4.446890164e-01", "2.223445082e-01",
            "1.029651417e+00", "9.190294500e-01" },
    };
    for (const Case& c : cases) {
        BiquadFilter filter;
        c.configure(filter);
        EXPECT_EQ(TenSignificantDigits(filter.b0), c.b0) << c.name;
        EXPECT_EQ(TenSignificantDigits(filter.b1), c.b1) << c.name;
        EXPECT_EQ(TenSignificantDigits(filter.b2), c.b2) << c.name;
        EXPECT_EQ(TenSignificantDigits(filter.a1), c.a1) << c.name;
        EXPECT_EQ(TenSignificantDigits(filter.a2), c.a2) << c.name;
    }
}

// The values come from BiquadReference.py, which evaluates the same recurrence
// on its own.
TEST(BiquadFilterTest, FirstBlockAfterResetIsFiltered)
{
    struct Case {
        const char* name;
        void (*configure)(BiquadFilter&);
        bool filterBeforeReset;
        std::vector<std::int16_t> expectedStart;
    };
    const Case cases[] = {
        { "band-pass, fresh", ConfigureBandPass, false, { 274, 524, 472, 415, 353, 289 } },
        { "band-pass, reset after use", ConfigureBandPass, true, { 274, 524, 472, 415, 353, 289 } },
        { "high-pass, fresh", ConfigureHighPass, false, { 1778, -5389, 5692, -908, -4295, 5258 } },
        { "high-pass, reset after use", ConfigureHighPass, true, { 1778, -5389, 5692, -908, -4295, 5258 } },
    };
    std::vector<std::int16_t> impulseSamples(BLOCK_SAMPLES, 0);
    impulseSamples[0] = 10000;
    const std::vector<std::uint8_t> impulse = SamplesToBytes(impulseSamples);
    for (const Case& c : cases) {
        BiquadFilter filter;
        c.configure(filter);
        std::vector<std::uint8_t> output(impulse.size(), 0xEE);
        if (c.filterBeforeReset) {
            const std::vector<std::uint8_t> earlier = NoiseSamples(BLOCK_SAMPLES);
            ASSERT_TRUE(filter.process(earlier.data(), output.data(), BLOCK_SAMPLES));
            filter.reset();
        }
        ASSERT_TRUE(filter.process(impulse.data(), output.data(), BLOCK_SAMPLES)) << c.name;
        const std::vector<std::int16_t> outputs = BytesToSamples(output);
        const std::vector<std::int16_t> start(outputs.begin(), outputs.begin() + c.expectedStart.size());
        EXPECT_EQ(start, c.expectedStart) << c.name;
    }
}

TEST(BiquadFilterTest, FirstBlockWithoutResetUsesTheCurrentParameters)
{
    // Straight after construction the stored coefficients are still zero; the
    // block must not come out silent.
    BiquadFilter filter;
    // No call to setQ, setFrequency or reset follows, so process itself has to notice that the
    // coefficients are not yet computed.
    filter.type = FilterType::AllPass;
    const std::vector<std::uint8_t> input = Tone(1000.0, 10000.0, BLOCK_SAMPLES);
    std::vector<std::uint8_t> output(input.size(), 0);
    ASSERT_TRUE(filter.process(input.data(), output.data(), BLOCK_SAMPLES));
    const std::vector<std::int16_t> outputs = BytesToSamples(output);
    // An all-pass keeps the amplitude, so the tone should peak near 10000 x 0.8 = 8000. The margin
    // of 100 leaves room for samples that miss the crest and for truncation, while zero
    // coefficients would give 0.
    EXPECT_GT(*std::max_element(outputs.begin(), outputs.end()), 7900);
}

// The split into blocks must not be audible. Blocks of one sample are the hardest case: both
// earlier inputs and outputs then come from stored history alone. An empty block must change
// nothing.
TEST(BiquadFilterTest, BlocksOfAnyLengthFilterAsOneStream)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> blockSamples;
    };
    const Case cases[] = {
        { "pairs", { 2 } },
        { "uneven lengths", { 3, 2, 7, 1000, 5 } },
        { "capture blocks", { BLOCK_SAMPLES } },
        { "half blocks", { BLOCK_SAMPLES / 2 } },
        { "single samples", { 1 } },
        { "empty blocks between", { 0, 5, 0, 1, 0, 2 } },
    };
    const std::vector<std::uint8_t> input = NoiseSamples(3 * BLOCK_SAMPLES + 11);
    for (void (*configure)(BiquadFilter&) : { ConfigureBandPass, ConfigureHighPass }) {
        BiquadFilter whole;
        configure(whole);
        const std::vector<std::uint8_t> expected
            = FilterInBlocks(whole, input, { static_cast<std::uint32_t>(input.size() / 2) });
        for (const Case& c : cases) {
            BiquadFilter pieces;
            configure(pieces);
            const std::vector<std::uint8_t> actual = FilterInBlocks(pieces, input, c.blockSamples);
            EXPECT_EQ(actual, expected) << c.name << "\n" << HexDumpAroundFirstDifference(expected, actual);
            // Equal bytes could still hide a difference below one integer step, so the unrounded
            // history is compared as well.
            EXPECT_EQ(MemoryOf(pieces), MemoryOf(whole)) << c.name;
        }
    }
}

// The reference never sees the paused blocks. If they leaked into the history of the other filter,
// its second block would start differently.
TEST(BiquadFilterTest, DisabledBlocksBetweenEnabledOnesKeepTheHistory)
{
    const std::vector<std::uint8_t> first = NoiseSamples(BLOCK_SAMPLES);
    const std::vector<std::uint8_t> paused = RampSamples(BLOCK_SAMPLES, -4000, 1);
    const std::vector<std::uint8_t> second = Tone(700.0, 12000.0, BLOCK_SAMPLES);

    BiquadFilter reference;
    ConfigureBandPass(reference);
    std::vector<std::uint8_t> expected(second.size());
    ASSERT_TRUE(reference.process(first.data(), expected.data(), BLOCK_SAMPLES));
    // Overwrites the first block's output on purpose, as only the second block is compared.
    ASSERT_TRUE(reference.process(second.data(), expected.data(), BLOCK_SAMPLES));

    BiquadFilter filter;
    ConfigureBandPass(filter);
    std::vector<std::uint8_t> output(second.size());
    ASSERT_TRUE(filter.process(first.data(), output.data(), BLOCK_SAMPLES));
    const FilterMemory afterFirst = MemoryOf(filter);
    filter.enabled = false;
    for (int pause = 0; pause < 3; ++pause) {
        ASSERT_TRUE(filter.process(paused.data(), output.data(), BLOCK_SAMPLES));
        EXPECT_EQ(MemoryOf(filter), afterFirst) << "paused block " << pause;
        // The ramp starts at -4000, and -4000 x 0.8 = -3200: a paused block is still scaled.
        EXPECT_EQ(GetSample(&output[0]), -3200) << "paused block " << pause;
    }
    filter.enabled = true;
    ASSERT_TRUE(filter.process(second.data(), output.data(), BLOCK_SAMPLES));
    EXPECT_EQ(output, expected) << HexDumpAroundFirstDifference(expected, output);
}

TEST(BiquadFilterTest, SteadyTonesHaveTheFormsGains)
{
    struct Case {
        const char* name;
        FilterType type;
        double frequencyHz, q;
        std::int32_t gainDb;
        double toneHz, amplitude;
        double expectedGain, tolerance;
    };
    // Amplitudes are chosen to suit each gain. The high-pass at its corner multiplies by its Q of
    // 10, so 3000 becomes 2400 after scaling and 24000 at the output; a tone of 10000 would reach
    // 80000 and be clamped. Far below the corner the gain of 0.0015 leaves just 36 even from
    // 30000, and a weaker tone would drown in the truncation to integers. The 1.995 of the peaking
    // form is 10 to the power 6/20.
    const Case cases[] = {
        { "band-pass at its centre", FilterType::BandPass, 1000, 2.0, 0, 1000, 10000, 1.0, 0.01 },
        { "band-pass an octave below", FilterType::BandPass, 1000, 2.0, 0, 500, 10000, 0.32, 0.01 },
        { "band-pass an octave above", FilterType::BandPass, 1000, 2.0, 0, 2000, 10000, 0.31, 0.01 },
        { "high-pass at its corner", FilterType::HighPass, 15000, 10.0, 0, 15000, 3000, 10.0, 0.1 },
        { "high-pass far below", FilterType::HighPass, 15000, 10.0, 0, 1000, 30000, 0.0015, 0.0001 },
        { "low-pass far below", FilterType::LowPass, 1000, 0.7071, 0, 100, 10000, 1.0, 0.01 },
        { "low-pass far above", FilterType::LowPass, 1000, 0.7071, 0, 10000, 30000, 0.0068, 0.0005 },
        { "all-pass low", FilterType::AllPass, 1000, 1.0, 0, 100, 10000, 1.0, 0.01 },
        { "all-pass at its centre", FilterType::AllPass, 1000, 1.0, 0, 1000, 10000, 1.0, 0.01 },
        { "all-pass high", FilterType::AllPass, 1000, 1.0, 0, 10000, 10000, 1.0, 0.01 },
        { "notch at its centre", FilterType::Notch, 1000, 1.0, 0, 1000, 10000, 0.0, 0.001 },
        { "notch away from it", FilterType::Notch, 1000, 1.0, 0, 5000, 10000, 0.98, 0.01 },
        { "peaking +6 dB at its centre", FilterType::Peaking, 1000, 1.0, 6, 1000, 10000, 1.995, 0.02 },
        { "low shelf +6 dB below", FilterType::LowShelf, 1000, 1.0, 6, 50, 10000, 2.0, 0.02 },
        { "low shelf +6 dB far above", FilterType::LowShelf, 1000, 1.0, 6, 15000, 10000, 1.0, 0.01 },
        { "high shelf +6 dB above", FilterType::HighShelf, 1000, 1.0, 6, 15000, 10000, 2.0, 0.02 },
        { "high shelf +6 dB far below", FilterType::HighShelf, 1000, 1.0, 6, 50, 10000, 1.0, 0.01 },
    };
    for (const Case& c : cases) {
        BiquadFilter filter;
        // Set before Configure, because the coefficients depend on it and are filled in when
        // Configure returns.
        filter.gainDb = c.gainDb;
        Configure(filter, c.type, c.q, c.frequencyHz);
        EXPECT_NEAR(SteadyToneGain(filter, c.toneHz, c.amplitude), c.expectedGain, c.tolerance) << c.name;
    }
}

// Configure does not touch gainDb, so these three forms run with the gain of a new filter, at
// which they must neither boost nor cut.
TEST(BiquadFilterTest, FlatGainFormsPassTheScaledInput)
{
    const std::vector<std::uint8_t> input = NoiseSamples(2 * BLOCK_SAMPLES);
    const std::vector<std::int16_t> inputs = BytesToSamples(input);
    for (const FilterType type : { FilterType::Peaking, FilterType::LowShelf, FilterType::HighShelf }) {
        BiquadFilter filter;
        Configure(filter, type, 0.7, 3000.0);
        const std::vector<std::int16_t> outputs
            = BytesToSamples(FilterInBlocks(filter, input, { BLOCK_SAMPLES }));
        int worstDifference = 0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const int scaled = static_cast<int>(std::trunc(inputs[i] * 0.8));
            worstDifference = std::max(worstDifference, std::abs(outputs[i] - scaled));
        }
        // Rounding in the recurrence may tip a value across an integer.
        EXPECT_LE(worstDifference, 1) << "type " << static_cast<int>(type);
    }
}

// With one buffer for both, each write destroys an input sample. The filter therefore has to read
// a sample before writing its place and keep earlier inputs in its history, never reading them
// back from the buffer.
TEST(BiquadFilterTest, FilteringInPlaceEqualsSeparateBuffers)
{
    const std::vector<std::uint8_t> input = NoiseSamples(BLOCK_SAMPLES);
    for (const bool enabled : { true, false }) {
        BiquadFilter separate, inPlace;
        ConfigureHighPass(separate);
        ConfigureHighPass(inPlace);
        separate.enabled = enabled;
        inPlace.enabled = enabled;
        std::vector<std::uint8_t> expected(input.size());
        ASSERT_TRUE(separate.process(input.data(), expected.data(), BLOCK_SAMPLES));
        std::vector<std::uint8_t> block = input;
        ASSERT_TRUE(inPlace.process(block.data(), block.data(), BLOCK_SAMPLES));
        EXPECT_EQ(block, expected) << "enabled " << enabled << "\n"
                                   << HexDumpAroundFirstDifference(expected, block);
        EXPECT_EQ(MemoryOf(inPlace), MemoryOf(separate)) << "enabled " << enabled;
    }
}

// The filter must do its work without allocating. A twin filter with the same settings runs first
// under normal conditions and supplies the expected bytes and memory.
TEST(BiquadFilterTest, FilteringNeedsNoWorkingMemory)
{
    const std::vector<std::uint8_t> input = NoiseSamples(BLOCK_SAMPLES);
    for (const bool enabled : { true, false }) {
        BiquadFilter expectedFilter, filter;
        ConfigureBandPass(expectedFilter);
        ConfigureBandPass(filter);
        expectedFilter.enabled = enabled;
        filter.enabled = enabled;
        std::vector<std::uint8_t> expected(input.size());
        ASSERT_TRUE(expectedFilter.process(input.data(), expected.data(), BLOCK_SAMPLES));
        std::vector<std::uint8_t> output(input.size(), 0xEE);
        bool processed = false;
        {
            // Everything that needs memory is built beforehand, and the braces end this object's
            // life right after process. The checks below may allocate when they report a failure,
            // so the result is kept in a variable and tested outside.
            FailingAllocation failing(0);
            processed = filter.process(input.data(), output.data(), BLOCK_SAMPLES);
        }
        EXPECT_TRUE(processed) << "enabled " << enabled;
        EXPECT_EQ(output, expected) << "enabled " << enabled;
        EXPECT_EQ(MemoryOf(filter), MemoryOf(expectedFilter)) << "enabled " << enabled;
    }
}

// The one pass must give exactly what the plain form gives: every input scaled
// first, then the recurrence term by term in double, then every output clamped.
TEST(BiquadFilterTest, EveryFormGivesTheBytesOfThePlainDirectFormOne)
{
    const std::vector<std::uint8_t> input = NoiseSamples(3 * BLOCK_SAMPLES + 17);
    const std::uint32_t sampleCount = static_cast<std::uint32_t>(input.size() / 2);
    // Walks the enumerators by number, which relies on their values running from 0 without gaps
    // and on HighShelf being the last. A form added after it would be left out.
    for (int type = 0; type <= static_cast<int>(FilterType::HighShelf); ++type) {
        SCOPED_TRACE(type);
        BiquadFilter filter;
        Configure(filter, static_cast<FilterType>(type), 0.7, 2500.0);
        filter.gainDb = 9;
        // The gain was changed after Configure, and the plain calculation below reads the
        // coefficients straight from the filter, so they must be brought up to date first.
        filter.updateCoefficients();
        // A history carried in from an earlier block.
        filter.x2 = 100.5;
        // The x values are earlier inputs after scaling and the y values earlier outputs before
        // clamping, which is why fractions are fine here.
        filter.x1 = -2000.25;
        filter.y2 = 3000.75;
        filter.y1 = -400.125;

        std::vector<double> scaled(sampleCount), filtered(sampleCount);
        for (std::uint32_t i = 0; i < sampleCount; ++i)
            scaled[i] = GetSample(&input[2 * i]) * filter.inputGain;
        // Copied before the filter runs, since process moves its own history on.
        double x1 = filter.x1, x2 = filter.x2, y1 = filter.y1, y2 = filter.y2;
        for (std::uint32_t i = 0; i < sampleCount; ++i) {
            filtered[i]
                = filter.b0 * scaled[i] + filter.b1 * x1 + filter.b2 * x2 - filter.a1 * y1 - filter.a2 * y2;
            // The older value moves first; the other way round, both places would end up holding
            // the newest sample.
            x2 = x1;
            x1 = scaled[i];
            y2 = y1;
            y1 = filtered[i];
        }
        std::vector<std::uint8_t> expected(input.size());
        // Clamping comes after the whole recurrence, so an output beyond the sample range feeds
        // back at its full size.
        for (std::uint32_t i = 0; i < sampleCount; ++i)
            PutSample(&expected[2 * i], BiquadFilter::ClampToSample(filtered[i]));

        const std::vector<std::uint8_t> output = FilterInBlocks(filter, input, { sampleCount });
        EXPECT_EQ(output, expected) << HexDumpAroundFirstDifference(expected, output);
        // The history has to match to the last bit, which holds only while the filter adds its
        // terms in the same order as the loop above.
        EXPECT_EQ(filter.x1, x1);
        EXPECT_EQ(filter.x2, x2);
        EXPECT_EQ(filter.y1, y1);
        EXPECT_EQ(filter.y2, y2);
    }
}

// The loudest magnitude that process reports must be what a scan of its
// output finds, on every path: the exact 0.8, another gain within the clamp's
// range, one beyond it, and the recurrence, with -32768 and a tail shorter
// than a vector in the input.
TEST(BiquadFilterTest, TheLoudestReportedIsTheLargestMagnitudeWritten)
{
    std::vector<std::int16_t> samples = BytesToSamples(NoiseSamples(BLOCK_SAMPLES + 5));
    samples[BLOCK_SAMPLES + 3] = -32768;
    const std::vector<std::uint8_t> input = SamplesToBytes(samples);
    const auto sampleCount = static_cast<std::uint32_t>(samples.size());
    struct Row {
        const char* name;
        bool enabled;
        double gain;
    };
    const Row rows[] = {
        { "scaled by 0.8", false, 0.8 },
        { "scaled by 0.7", false, 0.7 },
        { "scaled by 1.5, clamped", false, 1.5 },
        { "band-passed", true, 0.8 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const std::uint32_t count : { sampleCount, 0u, 5u }) {
            BiquadFilter filter;
            ConfigureBandPass(filter);
            filter.enabled = row.enabled;
            filter.inputGain = row.gain;
            std::vector<std::uint8_t> output(input.size());
            std::uint32_t loudest = 12345;
            ASSERT_TRUE(
                filter.process(input.data() + 2 * (sampleCount - count), output.data(), count, &loudest));
            std::uint32_t scanned = 0;
            for (std::uint32_t i = 0; i < count; ++i)
                scanned
                    = std::max<std::uint32_t>(scanned, std::abs(std::int32_t { GetSample(&output[2 * i]) }));
            EXPECT_EQ(loudest, scanned) << count << " samples";
        }
    }
}

// Two filters in one pass must give each the bytes and the carried values
// that it gives alone, whichever of them is enabled, and with the first
// written over the source, as the gate never does but the contract allows.
TEST(BiquadFilterTest, TwoFiltersInOnePassGiveWhatEachGivesAlone)
{
    const std::vector<std::uint8_t> input = NoiseSamples(BLOCK_SAMPLES + 3);
    const auto sampleCount = static_cast<std::uint32_t>(input.size() / 2);
    struct Row {
        const char* name;
        bool firstEnabled, secondEnabled, firstInPlace;
    };
    const Row rows[] = {
        { "both enabled", true, true, false },
        { "both enabled, the first in place", true, true, true },
        { "the band-pass off", false, true, false },
        { "the high-pass off", true, false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BiquadFilter bandAlone, highAlone, band, high;
        for (BiquadFilter* filter : { &bandAlone, &band })
            ConfigureBandPass(*filter);
        for (BiquadFilter* filter : { &highAlone, &high })
            ConfigureHighPass(*filter);
        bandAlone.enabled = band.enabled = row.firstEnabled;
        highAlone.enabled = high.enabled = row.secondEnabled;
        // Two blocks, so that the second starts from carried values.
        std::vector<std::uint8_t> source = input;
        for (int block = 0; block < 2; ++block) {
            std::vector<std::uint8_t> bandExpected(input.size()), highExpected(input.size());
            ASSERT_TRUE(bandAlone.process(input.data(), bandExpected.data(), sampleCount));
            ASSERT_TRUE(highAlone.process(input.data(), highExpected.data(), sampleCount));
            source = input;
            std::vector<std::uint8_t> bandOutput(input.size(), 0xEE), highOutput(input.size(), 0xEE);
            std::uint8_t* const bandDestination = row.firstInPlace ? source.data() : bandOutput.data();
            ASSERT_TRUE(ProcessTwoFilters(
                band, bandDestination, high, highOutput.data(), source.data(), sampleCount));
            const std::vector<std::uint8_t> bandGot(bandDestination, bandDestination + input.size());
            EXPECT_EQ(bandGot, bandExpected) << "block " << block << "\n"
                                             << HexDumpAroundFirstDifference(bandExpected, bandGot);
            EXPECT_EQ(highOutput, highExpected) << "block " << block << "\n"
                                                << HexDumpAroundFirstDifference(highExpected, highOutput);
            EXPECT_EQ(MemoryOf(band), MemoryOf(bandAlone)) << "block " << block;
            EXPECT_EQ(MemoryOf(high), MemoryOf(highAlone)) << "block " << block;
        }
    }
}
