/*
 * Hands block buffers to an open wave-input device, checks what it returns against a known signal,
 * and guards the tests against calls that hang. Returned buffers are read as samples and then
 * found in the signal by their content, so a capture may begin at any moment. The gap check builds
 * on the gap-free check and compares two such positions. Device lookup goes through the list of
 * names, and the pauses are handed out as callables for a test to run in turn.
 */
#include "tests/platform/WaveInputDriving.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

#include "tests/platform/TestSignal.h"

using namespace std::chrono_literals;

// Compares addresses, not contents, so a copy of a header counts as none of them.
int CaptureBuffers::IndexOf(const WaveHeader* header) const
{
    for (int i = 0; i < 4; ++i) {
        if (&headers[static_cast<std::size_t>(i)] == header)
            return i;
    }
    return -1;
}

void QueueBuffers(WaveInput& input, WaveInHandle device, CaptureBuffers& buffers, int count)
{
    // A failed ASSERT leaves only this function, with the later buffers unqueued; count may be at
    // most 4.
    for (int i = 0; i < count; ++i) {
        WaveHeader& header = buffers.headers[static_cast<std::size_t>(i)];
        header.lpData = buffers.data[static_cast<std::size_t>(i)].data();
        header.dwBufferLength = BLOCK_BYTES;
        ASSERT_EQ(input.PrepareHeader(device, &header), WAVE_OK);
        ASSERT_EQ(input.AddBuffer(device, &header), WAVE_OK);
    }
}

std::vector<std::int16_t> ContentOf(const WaveHeader& header)
{
    return SamplesOf(header.lpData, header.dwBytesRecorded);
}

void ExpectGapFreeRunOfSignal(
    const std::vector<std::int16_t>& signal, const std::vector<std::int16_t>& captured)
{
    const std::size_t leadingZeros = LeadingZeroCount(captured);
    const std::optional<std::size_t> start = LocateInSignal(signal, captured, leadingZeros);
    ASSERT_TRUE(start) << "the captured samples are nowhere in the fed signal";
    EXPECT_EQ(FirstDifference(signal, captured, leadingZeros, *start), "");
}

void ExpectOneGapOfDroppedFrames(const std::vector<std::int16_t>& signal,
    const std::vector<std::vector<std::int16_t>>& blocks, const std::vector<std::size_t>& blocksAfterGap,
    std::uint64_t droppedFrames)
{
    ASSERT_EQ(blocksAfterGap.size(), 1u);
    const std::size_t gap = blocksAfterGap.front();
    ASSERT_LT(gap, blocks.size());
    std::vector<std::int16_t> beforeGap;
    for (std::size_t block = 0; block < gap; ++block)
        beforeGap.insert(beforeGap.end(), blocks[block].begin(), blocks[block].end());
    ExpectGapFreeRunOfSignal(signal, beforeGap);
    // No zeros are skipped here, so that the position found belongs to beforeGap[0]. With a run
    // found at 1000, 8000 samples long and 4000 frames dropped, the next block must lie at 13000.
    const std::optional<std::size_t> firstStart = LocateInSignal(signal, beforeGap, 0);
    const std::optional<std::size_t> afterGapStart = LocateInSignal(signal, blocks[gap], 0);
    // Checked again because a failed ASSERT in ExpectGapFreeRunOfSignal does not end this
    // function.
    ASSERT_TRUE(firstStart && afterGapStart);
    EXPECT_EQ(*afterGapStart, *firstStart + beforeGap.size() + droppedFrames)
        << "more or less audio missing than was counted";
}

void WithinTimeLimit(const char* what, const std::function<void()>& call)
{
    // Shared by both threads: the waiter may return while set_value is still finishing, and the
    // promise must outlive that.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([call, done] {
        call();
        done->set_value();
    }).detach();
    if (finished.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return within 20 s";
        // Returning would destroy objects the hung call still uses, and a detached thread cannot
        // be joined, so the process ends without running destructors.
        std::_Exit(EXIT_FAILURE);
    }
}

std::vector<std::string> DeviceNames(WaveInput& input)
{
    std::vector<std::string> names(input.GetDeviceCount());
    for (std::uint32_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(input.GetDeviceName(i, names[i]), WAVE_OK) << "device " << i;
    return names;
}

std::int32_t DeviceNumber(WaveInput& input, const std::string& name)
{
    const std::vector<std::string> names = DeviceNames(input);
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        if (names[i] == name || input.GetDeviceSystemName(i) == name)
            return static_cast<std::int32_t>(i);
    }
    // -1 would not do for "none", being the number of the mapper.
    return -2;
}

std::vector<SecondsLongPause> SecondsLongPauses(std::unique_ptr<ChildProcess>& stopper)
{
    using namespace std::chrono_literals;
    return {
        { "the processing thread is held, as by a slow disk or a message box left open",
            [] { std::this_thread::sleep_for(3s); } },
        { "the whole process stands still, as under Ctrl-Z and fg or a debugger",
            [&stopper] {
                // sh takes the argument after the command as $0, here this process's id. Another
                // process must send the signals, since a stopped one cannot continue itself.
                stopper = std::make_unique<ChildProcess>(
                    std::vector<std::string> {
                        "sh", "-c", "kill -STOP $0; sleep 3; kill -CONT $0", std::to_string(getpid()) },
                    ChildOptions {});
            } },
    };
}
