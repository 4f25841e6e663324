#include "cli/RecordingLength.h"

#include <filesystem>
#include <system_error>

#include "files/WaveWriter.h"
#include "platform/Utf8Path.h"

double RecordingSeconds(const std::string& file, int rateHz)
{
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(PathFromUtf8(file), error);
    if (error || bytes < WAVE_HEADER_BYTES || rateHz <= 0)
        return 0;
    return static_cast<double>(bytes - WAVE_HEADER_BYTES) / (2.0 * rateHz);
}
