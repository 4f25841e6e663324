// vosgrave-split-floor INPUT [--spans FILE [--high-quality]] [--filter band-pass|high-pass]:
// the part of a split that no gate can save, for scripts/bench-split.sh to
// set split's time against.
//
// Without --spans: reads INPUT, 16-bit mono at 44100 Hz, through libsndfile
// in the recorder's blocks of 0.2 s, and does nothing else. With --spans
// FILE, the lines split --events printed (path, start in the input and
// length, in seconds, tab-separated): reads the same way and writes each
// stretch of the input as a recording into the current folder, 1.wav, 2.wav,
// ..., the 46-byte header first and its sizes patched at the close, every
// other sample at standard quality, all of them with --high-quality, one
// write per block; a stretch that starts before the input starts with
// silence, as the pre-record's does. With --filter, every block also goes
// through that filter of the gate's, set up as capture start-up sets it up:
// the exact recurrence, which no faster form may replace without changing the
// bytes. No history, no detection.
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/LittleEndian.h"
#include "dsp/BiquadFilter.h"

namespace {

constexpr std::int64_t CAPTURE_RATE = 44100;
constexpr std::size_t BLOCK_SAMPLES = 8820;
constexpr std::size_t WAVE_HEADER_BYTES = 46;

// Where a recording lies in the input, in capture samples.
struct Span {
    std::int64_t firstSample = 0;
    std::int64_t sampleCount = 0;
};

// The last two tab-separated fields of each line: the path before them may
// hold anything but a line break.
std::vector<Span> ReadSpans(const char* path)
{
    std::vector<Span> spans;
    std::ifstream lines(path);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t lengthTab = line.rfind('\t');
        const std::size_t startTab
            = lengthTab == std::string::npos ? lengthTab : line.rfind('\t', lengthTab - 1);
        if (startTab == std::string::npos)
            continue;
        const double startSeconds = std::stod(line.substr(startTab + 1, lengthTab - startTab - 1));
        const double lengthSeconds = std::stod(line.substr(lengthTab + 1));
        spans.push_back(
            { std::llround(startSeconds * CAPTURE_RATE), std::llround(lengthSeconds * CAPTURE_RATE) });
    }
    return spans;
}

// One recording: the header when it opens, the samples as they come, the two
// sizes when it closes.
class FloorRecording {
public:
    FloorRecording(const std::string& name, bool highQuality)
        : file(std::fopen(name.c_str(), "wb"))
        , keepEvery(highQuality ? 1 : 2)
    {
        const std::array<std::uint8_t, WAVE_HEADER_BYTES> header = Header(0, highQuality ? 44100 : 22050);
        if (!file || std::fwrite(header.data(), 1, header.size(), file) != header.size())
            failed = true;
    }

    // The samples of capture samples firstSample.., of which those an even
    // number of samples into the recording are kept at standard quality.
    void Append(const std::int16_t* samples, std::size_t count, std::int64_t samplesIntoRecording)
    {
        std::size_t first = static_cast<std::size_t>(samplesIntoRecording % keepEvery);
        first = first == 0 ? 0 : keepEvery - first;
        kept.clear();
        for (std::size_t i = first; i < count; i += keepEvery)
            kept.push_back(samples[i]);
        std::vector<std::uint8_t> bytes(kept.size() * 2);
        for (std::size_t i = 0; i < kept.size(); ++i)
            PutSample(bytes.data() + 2 * i, kept[i]);
        if (!failed && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
            failed = true;
        dataBytes += static_cast<std::uint32_t>(bytes.size());
    }

    bool Open() const { return !closed; }

    // False when any write failed.
    bool Close(bool highQuality)
    {
        closed = true;
        const std::array<std::uint8_t, WAVE_HEADER_BYTES> header
            = Header(dataBytes, highQuality ? 44100 : 22050);
        if (!failed
            && (std::fseek(file, 0, SEEK_SET) != 0
                || std::fwrite(header.data(), 1, header.size(), file) != header.size()))
            failed = true;
        if (file && std::fclose(file) != 0)
            failed = true;
        return !failed;
    }

private:
    // RIFF, WAVE, an 18-byte "fmt " chunk of 16-bit mono PCM, "data".
    static std::array<std::uint8_t, WAVE_HEADER_BYTES> Header(std::uint32_t dataBytes, std::uint32_t rate)
    {
        std::array<std::uint8_t, WAVE_HEADER_BYTES> header {};
        std::memcpy(header.data(), "RIFF", 4);
        PutLe32(header.data() + 4, static_cast<std::uint32_t>(WAVE_HEADER_BYTES - 8) + dataBytes);
        std::memcpy(header.data() + 8, "WAVEfmt ", 8);
        PutLe32(header.data() + 16, 18);
        PutLe16(header.data() + 20, 1);
        PutLe16(header.data() + 22, 1);
        PutLe32(header.data() + 24, rate);
        PutLe32(header.data() + 28, rate * 2);
        PutLe16(header.data() + 32, 2);
        PutLe16(header.data() + 34, 16);
        PutLe16(header.data() + 36, 0);
        std::memcpy(header.data() + 38, "data", 4);
        PutLe32(header.data() + 42, dataBytes);
        return header;
    }

    std::FILE* file;
    std::size_t keepEvery;
    bool failed = false;
    bool closed = false;
    std::uint32_t dataBytes = 0;
    std::vector<std::int16_t> kept;
};

int Fail(const std::string& text)
{
    std::fprintf(stderr, "vosgrave-split-floor: %s\n", text.c_str());
    return 1;
}

// The gate's band-pass or high-pass; false for another name.
bool SetUpFilter(const std::string& name, BiquadFilter& filter)
{
    if (name == "band-pass") {
        filter.type = FilterType::BandPass;
        filter.setQ(2.0);
        filter.setFrequency(1000.0);
    } else if (name == "high-pass") {
        filter.type = FilterType::HighPass;
        filter.setQ(10.0);
        filter.setFrequency(15000.0);
    } else {
        return false;
    }
    filter.enabled = true;
    filter.reset();
    return true;
}

}

int main(int argumentCount, char** arguments)
{
    const std::vector<std::string> words(arguments + 1, arguments + argumentCount);
    const bool highQuality = std::find(words.begin(), words.end(), "--high-quality") != words.end();
    const auto spansOption = std::find(words.begin(), words.end(), "--spans");
    const auto filterOption = std::find(words.begin(), words.end(), "--filter");
    BiquadFilter filter;
    const bool filtered = filterOption != words.end();
    if (words.empty() || words[0].starts_with("--")
        || (spansOption != words.end() && spansOption + 1 == words.end())
        || (filtered && (filterOption + 1 == words.end() || !SetUpFilter(filterOption[1], filter))))
        return Fail("usage: vosgrave-split-floor INPUT [--spans FILE [--high-quality]] [--filter "
                    "band-pass|high-pass]");
    std::vector<Span> spans;
    if (spansOption != words.end())
        spans = ReadSpans(spansOption[1].c_str());

    SF_INFO format {};
    SNDFILE* input = sf_open(words[0].c_str(), SFM_READ, &format);
    if (!input)
        return Fail(words[0] + ": " + sf_strerror(nullptr));
    if (format.channels != 1 || format.samplerate != CAPTURE_RATE)
        return Fail(words[0] + ": not mono at 44100 Hz");

    std::vector<std::int16_t> block(BLOCK_SAMPLES);
    std::vector<std::uint8_t> filteredBlock(2 * BLOCK_SAMPLES);
    std::int64_t blockStart = 0;
    // A recording's pre-record may reach back into the one before it, so
    // more than one can be open: those from firstOpen on that have begun.
    std::vector<std::unique_ptr<FloorRecording>> recordings(spans.size());
    std::size_t firstOpen = 0;
    bool written = true;
    for (;;) {
        const sf_count_t read = sf_read_short(input, block.data(), static_cast<sf_count_t>(BLOCK_SAMPLES));
        if (read <= 0)
            break;
        const std::int64_t blockEnd = blockStart + read;
        if (filtered
            && !filter.process(reinterpret_cast<const std::uint8_t*>(block.data()), filteredBlock.data(),
                static_cast<std::uint32_t>(read)))
            return Fail("the filter failed");
        for (std::size_t index = firstOpen; index < spans.size() && spans[index].firstSample < blockEnd;
             ++index) {
            const Span& span = spans[index];
            const std::int64_t spanEnd = span.firstSample + span.sampleCount;
            if (!recordings[index]) {
                recordings[index]
                    = std::make_unique<FloorRecording>(std::to_string(index + 1) + ".wav", highQuality);
                if (span.firstSample < 0) {
                    const std::vector<std::int16_t> silence(static_cast<std::size_t>(-span.firstSample), 0);
                    recordings[index]->Append(silence.data(), silence.size(), 0);
                }
            }
            const std::int64_t from = std::max(span.firstSample, blockStart);
            const std::int64_t to = std::min(spanEnd, blockEnd);
            if (to > from)
                recordings[index]->Append(block.data() + (from - blockStart),
                    static_cast<std::size_t>(to - from), from - span.firstSample);
            if (spanEnd <= blockEnd && recordings[index]->Open()) {
                written = recordings[index]->Close(highQuality) && written;
                if (index == firstOpen)
                    ++firstOpen;
            }
        }
        blockStart = blockEnd;
    }
    for (std::unique_ptr<FloorRecording>& recording : recordings) {
        if (recording && recording->Open())
            written = recording->Close(highQuality) && written;
    }
    sf_close(input);
    return written ? 0 : Fail("a recording could not be written");
}
