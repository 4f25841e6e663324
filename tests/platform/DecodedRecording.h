// tests/platform/DecodedRecording.h - a FLAC or Opus recording as two decoders
// that share no code read it: libsndfile in this process, and ffmpeg run as a
// program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct DecodedRecording {
    std::string decoder; // "libsndfile" or "ffmpeg"
    int rate = 0; // samples per second
    std::vector<std::int16_t> samples;
    // Empty when the decoder read the whole file without complaint; else what it said.
    std::string error;

    double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0; }
};

// First every sample libsndfile reads from file, at the rate it gives; then
// every sample ffmpeg writes of it as mono s16le at ffmpegRate, whatever it
// says at its level "error", or an exit other than 0, being its error. Its
// outputs go through files in scratch.
std::array<DecodedRecording, 2> DecodeBothWays(
    const std::filesystem::path& file, int ffmpegRate, const std::filesystem::path& scratch);
