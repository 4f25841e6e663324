// tests/support/WaveFileCheck.h - whether a recording on disk was closed properly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A RIFF/WAVE file both of whose size fields were written at close: the text
// of what is wrong, empty when it is complete.
[[nodiscard]] std::string CompleteWaveFileProblem(
    const std::filesystem::path& file, std::uint32_t expectedRateHz);
