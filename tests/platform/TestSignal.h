// tests/platform/TestSignal.h - signals to feed the audio stack, which locate themselves.
//
// Every sample carries a fixed hash of its index, so a few dozen consecutive
// samples identify their place: whatever moment a capture began at, it can be
// matched against the signal, and a lost, repeated or altered sample shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct SignalSection {
    double seconds = 0;
    int toneAmplitude = 0; // of a 441 Hz sine
    int noiseAmplitude = 0; // the hash lies in [-noiseAmplitude, noiseAmplitude)
};

// 44100 Hz samples, the sections one after the other.
std::vector<std::int16_t> MakeSignal(const std::vector<SignalSection>& sections);

// As raw s16le, the form the stack's feeder plays.
void WriteRawSamples(const std::filesystem::path& file, const std::vector<std::int16_t>& samples);

// The samples of a little-endian 16-bit byte run.
std::vector<std::int16_t> SamplesOf(const std::uint8_t* bytes, std::size_t byteCount);

// trunc(0.8 x sample), in double precision: what the recorder stores with its filter off.
std::vector<std::int16_t> ScaledByRecorder(const std::vector<std::int16_t>& samples);

// Where captured lies in signal when captured[k] = signal[start + k * stride]:
// start is found from the first samples of captured, after skipping leadingZeros of
// them; none when they are nowhere in signal.
std::optional<std::size_t> LocateInSignal(const std::vector<std::int16_t>& signal,
    const std::vector<std::int16_t>& captured, std::size_t leadingZeros, std::size_t stride = 1);

// Empty when captured[k] = signal[start + k * stride] for every k at or after
// leadingZeros; otherwise where and how it first differs.
std::string FirstDifference(const std::vector<std::int16_t>& signal,
    const std::vector<std::int16_t>& captured, std::size_t leadingZeros, std::size_t start,
    std::size_t stride = 1);

// How many samples at the start of captured are zero.
std::size_t LeadingZeroCount(const std::vector<std::int16_t>& captured);
