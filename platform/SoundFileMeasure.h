// platform/SoundFileMeasure.h - the length and the peak of a FLAC or Opus
// recording already on disk, decoded through the sound-file library, for the
// day pages of recordings their events log does not name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct SoundFileMeasure {
    double lengthSeconds = 0.0;
    std::uint32_t peakMagnitude = 0; // of the decoded 16-bit samples, 0 to 32768; 0 unless read
};

// The file at path (UTF-8) as the library decodes it; with readSamples its
// peak too, which decodes it whole. None when it is no mono sound file the
// library reads.
[[nodiscard]] std::optional<SoundFileMeasure> MeasureSoundFile(const std::string& path, bool readSamples);
