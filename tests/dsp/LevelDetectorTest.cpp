/*
 * Checks the peak and signal-to-noise detectors: their thresholds, the activity range they report
 * and the position they send to the meter. Cases are rows of a block with its expected result, and
 * ExpectDetection runs a row and compares the answer, the range and the meter calls. The detectors
 * find the meter through the global recorder state, which the fixture points at its own
 * RecordingMeter before a test and clears afterwards. The last test replaces hand-written
 * expectations with two plain reference scans over seeded blocks.
 */
#include "dsp/LevelDetector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/LittleEndian.h"
#include "core/RecorderState.h"
#include "dsp/BiquadFilter.h"
#include "platform/MeterTarget.h"

namespace {

class RecordingMeter final : public MeterTarget {
public:
    void SetMeterPosition(std::int32_t position) override { positions.push_back(position); }
    std::vector<std::int32_t> positions;
};

using Detector = bool (*)(std::uint8_t, const std::uint8_t*, std::uint32_t, ActivityRange&);

// Planted in the caller's range before each call; an inactive block must leave it.
constexpr std::uint32_t NOT_WRITTEN = 0xDEADBEEF;

// A block in a heap allocation of exactly its size, so that a read past its end
// is caught by the address sanitizer.
class ExactBlock {
public:
    explicit ExactBlock(const std::vector<std::uint8_t>& bytes)
        : length(static_cast<std::uint32_t>(bytes.size()))
        , storage(new std::uint8_t[bytes.size()])
    {
        // An empty vector may hand out a null data pointer, which memcpy must not be given even
        // for zero bytes. The storage pointer itself is not null then, since new of zero elements
        // still yields an address.
        if (!bytes.empty())
            std::memcpy(storage.get(), bytes.data(), bytes.size());
    }
    const std::uint8_t* data() const { return storage.get(); }
    std::uint32_t length;

private:
    std::unique_ptr<std::uint8_t[]> storage;
};

std::vector<std::uint8_t> SilentBlock(std::uint32_t lengthBytes = BLOCK_BYTES)
{
    return std::vector<std::uint8_t>(lengthBytes, 0);
}

void Put(std::vector<std::uint8_t>& block, std::uint32_t offset, std::int16_t sample)
{
    PutSample(&block[offset], sample);
}

// Fills the window at windowStart with magnitudes alternating m and m + 1 (and
// alternating signs), so that its exact mean is m + 0.5 and truncates to m.
void FillWindow(std::vector<std::uint8_t>& block, std::uint32_t windowStart, std::int16_t m)
{
    // Four samples for m = 3000 are 3000, 3001, -3000, -3001. The signs all but cancel, so a mean
    // taken without absolute values would come out near 0 instead of 3000. m must stay below 32767
    // for m + 1 to fit a sample.
    for (std::uint32_t i = 0; i < SN_WINDOW_SAMPLES; ++i) {
        const std::int16_t magnitude = static_cast<std::int16_t>(i % 2 == 0 ? m : m + 1);
        Put(block, windowStart + 2 * i, i % 4 < 2 ? magnitude : static_cast<std::int16_t>(-magnitude));
    }
}

std::vector<std::uint8_t> BlockOfWindowMeans(std::int16_t firstMean, std::int16_t secondMean)
{
    std::vector<std::uint8_t> block = SilentBlock();
    FillWindow(block, 0, firstMean);
    FillWindow(block, SN_WINDOW_BYTES, secondMean);
    return block;
}

struct Expected {
    bool active;
    std::uint32_t firstOffset;
    std::uint32_t lastOffset;
    std::int32_t meter;
};

struct DetectionCase {
    // Not owned: the text must outlive the ExpectDetection call that prints it.
    const char* name;
    Detector detector;
    std::uint8_t limit;
    std::vector<std::uint8_t> block;
    Expected expected;
};

// Installs a recording meter as the Setup dialog would, for the test's lifetime.
class LevelDetectorTest : public testing::Test {
protected:
    void SetUp() override { recorder.state.meterTarget = &meter; }
    // The meter dies with the fixture, so the global state must not keep pointing at it.
    void TearDown() override { recorder.state.meterTarget = nullptr; }

    // Runs the case on a planted range (the opposite activity, both offsets
    // NOT_WRITTEN) and checks the answer, the range and the one meter call.
    void ExpectDetection(const DetectionCase& c)
    {
        // One fixture runs many rows; positions left from the row before would break the
        // comparison with a single expected call.
        meter.positions.clear();
        // Planting the opposite activity shows that the detector writes the flag in both outcomes,
        // while the planted offsets show whether it wrote them.
        ActivityRange range { !c.expected.active, NOT_WRITTEN, NOT_WRITTEN };
        const ExactBlock block(c.block);
        const bool active = c.detector(c.limit, block.data(), block.length, range);
        EXPECT_EQ(active, c.expected.active) << c.name;
        EXPECT_EQ(range.active, c.expected.active) << c.name;
        EXPECT_EQ(range.firstOffset, c.expected.firstOffset) << c.name;
        EXPECT_EQ(range.lastOffset, c.expected.lastOffset) << c.name;
        // The gate subtracts lastOffset from the block's length.
        if (active) {
            EXPECT_LE(range.lastOffset, block.length) << c.name;
        }
        // Comparing with a vector of one element checks the value and also that the meter was
        // called exactly once.
        EXPECT_EQ(meter.positions, std::vector<std::int32_t> { c.expected.meter }) << c.name;
    }

    RecordingMeter meter;
};

}

TEST(LevelDetectorThresholdTest, LimitGoesThroughTheSinglePrecisionHundredth)
{
    struct Case {
        std::uint8_t limit;
        std::uint32_t peak, signalToNoise;
    };
    const Case cases[] = {
        { 0, 0, 0 },
        { 1, 327, 81 },
        { 10, 3276, 819 },
        { 25, 8191, 2047 },
        { 50, 16383, 4095 },
        { 75, 24575, 6143 },
        { 99, 32440, 8110 },
        { 100, 32767, 8191 },
    };
    for (const Case& c : cases) {
        // The limit is cast to int because a std::uint8_t would be printed as a character.
        EXPECT_EQ(PeakThreshold(c.limit), c.peak) << "limit " << int(c.limit);
        EXPECT_EQ(SignalToNoiseThreshold(c.limit), c.signalToNoise) << "limit " << int(c.limit);
    }
    // The same in integer terms, for every value the low 8 bits of a limit can hold.
    for (std::uint32_t limit = 0; limit <= 255; ++limit) {
        // 0.01 in single precision is 5368709 / 2^29, a little under a hundredth. Multiplied by
        // 32768 that leaves 5368709 / 16384 for each step of the limit, so limit 50 gives
        // 16383.99..., truncated to 16383, where an exact hundredth would give 16384. The
        // signal-to-noise threshold is a quarter of it before truncation.
        EXPECT_EQ(PeakThreshold(static_cast<std::uint8_t>(limit)), limit * 5368709u / 16384u) << limit;
        EXPECT_EQ(SignalToNoiseThreshold(static_cast<std::uint8_t>(limit)), limit * 5368709u / 65536u)
            << limit;
    }
}

TEST_F(LevelDetectorTest, FullBlocksGiveTheirRangesAndMeter)
{
    std::vector<DetectionCase> cases;
    {
        // Limit 50 puts the threshold at 16383, so both samples pass. The peak detector's
        // lastOffset is where the last loud sample begins, not where it ends.
        std::vector<std::uint8_t> block = SilentBlock();
        Put(block, 1000, 16384);
        Put(block, 9000, -20000);
        cases.push_back({ "peak: two loud samples", detectPeak, 50, block, { true, 1000, 9000, 20000 } });
    }
    {
        // A sample must exceed the threshold of 16383; equal to it, with either sign, it does not
        // count. The meter still shows the loudest magnitude.
        std::vector<std::uint8_t> block = SilentBlock();
        Put(block, 40, 16383);
        Put(block, 17000, -16383);
        Put(block, 800, 12000);
        cases.push_back({ "peak: loudest exactly at the threshold", detectPeak, 50, block,
            { false, NOT_WRITTEN, NOT_WRITTEN, 16383 } });
    }
    {
        std::vector<std::uint8_t> block = SilentBlock();
        Put(block, 2, 32767);
        Put(block, 4, -32767);
        cases.push_back({ "peak: nothing passes limit 100", detectPeak, 100, block,
            { false, NOT_WRITTEN, NOT_WRITTEN, 32767 } });
    }
    {
        std::vector<std::uint8_t> block = SilentBlock();
        Put(block, 2, -1);
        Put(block, 6000, 300);
        Put(block, 17638, 5);
        cases.push_back({ "peak: limit 0 counts any sound", detectPeak, 0, block, { true, 2, 17638, 300 } });
    }
    cases.push_back(
        { "peak: silence at limit 0", detectPeak, 0, SilentBlock(), { false, NOT_WRITTEN, NOT_WRITTEN, 0 } });
    {
        std::vector<std::uint8_t> block = SilentBlock();
        Put(block, 17638, 20000);
        cases.push_back(
            { "peak: only the last sample", detectPeak, 50, block, { true, 17638, 17638, 20000 } });
    }
    {
        // The magnitude 32768 does not fit a 16-bit sample and must be formed in a wider type. It
        // is the one magnitude above limit 100's threshold of 32767.
        std::vector<std::uint8_t> block = SilentBlock();
        Put(block, 100, -32768);
        cases.push_back({ "peak: a raw -32768", detectPeak, 100, block, { true, 100, 100, 32768 } });
    }
    // A window is active when its mean lies below the threshold, here 4095. The meter gets the
    // mean of the window means times four: (3000 + 5000) / 2 * 4 = 16000. Unlike the peak
    // detector's, lastOffset is the end of the last quiet window.
    cases.push_back({ "s/n: first window quiet", detectSignalToNoise, 50, BlockOfWindowMeans(3000, 5000),
        { true, 0, 8820, 16000 } });
    // 4094 is the highest mean that still passes under 4095. The meter is (5000 + 4094) / 2 * 4 =
    // 18188.
    cases.push_back({ "s/n: second window quiet", detectSignalToNoise, 50, BlockOfWindowMeans(5000, 4094),
        { true, 8820, 17640, 18188 } });
    cases.push_back({ "s/n: both windows quiet", detectSignalToNoise, 50, BlockOfWindowMeans(1000, 2000),
        { true, 0, 17640, 6000 } });
    cases.push_back({ "s/n: means exactly at the threshold", detectSignalToNoise, 50,
        BlockOfWindowMeans(4095, 4095), { false, NOT_WRITTEN, NOT_WRITTEN, 16380 } });
    // Limit 100 gives 8191, so 8190 is quiet and 9000 is not. The meter value 8595 * 4 = 34380
    // lies above the largest sample and is passed on unclamped.
    cases.push_back({ "s/n: meter past its top", detectSignalToNoise, 100, BlockOfWindowMeans(8190, 9000),
        { true, 0, 8820, 34380 } });
    // A mean of 0 is not below a threshold of 0. The average of 0 and 7 is truncated to 3 before
    // the multiplication, hence 12 and not 14.
    cases.push_back({ "s/n: nothing is below limit 0", detectSignalToNoise, 0, BlockOfWindowMeans(0, 7),
        { false, NOT_WRITTEN, NOT_WRITTEN, 4 * 3 } });

    for (const DetectionCase& c : cases)
        ExpectDetection(c);
}

TEST_F(LevelDetectorTest, ShortAndOddBlocksReadNothingPastTheirEnd)
{
    // The trailing odd byte is 0x7F: read as part of a sample it would be loud.
    std::vector<DetectionCase> cases;
    cases.push_back({ "peak: odd byte at the end of its allocation", detectPeak, 0, { 0, 0, 0x10, 0, 0x7F },
        { true, 2, 2, 16 } });
    cases.push_back({ "peak: empty block", detectPeak, 0, {}, { false, NOT_WRITTEN, NOT_WRITTEN, 0 } });
    cases.push_back(
        { "s/n: empty block", detectSignalToNoise, 50, {}, { false, NOT_WRITTEN, NOT_WRITTEN, 0 } });
    // A lone byte holds no whole sample, so there is no window to average and the meter falls to
    // 0.
    cases.push_back(
        { "s/n: a lone byte", detectSignalToNoise, 50, { 0x7F }, { false, NOT_WRITTEN, NOT_WRITTEN, 0 } });
    {
        // Three samples of magnitudes 3, 6 and 9 and an odd byte: one short window.
        std::vector<std::uint8_t> block(7, 0x7F);
        // The mean is (3 + 6 + 9) / 3 = 6, below limit 1's threshold of 81, and the meter gets 24.
        // The range ends at 6, after the last whole sample, not at the block's length of 7.
        Put(block, 0, 3);
        Put(block, 2, -6);
        Put(block, 4, 9);
        cases.push_back({ "s/n: odd short block", detectSignalToNoise, 1, block, { true, 0, 6, 24 } });
    }
    {
        // The 500 samples average 10.5, truncated to 10. The sum must be divided by the samples
        // present and not by the size of a full window, which would give a mean of 1.
        std::vector<std::uint8_t> block(1000, 0);
        for (std::uint32_t offset = 0; offset < block.size(); offset += 2)
            Put(block, offset, static_cast<std::int16_t>(offset % 4 == 0 ? 10 : -11));
        cases.push_back(
            { "s/n: shorter than a window", detectSignalToNoise, 50, block, { true, 0, 1000, 40 } });
    }
    {
        // The second window holds one sample and still weighs as much as the full one in the
        // meter's average.
        std::vector<std::uint8_t> block(SN_WINDOW_BYTES + 2, 0);
        FillWindow(block, 0, 5000);
        Put(block, SN_WINDOW_BYTES, -100);
        cases.push_back({ "s/n: a window and one sample", detectSignalToNoise, 50, block,
            { true, SN_WINDOW_BYTES, SN_WINDOW_BYTES + 2, (5000 + 100) / 2 * 4 } });
    }
    {
        // The odd byte must not open a second window: counted with a mean of 0, it would halve the
        // meter from 16000 to 8000.
        std::vector<std::uint8_t> block(SN_WINDOW_BYTES + 1, 0x7F);
        FillWindow(block, 0, 4000);
        cases.push_back({ "s/n: a window and an odd byte", detectSignalToNoise, 50, block,
            { true, 0, SN_WINDOW_BYTES, 16000 } });
    }
    {
        // Three windows, the last half as long. Their means add up to 10100, and 10100 / 3 is
        // truncated to 3366 before it is multiplied by four.
        std::vector<std::uint8_t> block = BlockOfWindowMeans(5000, 5000);
        std::vector<std::uint8_t> half(SN_WINDOW_BYTES, 0);
        FillWindow(half, 0, 100);
        block.insert(block.end(), half.begin(), half.begin() + SN_WINDOW_BYTES / 2);
        cases.push_back({ "s/n: a block and a half", detectSignalToNoise, 50, block,
            { true, BLOCK_BYTES, BLOCK_BYTES + SN_WINDOW_BYTES / 2, (5000 + 5000 + 100) / 3 * 4 } });
    }

    for (const DetectionCase& c : cases)
        ExpectDetection(c);
}

TEST_F(LevelDetectorTest, PeakNeverReadsTheByteAfterAnOddBlock)
{
    // Block of five bytes followed by a poisoned sixth: a detector that took the
    // fifth byte as the low half of a sample would find 0x7F00 there.
    const std::vector<std::uint8_t> bytes = { 0, 0, 0x10, 0, 0x00, 0x7F };
    ActivityRange range;
    // The sixth byte belongs to the vector, so the address sanitizer would not notice a read of
    // it. The values show it instead: the range would end at 4 and the meter would get 32512.
    ASSERT_TRUE(detectPeak(0, bytes.data(), 5, range));
    EXPECT_EQ(range.lastOffset, 2u);
    EXPECT_EQ(meter.positions, std::vector<std::int32_t> { 16 });
}

TEST_F(LevelDetectorTest, PeakSeesTheRawBlockScaledByTheUnfilteredPath)
{
    struct Case {
        const char* name;
        std::int16_t raw;
        bool expectedActive;
    };
    // The disabled filter still scales to four fifths: 20480 becomes 16384, just over the
    // threshold of 16383, and 20479 becomes 16383.2, truncated to 16383, which does not pass.
    const Case cases[] = {
        { "20480 arrives as 16384", 20480, true },
        { "20479 arrives as 16383", 20479, false },
        { "-20480 arrives as -16384", -20480, true },
    };
    for (const Case& c : cases) {
        BiquadFilter bandPass;
        bandPass.enabled = false;
        std::vector<std::uint8_t> block = SilentBlock();
        Put(block, 5000, c.raw);
        // The filter works in place, with the same block as input and output, and takes its length
        // in samples where the detector takes bytes.
        ASSERT_TRUE(bandPass.process(block.data(), block.data(), BLOCK_SAMPLES));
        ActivityRange range;
        EXPECT_EQ(detectPeak(50, block.data(), BLOCK_BYTES, range), c.expectedActive) << c.name;
    }
}

TEST_F(LevelDetectorTest, MeterIsLeftAloneWhileThereIsNone)
{
    recorder.state.meterTarget = nullptr;
    // Both detectors find activity at limit 50: the first window's mean stays near 1000, below
    // 4095, and the samples around 20000 and 30000 exceed 16383. They therefore reach their full
    // result with no meter to tell.
    std::vector<std::uint8_t> block = BlockOfWindowMeans(1000, 20000);
    Put(block, 300, 30000);
    for (const Detector detector : { detectPeak, detectSignalToNoise }) {
        ActivityRange range;
        EXPECT_TRUE(detector(50, block.data(), BLOCK_BYTES, range));
    }
    EXPECT_TRUE(meter.positions.empty());
}

// The scans run eight samples at a time with the rest one by one: on seeded
// blocks of every length around those groups and around a window, with the
// extreme samples at the group edges, both detectors must give exactly what a
// plain sample-by-sample scan gives.
TEST_F(LevelDetectorTest, GroupedScansGiveWhatAPlainScanGives)
{
    // Widening to 32 bits before std::abs gives -32768 its magnitude of 32768. The signed 64-bit
    // result compares by value with the unsigned thresholds.
    const auto magnitude = [](const std::vector<std::uint8_t>& block, std::uint32_t offset) {
        return static_cast<std::int64_t>(std::abs(std::int32_t { GetSample(&block[offset]) }));
    };
    const auto plainPeak = [&](std::uint8_t limit, const std::vector<std::uint8_t>& block) {
        const std::uint32_t end = static_cast<std::uint32_t>(block.size()) & ~1u;
        Expected expected { false, NOT_WRITTEN, NOT_WRITTEN, 0 };
        for (std::uint32_t offset = 0; offset < end; offset += 2) {
            expected.meter
                = std::max<std::int32_t>(expected.meter, static_cast<std::int32_t>(magnitude(block, offset)));
            if (magnitude(block, offset) > PeakThreshold(limit)) {
                // firstOffset is chosen while active still tells whether an earlier sample passed;
                // setting active first would leave it at NOT_WRITTEN.
                expected.firstOffset = expected.active ? expected.firstOffset : offset;
                expected.lastOffset = offset;
                expected.active = true;
            }
        }
        return expected;
    };
    const auto plainSignalToNoise = [&](std::uint8_t limit, const std::vector<std::uint8_t>& block) {
        Expected expected { false, NOT_WRITTEN, NOT_WRITTEN, 0 };
        std::int64_t meanTotal = 0, windowCount = 0;
        // The condition asks for a whole sample at start, so the division below never has a zero
        // count. Written as start + 1 it also holds for an empty block, where size() - 1 would
        // wrap around.
        for (std::uint32_t start = 0; start + 1 < block.size(); start += SN_WINDOW_BYTES) {
            const std::uint32_t end = std::min<std::uint32_t>(
                start + SN_WINDOW_BYTES, static_cast<std::uint32_t>(block.size()) & ~1u);
            std::int64_t sum = 0;
            for (std::uint32_t offset = start; offset < end; offset += 2)
                sum += magnitude(block, offset);
            const std::int64_t mean = sum / ((end - start) / 2);
            if (mean < SignalToNoiseThreshold(limit)) {
                expected.firstOffset = expected.active ? expected.firstOffset : start;
                expected.lastOffset = end;
                expected.active = true;
            }
            meanTotal += mean;
            ++windowCount;
        }
        expected.meter = windowCount == 0 ? 0 : static_cast<std::int32_t>(meanTotal / windowCount * 4);
        return expected;
    };

    std::uint32_t state = 4242;
    std::vector<std::uint32_t> lengths;
    // Lengths up to 40 bytes cover no, one and two groups of eight samples, with every remainder
    // and with an odd last byte.
    for (std::uint32_t length = 0; length <= 40; ++length)
        lengths.push_back(length);
    for (const std::uint32_t length : { SN_WINDOW_BYTES - 2, SN_WINDOW_BYTES + 1, SN_WINDOW_BYTES + 18,
             BLOCK_BYTES - 14, BLOCK_BYTES - 1, BLOCK_BYTES })
        lengths.push_back(length);
    for (const std::uint32_t length : lengths) {
        for (const std::int32_t amplitude : { 40, 2000, 32768 }) {
            std::vector<std::uint8_t> block(length);
            for (std::uint32_t offset = 0; offset + 1 < length; offset += 2) {
                state = state * 1664525u + 1013904223u;
                // The shift leaves 24 bits, so the cast cannot turn negative and the sample lies
                // between -amplitude and amplitude - 1. For 32768 that is exactly the range of a
                // 16-bit sample. The lowest bits of such a generator repeat quickly and are
                // dropped.
                const auto sample = static_cast<std::int32_t>(state >> 8) % (2 * amplitude) - amplitude;
                Put(block, offset, static_cast<std::int16_t>(sample));
            }
            // The extremes where a group of eight begins and ends.
            if (length >= 32) {
                // Offset 14 is the eighth sample, the end of the first group, and offset 16 begins
                // the second. With at least 32 bytes both groups are full.
                Put(block, 14, -32768);
                Put(block, 16, 32767);
            }
            const std::string context
                = "length " + std::to_string(length) + ", amplitude " + std::to_string(amplitude);
            for (const std::uint8_t limit : { 0, 3, 50, 100 }) {
                const std::string name = context + ", limit " + std::to_string(limit);
                ExpectDetection({ name.c_str(), detectPeak, limit, block, plainPeak(limit, block) });
                ExpectDetection(
                    { name.c_str(), detectSignalToNoise, limit, block, plainSignalToNoise(limit, block) });
            }
        }
    }
}
