// core/GateController.h - turns each captured block into history, detection and files.
//
// ProcessBlock runs once per buffer notification on the processing thread. It
// filters the block, pushes it into the history, asks the detector of the
// current mode, and opens, feeds and closes the recording so that each file
// starts preSeconds before the first active sample and ends postSeconds after
// the last. Settings are read afresh for every block.
#pragma once

#include <cstdint>

#include "core/HistoryBuffer.h"
#include "dsp/BiquadFilter.h"
#include "platform/WaveInput.h"

// The notification's number; ProcessBlock does not look at it.
inline constexpr std::uint32_t MM_WIM_DATA = 960;

// The long-lived objects of the audio path; InitializeCapture sets them up.
extern HistoryBuffer history;
extern BiquadFilter bandPassFilter; // BandPass 1000 Hz, q 2; enabled follows filterOn
extern BiquadFilter highPassFilter; // HighPass 15000 Hz, q 10; "S/N" only

// One block step. A notification that arrives while a GateReentryGuard lives,
// as inside one of the message boxes of an earlier call, is handed back to the
// device and dropped, so the history never moves under a write in progress.
void ProcessBlock(std::uint32_t message, WaveInHandle device, WaveHeader* header);

// While one lives, ProcessBlock drops every block. A modal message box runs a
// loop of its own that dispatches notifications: the block step holds one
// throughout, and so do CloseCapture and CloseRecording, whose boxes open
// while the file is being closed, as a block processed there would write to
// that file. Guards nest.
class GateReentryGuard {
public:
    GateReentryGuard();
    ~GateReentryGuard();
    GateReentryGuard(const GateReentryGuard&) = delete;
    GateReentryGuard& operator=(const GateReentryGuard&) = delete;

private:
    bool heldBefore;
};
