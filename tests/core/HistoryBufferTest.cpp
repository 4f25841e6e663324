#include "core/HistoryBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/RecorderState.h"
#include "tests/dsp/FailingAllocation.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr std::uint32_t HISTORY_BYTES = 529200;

std::vector<std::uint8_t> Contents(const HistoryBuffer& history)
{
    return { history.data.get(), history.data.get() + history.capacity };
}

// The recorder's own history: six seconds of 16-bit mono at 44100 Hz.
void AllocateRecorderHistory(HistoryBuffer& history)
{
    ASSERT_TRUE(history.allocate(HISTORY_SECONDS, 1, 44100, 16));
}

// A block of BLOCK_BYTES whose samples differ from those of every other index.
std::vector<std::uint8_t> NumberedBlock(int index)
{
    return RampSamples(BLOCK_SAMPLES, static_cast<std::int16_t>(index * 1000), 3);
}

}

TEST(HistoryBufferTest, AllocateSizesFromTheFormatAndZeroFills)
{
    struct Case {
        const char* name;
        std::uint16_t seconds, channels;
        std::uint32_t rate;
        std::uint16_t bits;
        std::uint32_t expectedCapacity;
    };
    const Case cases[] = {
        { "the recorder's six seconds", 6, 1, 44100, 16, HISTORY_BYTES },
        { "bits divided before the product", 1, 1, 1000, 12, 1000 },
        { "stereo", 2, 2, 8000, 16, 64000 },
        { "product taken in 32 bits", 1, 2, 0x80000008u, 16, 32 },
    };
    for (const Case& c : cases) {
        HistoryBuffer history;
        ASSERT_TRUE(history.allocate(c.seconds, c.channels, c.rate, c.bits)) << c.name;
        EXPECT_EQ(history.capacity, c.expectedCapacity) << c.name;
        const std::vector<std::uint8_t> contents = Contents(history);
        EXPECT_TRUE(std::all_of(contents.begin(), contents.end(), [](std::uint8_t b) { return b == 0; }))
            << c.name;
    }
}

TEST(HistoryBufferTest, PushKeepsTheNewestBytesAtTheEnd)
{
    const std::vector<std::uint8_t> earlier = RampSamples(HISTORY_BYTES / 2, 7, 5);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> input;
        std::vector<std::uint8_t> expected;
    };
    std::vector<Case> cases;
    cases.push_back({ "nothing pushed leaves the contents", {}, earlier });
    {
        const std::vector<std::uint8_t> input = RampSamples(HISTORY_BYTES / 2, -3, 11);
        cases.push_back({ "exactly the capacity replaces everything", input, input });
    }
    {
        const std::vector<std::uint8_t> input = RampSamples(HISTORY_BYTES / 2 + 1001, 100, 7);
        const std::vector<std::uint8_t> tail(input.end() - HISTORY_BYTES, input.end());
        cases.push_back({ "longer than the capacity keeps its last bytes", input, tail });
    }
    {
        // An odd length shows a slide that moves by samples instead of bytes.
        const std::vector<std::uint8_t> input = { 0xA1, 0xB2, 0xC3 };
        std::vector<std::uint8_t> expected(earlier.begin() + 3, earlier.end());
        expected.insert(expected.end(), input.begin(), input.end());
        cases.push_back({ "a few bytes slide the rest down", input, expected });
    }
    for (const Case& c : cases) {
        HistoryBuffer history;
        AllocateRecorderHistory(history);
        history.push(earlier.data(), static_cast<std::uint32_t>(earlier.size()));
        history.push(c.input.data(), static_cast<std::uint32_t>(c.input.size()));
        const std::vector<std::uint8_t> contents = Contents(history);
        EXPECT_EQ(contents, c.expected) << c.name << "\n"
                                        << HexDumpAroundFirstDifference(c.expected, contents);
    }
}

TEST(HistoryBufferTest, OneBlockAfterAllocateLeavesZerosBeforeIt)
{
    HistoryBuffer history;
    AllocateRecorderHistory(history);
    const std::vector<std::uint8_t> block = NumberedBlock(1);
    history.push(block.data(), BLOCK_BYTES);

    std::vector<std::uint8_t> expected(HISTORY_BYTES - BLOCK_BYTES, 0);
    expected.insert(expected.end(), block.begin(), block.end());
    const std::vector<std::uint8_t> contents = Contents(history);
    EXPECT_EQ(contents, expected) << HexDumpAroundFirstDifference(expected, contents);
}

TEST(HistoryBufferTest, HoldsExactlyTheLastThirtyBlocksInOrder)
{
    constexpr int BLOCKS_HELD = HISTORY_BYTES / BLOCK_BYTES;
    static_assert(BLOCKS_HELD == 30);
    HistoryBuffer history;
    AllocateRecorderHistory(history);
    for (const int pushCount : { 30, 31, 47 }) {
        for (int index = 0; index < pushCount; ++index) {
            const std::vector<std::uint8_t> block = NumberedBlock(index);
            history.push(block.data(), BLOCK_BYTES);
        }
        std::vector<std::uint8_t> expected;
        for (int index = pushCount - BLOCKS_HELD; index < pushCount; ++index) {
            const std::vector<std::uint8_t> block = NumberedBlock(index);
            expected.insert(expected.end(), block.begin(), block.end());
        }
        const std::vector<std::uint8_t> contents = Contents(history);
        EXPECT_EQ(contents, expected) << "after " << pushCount << " pushes\n"
                                      << HexDumpAroundFirstDifference(expected, contents);
    }
}

TEST(HistoryBufferTest, PushBeforeAllocateDoesNothing)
{
    HistoryBuffer history;
    const std::vector<std::uint8_t> block = NumberedBlock(2);
    history.push(block.data(), BLOCK_BYTES);
    history.push(nullptr, 0);
    EXPECT_EQ(history.capacity, 0u);
    EXPECT_EQ(history.data, nullptr);
}

TEST(HistoryBufferTest, AllocateWithoutMemoryLeavesItEmpty)
{
    for (const bool allocatedBefore : { false, true }) {
        HistoryBuffer history;
        if (allocatedBefore)
            AllocateRecorderHistory(history);
        bool allocated = true;
        {
            FailingAllocation failing(0);
            allocated = history.allocate(HISTORY_SECONDS, 1, 44100, 16);
            ASSERT_TRUE(failing.refused());
        }
        EXPECT_FALSE(allocated) << "allocated before " << allocatedBefore;
        EXPECT_EQ(history.capacity, 0u) << "allocated before " << allocatedBefore;
        EXPECT_EQ(history.data, nullptr) << "allocated before " << allocatedBefore;
        // The gate keeps pushing into it.
        const std::vector<std::uint8_t> block = NumberedBlock(3);
        history.push(block.data(), BLOCK_BYTES);
        EXPECT_EQ(history.capacity, 0u);
    }
}
