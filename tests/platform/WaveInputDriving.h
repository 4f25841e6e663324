// tests/platform/WaveInputDriving.h - drives a real wave-input backend as capture does, for its tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/RecorderState.h"
#include "platform/WaveInput.h"
#include "tests/platform/ChildProcess.h"

// Four block buffers, handed to an open device as capture hands them.
struct CaptureBuffers {
    std::array<WaveHeader, 4> headers {};
    std::array<std::array<std::uint8_t, BLOCK_BYTES>, 4> data {};

    // Which of the four header is; -1 for none of them.
    int IndexOf(const WaveHeader* header) const;
};

// Prepares and adds the first count buffers (a gtest failure when one is refused).
void QueueBuffers(WaveInput& input, WaveInHandle device, CaptureBuffers& buffers, int count);

// The samples a returned buffer holds.
std::vector<std::int16_t> ContentOf(const WaveHeader& header);

// A gtest failure unless captured, past its leading zeros, is one run of signal
// with no sample lost, doubled or altered.
void ExpectGapFreeRunOfSignal(
    const std::vector<std::int16_t>& signal, const std::vector<std::int16_t>& captured);

// Blocks taken, in order, from a stream whose backlog overran once: a gtest
// failure unless exactly one of them carried WHDR_AFTER_GAP (blocksAfterGap
// holds the numbers of those that did), the blocks before it are one run of
// signal, and the block after it lies droppedFrames further on.
void ExpectOneGapOfDroppedFrames(const std::vector<std::int16_t>& signal,
    const std::vector<std::vector<std::int16_t>>& blocks, const std::vector<std::size_t>& blocksAfterGap,
    std::uint64_t droppedFrames);

// Runs a call that must come back (an abort, a close) on its own thread; a call
// that hangs ends the test program instead of the whole run.
void WithinTimeLimit(const char* what, const std::function<void()>& call);

// The names the backend gives its devices 0..n-1.
std::vector<std::string> DeviceNames(WaveInput& input);
// The number of the device of that name, or of that system name; -2 for none.
std::int32_t DeviceNumber(WaveInput& input, const std::string& name);

// Pauses of seconds, each far longer than the four buffers hold and than a
// watchdog waits for audio: the processing thread held, and the whole process
// stopped and continued (by a child kept in stopper until the test ends).
struct SecondsLongPause {
    const char* name;
    std::function<void()> pause;
};
std::vector<SecondsLongPause> SecondsLongPauses(std::unique_ptr<ChildProcess>& stopper);
