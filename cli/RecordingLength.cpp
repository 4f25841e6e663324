/*
 * Derives a WAV's length from its size on disk, never its header's size fields; other files are
 * measured by MeasureSoundFile.
 */
#include "cli/RecordingLength.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "files/WaveWriter.h"
#include "platform/SoundFileMeasure.h"
#include "platform/Utf8Path.h"

double RecordingSeconds(const std::string& file, int rateHz)
{
    if (!file.ends_with(".wav")) {
        const std::optional<SoundFileMeasure> measure = MeasureSoundFile(file, false);
        return measure ? measure->lengthSeconds : 0;
    }
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(PathFromUtf8(file), error);
    // A file shorter than the header would wrap the unsigned subtraction below.
    if (error || bytes < WAVE_HEADER_BYTES || rateHz <= 0)
        return 0;
    // Two bytes per mono sample: 88246 bytes at 44100 Hz give 1 second.
    return static_cast<double>(bytes - WAVE_HEADER_BYTES) / (2.0 * rateHz);
}
