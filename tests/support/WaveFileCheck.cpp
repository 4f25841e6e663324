/*
 * Checks a finished recording by reading it whole and comparing its header's sizes and sample rate
 * with the file's real length and the expected rate, gathering the mismatches into one text.
 */
#include "tests/support/WaveFileCheck.h"

#include <vector>

#include "core/LittleEndian.h"
#include "files/WaveWriter.h"
#include "tests/support/TestSupport.h"

std::string CompleteWaveFileProblem(const std::filesystem::path& file, std::uint32_t expectedRateHz)
{
    if (!std::filesystem::exists(file))
        return "no file " + Utf8Path(file);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(file);
    // A header with no samples after it counts as a problem too.
    if (bytes.size() <= WAVE_HEADER_BYTES)
        return "only " + std::to_string(bytes.size()) + " bytes";
    const std::uint32_t riffBytes = GetLe32(bytes.data() + 4);
    const std::uint32_t rateHz = GetLe32(bytes.data() + 24);
    const std::uint32_t dataBytes = GetLe32(bytes.data() + 42);
    std::string problem;
    // The RIFF size leaves out the file's first 8 bytes: 1038 for a file of 1046.
    if (riffBytes != bytes.size() - 8)
        problem += "RIFF size " + std::to_string(riffBytes) + " in a file of " + std::to_string(bytes.size())
            + "; ";
    if (dataBytes != bytes.size() - WAVE_HEADER_BYTES)
        problem += "data size " + std::to_string(dataBytes) + " in a file of " + std::to_string(bytes.size())
            + "; ";
    if (rateHz != expectedRateHz)
        problem += "rate " + std::to_string(rateHz) + "; ";
    return problem;
}
