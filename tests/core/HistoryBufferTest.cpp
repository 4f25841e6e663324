#include "core/HistoryBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/RecorderState.h"
#include "tests/dsp/FailingAllocation.h"
#include "tests/support/TestSupport.h"

namespace {

// 6 seconds * 1 channel * 44100 samples * 2 bytes = 529200. Written as a literal so that the
// expected size does not come from the code under test.
constexpr std::uint32_t HISTORY_BYTES = 529200;

std::vector<std::uint8_t> Contents(HistoryBuffer& history)
{
    const std::uint8_t* window = history.span(0, history.capacity);
    return { window, window + history.capacity };
}

// The recorder's own history: six seconds of 16-bit mono at 44100 Hz.
void AllocateRecorderHistory(HistoryBuffer& history)
{
    // ASSERT macros return without a value on failure, so this helper has to be void and fill the
    // caller's object through a reference.
    ASSERT_TRUE(history.allocate(HISTORY_SECONDS, 1, 44100, 16));
}

// A block of BLOCK_BYTES whose samples differ from those of every other index.
std::vector<std::uint8_t> NumberedBlock(int index)
{
    // From index 33 the cast wraps (33000 becomes -32536), but the values stay distinct for the
    // indexes used here, which end at 46.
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
    // The second case gives 12 / 8 = 1 byte per sample and so 1000 bytes; multiplying first would
    // give 12000 / 8 = 1500. In the last, 2 * 0x80000008 * 2 is 0x200000020, whose low 32 bits are
    // 0x20, or 32.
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
    // The count is in 16-bit samples, so half of HISTORY_BYTES fills the whole window and leaves
    // none of the initial zeros.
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
        // 1001 extra samples are 2002 extra bytes, so the expected tail starts 2002 bytes into the
        // input.
        const std::vector<std::uint8_t> input = RampSamples(HISTORY_BYTES / 2 + 1001, 100, 7);
        const std::vector<std::uint8_t> tail(input.end() - HISTORY_BYTES, input.end());
        cases.push_back({ "longer than the capacity keeps its last bytes", input, tail });
    }
    {
        // An odd length shows a slide that moves by samples instead of bytes.
        const std::vector<std::uint8_t> input = { 0xA1, 0xB2, 0xC3 };
        // Three bytes come in, so the three oldest go out and the total length stays at the
        // capacity.
        std::vector<std::uint8_t> expected(earlier.begin() + 3, earlier.end());
        expected.insert(expected.end(), input.begin(), input.end());
        cases.push_back({ "a few bytes slide the rest down", input, expected });
    }
    for (const Case& c : cases) {
        HistoryBuffer history;
        AllocateRecorderHistory(history);
        // The first push gives every case the same full window, so whatever survives the second
        // push can be recognised by its value.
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

    // Zeros left by allocate count as the oldest contents: the block goes to the end of the
    // window, not to its start.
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
    // The same history serves all three rounds. That works because each round pushes at least 30
    // blocks, enough to displace everything from the round before. After 31 pushes blocks 1 to 30
    // remain, after 47 blocks 17 to 46.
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
    EXPECT_EQ(history.nextBlock(), nullptr);
    EXPECT_EQ(history.span(0, 0), nullptr);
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
        EXPECT_EQ(history.nextBlock(), nullptr) << "allocated before " << allocatedBefore;
        // The gate keeps pushing into it.
        const std::vector<std::uint8_t> block = NumberedBlock(3);
        history.push(block.data(), BLOCK_BYTES);
        EXPECT_EQ(history.capacity, 0u);
    }
}

// The window is a ring: wherever a push falls, and however a block comes in
// (pushed, or written in place and committed), every span of it must hold what
// a plain slide of the whole contents would hold.
TEST(HistoryBufferTest, TheRingHoldsWhatAPlainSlideHoldsAcrossEveryWrap)
{
    // Appends like the plain form of the history: one move of everything that
    // stays, then the copy.
    const auto slide = [](std::vector<std::uint8_t>& model, const std::vector<std::uint8_t>& input) {
        const std::size_t kept = input.size() >= model.size() ? 0 : model.size() - input.size();
        std::vector<std::uint8_t> next(model.end() - static_cast<std::ptrdiff_t>(kept), model.end());
        next.insert(next.end(), input.end() - static_cast<std::ptrdiff_t>(model.size() - kept), input.end());
        model = next;
    };
    std::uint8_t nextByte = 1;
    const auto numbered = [&](std::size_t length) {
        std::vector<std::uint8_t> bytes(length);
        for (std::uint8_t& byte : bytes)
            byte = nextByte = static_cast<std::uint8_t>(nextByte * 5 + 3);
        return bytes;
    };

    // A 200-byte history and pushes of one length each, every length up to
    // past the capacity, enough of them to wrap three times and more.
    constexpr std::uint32_t SMALL_CAPACITY = 200;
    for (std::uint32_t length = 0; length <= SMALL_CAPACITY + 1; ++length) {
        SCOPED_TRACE(length);
        HistoryBuffer history;
        ASSERT_TRUE(history.allocate(1, 1, 100, 16));
        ASSERT_EQ(history.capacity, SMALL_CAPACITY);
        std::vector<std::uint8_t> model(SMALL_CAPACITY, 0);
        const std::uint32_t pushCount = 8 * SMALL_CAPACITY / std::max(length, 1u) + 3;
        for (std::uint32_t push = 0; push < pushCount; ++push) {
            const std::vector<std::uint8_t> input = numbered(length);
            history.push(input.data(), length);
            slide(model, input);
            ASSERT_EQ(Contents(history), model) << "after push " << push;
        }
    }

    // The recorder's history fed as a device may feed it: whole blocks, short
    // ones and odd lengths in a seeded mix, every other one written in place,
    // and now and then a block written in place but dropped, never committed.
    // Spans on both sides of the ring's end must read as the model does, and a
    // committed block must stay whole where it was written.
    HistoryBuffer history;
    AllocateRecorderHistory(history);
    std::vector<std::uint8_t> model(HISTORY_BYTES, 0);
    std::mt19937 random(20240601);
    std::uniform_int_distribution<std::uint32_t> shortLength(1, BLOCK_BYTES);
    std::uniform_int_distribution<std::uint32_t> spanLength(0, HISTORY_BYTES);
    for (int push = 0; push < 200; ++push) {
        const std::uint32_t length = push % 3 == 0 ? shortLength(random) : BLOCK_BYTES;
        const std::vector<std::uint8_t> input = numbered(length);
        const bool inPlace = push % 2 == 1;
        if (push % 5 == 0)
            std::fill_n(history.nextBlock(), BLOCK_BYTES, std::uint8_t { 0xEE });
        std::uint8_t* const place = history.nextBlock();
        if (inPlace) {
            std::copy(input.begin(), input.end(), place);
            history.commit(length);
        } else {
            history.push(input.data(), length);
        }
        slide(model, input);
        if (inPlace) {
            ASSERT_TRUE(std::equal(input.begin(), input.end(), place)) << "the block moved, push " << push;
        }
        const std::vector<std::uint8_t> contents = Contents(history);
        ASSERT_EQ(contents, model) << "after push " << push << " of " << length << " bytes\n"
                                   << HexDumpAroundFirstDifference(model, contents);
        const std::uint32_t spanBytes = spanLength(random);
        const std::uint32_t before
            = std::uniform_int_distribution<std::uint32_t>(0, HISTORY_BYTES - spanBytes)(random);
        const std::uint8_t* const span = history.span(before, spanBytes);
        const auto modelEnd = model.end() - static_cast<std::ptrdiff_t>(before);
        ASSERT_TRUE(std::equal(modelEnd - static_cast<std::ptrdiff_t>(spanBytes), modelEnd, span))
            << spanBytes << " bytes ending " << before << " before the end, after push " << push;
    }
}
