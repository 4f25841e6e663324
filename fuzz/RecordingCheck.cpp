/*
 * Walks a run's folder in sorted order, chooses a check by extension and aborts through Fail at
 * the first file whose problem text is not empty. Wave files are read whole into memory and their
 * header fields compared with fixed values and the real length; FLAC and Opus files are decoded to
 * the end by libsndfile. Once a file is long enough or has opened, its check gathers all
 * mismatches into one text instead of stopping at the first.
 */
#include "fuzz/RecordingCheck.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

#include <sndfile.h>

#include "core/LittleEndian.h"
#include "files/WaveWriter.h"

namespace {

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The array of 5 takes a four-letter literal with its terminating zero, which is not compared.
// Nothing here checks bounds, so the caller must know that offset + 4 bytes exist.
bool HasText(const std::vector<std::uint8_t>& bytes, std::size_t offset, const char (&text)[5])
{
    return std::equal(text, text + 4, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

}

std::string RecordingProblem(const std::filesystem::path& file)
{
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    // The fixed offsets below reach up to byte 45, so a shorter file has to stop here. One that
    // cannot be read arrives as an empty vector and is reported as 0 bytes.
    if (bytes.size() < WAVE_HEADER_BYTES)
        return "only " + std::to_string(bytes.size()) + " bytes";
    const std::uint8_t* header = bytes.data();
    const std::uint32_t rateHz = GetLe32(header + 24);
    const std::uint32_t dataBytes = GetLe32(header + 42);
    const std::size_t padBytes = dataBytes % 2;
    std::string problem;
    const auto expect = [&problem](bool right, const std::string& what) {
        if (!right)
            problem += what + "; ";
    };
    expect(HasText(bytes, 0, "RIFF") && HasText(bytes, 8, "WAVE") && HasText(bytes, 12, "fmt ")
            && HasText(bytes, 38, "data"),
        "chunk names");
    expect(GetLe32(header + 16) == 18, "fmt size " + std::to_string(GetLe32(header + 16)));
    expect(GetLe16(header + 20) == 1 && GetLe16(header + 22) == 1 && GetLe16(header + 32) == 2
            && GetLe16(header + 34) == 16 && GetLe16(header + 36) == 0,
        "not 16-bit mono PCM with no extra bytes");
    expect(rateHz == 44100 || rateHz == 22050, "rate " + std::to_string(rateHz));
    expect(GetLe32(header + 28) == 2 * rateHz, "bytes per second " + std::to_string(GetLe32(header + 28)));
    expect(GetLe32(header + 4) == bytes.size() - 8,
        "RIFF size " + std::to_string(GetLe32(header + 4)) + " in a file of " + std::to_string(bytes.size()));
    // Five data bytes need a pad byte: 46 + 5 + 1 = 52 bytes in all, with a RIFF size of 44.
    // Adding in std::size_t keeps a huge declared size from wrapping at 32 bits where that type is
    // wider.
    expect(WAVE_HEADER_BYTES + std::size_t { dataBytes } + padBytes == bytes.size(),
        "data size " + std::to_string(dataBytes) + " in a file of " + std::to_string(bytes.size()));
    expect(padBytes == 0 || bytes.back() == 0, "pad byte not zero");
    return problem;
}

std::string EncodedRecordingProblem(const std::filesystem::path& file)
{
    SF_INFO info {};
    SNDFILE* stream = sf_open(file.string().c_str(), SFM_READ, &info);
    if (stream == nullptr)
        return std::string("does not open: ") + sf_strerror(nullptr);
    // Any other extension is held to the Opus rates, so callers pass only these two kinds.
    const bool flac = file.extension() == ".flac";
    std::string problem;
    if (info.channels != 1)
        problem += std::to_string(info.channels) + " channels; ";
    const bool rateRight = flac ? info.samplerate == 22050 || info.samplerate == 44100
                                : info.samplerate == 24000 || info.samplerate == 48000;
    if (!rateRight)
        problem += "rate " + std::to_string(info.samplerate) + "; ";
    short samples[4096];
    // The samples are discarded; only the decoding matters. A read returns 0 at the end and on an
    // error alike, so sf_error has to tell them apart before the stream is closed.
    while (sf_read_short(stream, samples, 4096) > 0) { }
    if (sf_error(stream) != SF_ERR_NO_ERROR)
        problem += std::string("does not decode: ") + sf_strerror(stream) + "; ";
    sf_close(stream);
    return problem;
}

std::vector<std::filesystem::path> FilesBelow(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::filesystem::path name = entry.path().filename();
        if (!entry.is_directory() && name != "events.csv" && name != "index.html")
            files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting makes the first reported file the same
    // on each run.
    std::sort(files.begin(), files.end());
    return files;
}

void RequireCompleteRecordings(const std::filesystem::path& folder)
{
    for (const std::filesystem::path& file : FilesBelow(folder)) {
        const std::filesystem::path extension = file.extension();
        const std::string problem = extension == ".wav"    ? RecordingProblem(file)
            : extension == ".flac" || extension == ".opus" ? EncodedRecordingProblem(file)
                                                           : std::string("not a recording");
        if (!problem.empty())
            Fail(file.string() + ": " + problem);
    }
}
