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

// One block step. Its messages are held until it is done (MessageHold), so a
// box opens only once any file it closed is closed and the state says so, and
// the blocks that the box's loop delivers meanwhile are processed as usual.
void ProcessBlock(std::uint32_t message, WaveInHandle device, WaveHeader* header);
