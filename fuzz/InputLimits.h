// fuzz/InputLimits.h - which fuzz inputs are worth a run.
#pragma once

#include <cstdint>

#include "cli/SoundFileSource.h"

// A few bytes can declare hours of audio (a rate of 1 Hz turns each frame into
// 44100 samples), which the tool then rightly converts and records: correct,
// but seconds of a run that the fuzzer spends on one input. A minute of audio
// reaches every state of the gate.
inline constexpr std::uint64_t MAXIMUM_FUZZED_SAMPLES = 60 * 44100;

[[nodiscard]] inline bool LastsTooLong(const SoundFileSource& input)
{
    return input.ExpectedSamples() > MAXIMUM_FUZZED_SAMPLES;
}
