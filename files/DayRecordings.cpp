/*
 * Lists one day folder's recordings with their start, length and peak. The folder listing decides
 * which recordings exist, and the events log supplies the numbers for those it names. A recording
 * without a log line is measured from its sound: wave files by the header and sample readers here,
 * others by MeasureSoundFile. Only a folder that cannot be listed is an error; an unreadable log
 * or recording costs just the numbers it would have given.
 */
#include "files/DayRecordings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "core/LittleEndian.h"
#include "files/EventsLog.h"
#include "files/OldRecordings.h"
#include "platform/FileReading.h"
#include "platform/FolderContents.h"
#include "platform/SoundFileMeasure.h"

namespace {

constexpr double FULL_SCALE_MAGNITUDE = 32768.0;
// An even size, so that no 16-bit sample is split between two reads.
constexpr std::uint32_t READ_CHUNK_BYTES = 64 * 1024;
// No chunk before "data" in a wave file is anywhere near this; a larger one
// means the file is not what the recorder writes.
constexpr std::uint32_t MAXIMUM_SKIPPED_CHUNK_BYTES = 64 * 1024;

// peakDbfs is empty when the log line leaves that field blank, which is not the same as a line
// that fails to parse.
struct LoggedNumbers {
    std::uint32_t startSecondOfDay = 0;
    double lengthSeconds = 0.0;
    std::optional<double> peakDbfs;
};

// Checks nothing: the caller must know that both positions lie within the text and hold digits.
std::uint32_t TwoDigits(std::string_view text, std::size_t at)
{
    return static_cast<std::uint32_t>((text[at] - '0') * 10 + (text[at + 1] - '0'));
}

bool IsTimeOfDay(std::string_view text)
{
    // HH:MM:SS, as in both the log's start and (without colons) a name.
    return text.size() == 8
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == ':'; })
        && text[2] == ':' && text[5] == ':' && TwoDigits(text, 0) < 24 && TwoDigits(text, 3) < 60
        && TwoDigits(text, 6) < 60;
}

// The whole text must be a number, so "12.5s" is refused. from_chars also accepts "inf" and "nan",
// which the isfinite test turns away before they can spoil a sum.
std::optional<double> NumberOf(std::string_view text)
{
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A log line's numbers, or none for a line that is not the log's (its
// header, a line cut short by a full disk).
std::optional<std::pair<std::string, LoggedNumbers>> ParseLogLine(std::string_view line)
{
    // In order: start, length, peak, file name and a fifth field that must be present but is not
    // used.
    std::array<std::string_view, 5> fields;
    for (std::size_t field = 0; field < fields.size(); ++field) {
        const std::size_t comma = line.find(',');
        // A comma must follow every field but the last. A line of three fields fails at the third,
        // and one of six fails at the fifth, where a comma is still found.
        if ((comma == std::string_view::npos) != (field == fields.size() - 1))
            return std::nullopt;
        fields[field] = line.substr(0, comma);
        line = comma == std::string_view::npos ? std::string_view {} : line.substr(comma + 1);
    }
    const std::string_view& start = fields[0];
    // Expects the form 2024-01-31T07:05:09, with the time at offset 11. The date is not checked,
    // and whatever follows the seconds is ignored.
    if (start.size() < 19 || start[10] != 'T' || !IsTimeOfDay(start.substr(11, 8)))
        return std::nullopt;
    const std::optional<double> length = NumberOf(fields[1]);
    // An empty peak is accepted as none, but one that is not a number rejects the whole line.
    const std::optional<double> peak = fields[2].empty() ? std::nullopt : NumberOf(fields[2]);
    if (!length || *length < 0.0 || (!fields[2].empty() && !peak))
        return std::nullopt;
    // 07:05:09 becomes 25200 + 300 + 9 = 25509.
    const std::uint32_t second
        = TwoDigits(start, 11) * 3600 + TwoDigits(start, 14) * 60 + TwoDigits(start, 17);
    return std::pair { std::string(fields[3]), LoggedNumbers { second, *length, peak } };
}

// A file that cannot be opened or read gives an empty text, so a day without a log is handled like
// one whose log has no lines.
std::string ReadWholeFile(const std::string& path)
{
    FileHandle file = NO_FILE_HANDLE;
    std::uint64_t sizeBytes = 0;
    if (OpenFileForReading(path, file, sizeBytes) != 0)
        return {};
    std::string text(static_cast<std::size_t>(sizeBytes), '\0');
    std::uint32_t read = 0;
    if (ReadFromFile(
            file, reinterpret_cast<std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()), read)
        != 0)
        read = 0;
    static_cast<void>(CloseFile(file));
    // Drops the zero bytes that the read did not fill, which would otherwise be taken for text.
    text.resize(read);
    return text;
}

// The last line for each file wins: it tells of the file as it is now.
std::map<std::string, LoggedNumbers> ReadEventsLog(const std::string& dayFolderPath)
{
    const std::string text = ReadWholeFile(dayFolderPath + PATH_SEPARATOR + std::string(EVENTS_LOG_NAME));
    std::map<std::string, LoggedNumbers> logged;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // A last line without its end is one still being written.
        if (end == std::string_view::npos)
            break;
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A line that does not parse is skipped alone; those after it still count.
        if (auto parsed = ParseLogLine(line))
            logged[parsed->first] = parsed->second;
    }
    return logged;
}

// A short read is a failure too, so callers never interpret bytes that were not filled.
bool ReadExactly(FileHandle file, std::uint8_t* bytes, std::uint32_t count)
{
    std::uint32_t read = 0;
    return ReadFromFile(file, bytes, count, read) == 0 && read == count;
}

// dataBytes is always even, a whole number of 16-bit samples.
struct WaveData {
    std::uint32_t bytesPerSecond = 0;
    std::uint64_t dataBytes = 0;
};

// Reads up to the start of the samples of a 16-bit mono PCM wave file. A data
// size of 0, or past the end, is that of a file cut off by a crash: its
// samples are what the file holds.
std::optional<WaveData> ReadWaveHeader(FileHandle file, std::uint64_t sizeBytes)
{
    std::uint8_t riff[12];
    if (!ReadExactly(file, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0
        || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    // Follows the file offset through each read, to tell at the data chunk how many bytes are
    // left.
    std::uint64_t position = sizeof riff;
    std::optional<std::uint32_t> bytesPerSecond;
    std::vector<std::uint8_t> chunk;
    for (;;) {
        std::uint8_t chunkHeader[8];
        if (!ReadExactly(file, chunkHeader, sizeof chunkHeader))
            return std::nullopt;
        position += sizeof chunkHeader;
        const std::uint32_t chunkBytes = GetLe32(chunkHeader + 4);
        if (std::memcmp(chunkHeader, "data", 4) == 0) {
            // The byte rate comes from the "fmt " chunk, so a file whose data comes first is
            // refused.
            if (!bytesPerSecond)
                return std::nullopt;
            // In a file of 1044 bytes whose samples start at 44, held is 1000. A stated size of 0
            // or 2001 gives 1000, while 600 stays 600.
            const std::uint64_t held = sizeBytes - position;
            const std::uint64_t dataBytes = chunkBytes == 0 || chunkBytes > held ? held : chunkBytes;
            // Clearing the lowest bit drops half a sample at the end: 1001 bytes become 1000.
            return WaveData { *bytesPerSecond, dataBytes & ~std::uint64_t { 1 } };
        }
        // RIFF pads a chunk of odd size with one byte that its size does not count, so a chunk of
        // 5 bytes takes up 6.
        const std::uint32_t paddedBytes = chunkBytes + (chunkBytes & 1);
        if (paddedBytes > MAXIMUM_SKIPPED_CHUNK_BYTES)
            return std::nullopt;
        chunk.resize(paddedBytes);
        if (!ReadExactly(file, chunk.data(), paddedBytes))
            return std::nullopt;
        position += paddedBytes;
        if (std::memcmp(chunkHeader, "fmt ", 4) == 0) {
            constexpr std::uint16_t PCM_FORMAT = 1;
            // The fields used are the format at offset 0, channels at 2, rate at 4 and bits per
            // sample at 14. The size tests come before the reads, so a shorter chunk is not read
            // past its end.
            const std::uint32_t rateHz = chunkBytes >= 16 ? GetLe32(chunk.data() + 4) : 0;
            if (chunkBytes < 16 || GetLe16(chunk.data()) != PCM_FORMAT || GetLe16(chunk.data() + 2) != 1
                || GetLe16(chunk.data() + 14) != 16 || rateHz == 0)
                return std::nullopt;
            // One channel of two-byte samples: 16000 Hz makes 32000 bytes per second.
            bytesPerSecond = rateHz * 2;
        }
    }
}

// The file must stand at the first sample, where ReadWaveHeader leaves it. If a read falls short
// there is no result at all, rather than the peak of a part.
std::optional<std::uint32_t> ReadPeakMagnitude(FileHandle file, std::uint64_t dataBytes)
{
    std::vector<std::uint8_t> chunk(READ_CHUNK_BYTES);
    std::uint32_t peak = 0;
    while (dataBytes > 0) {
        const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(dataBytes, READ_CHUNK_BYTES));
        if (!ReadExactly(file, chunk.data(), wanted))
            return std::nullopt;
        for (std::uint32_t at = 0; at + 1 < wanted; at += 2) {
            const int sample = GetSample(chunk.data() + at);
            // Negated as an int, so that -32768 becomes 32768, which 16 bits could not hold.
            peak = std::max(peak, static_cast<std::uint32_t>(sample < 0 ? -sample : sample));
        }
        dataBytes -= wanted;
    }
    return peak;
}

// Silence has no finite level in decibels and gives none. A magnitude of 32768 gives 0 dBFS, and
// 16384 about -6.02.
std::optional<double> DbfsOf(std::uint32_t peakMagnitude)
{
    if (peakMagnitude == 0)
        return std::nullopt;
    return 20.0 * std::log10(peakMagnitude / FULL_SCALE_MAGNITUDE);
}

// What SampleReading says of the recording at path.
void ReadRecording(const std::string& path, bool logged, SampleReading reading, DayRecording& recording)
{
    // The log has already given the length, so the file is not even opened. This keeps reading the
    // other days cheap.
    if (logged && reading == SampleReading::LengthOnly)
        return;
    FileHandle file = NO_FILE_HANDLE;
    std::uint64_t sizeBytes = 0;
    if (OpenFileForReading(path, file, sizeBytes) != 0)
        return;
    // Set for logged recordings as well; for them it is all that the file is opened for.
    if (reading == SampleReading::Peak)
        recording.sizeBytes = sizeBytes;
    // MeasureSoundFile works from the path, so the handle opened here is closed first.
    if (!logged && !path.ends_with(".wav")) {
        static_cast<void>(CloseFile(file));
        if (const std::optional<SoundFileMeasure> measure
            = MeasureSoundFile(path, reading == SampleReading::Peak)) {
            recording.measured = true;
            recording.lengthSeconds = measure->lengthSeconds;
            if (reading == SampleReading::Peak)
                recording.peakDbfs = DbfsOf(measure->peakMagnitude);
        }
        return;
    }
    if (!logged) {
        if (const std::optional<WaveData> wave = ReadWaveHeader(file, sizeBytes)) {
            // 96000 bytes at 32000 bytes per second are 3 seconds.
            recording.lengthSeconds = static_cast<double>(wave->dataBytes) / wave->bytesPerSecond;
            if (reading == SampleReading::LengthOnly) {
                recording.measured = true;
            } else if (const std::optional<std::uint32_t> peak = ReadPeakMagnitude(file, wave->dataBytes)) {
                recording.measured = true;
                recording.peakDbfs = DbfsOf(*peak);
            }
            // The samples could not be read to their end, so the length is taken back: an
            // unmeasured recording must not carry one.
            if (!recording.measured)
                recording.lengthSeconds = 0.0;
        }
    }
    static_cast<void>(CloseFile(file));
}

}

// The name must begin with six digits, HHMMSS, which is not checked here. "013000.wav" gives 3600
// + 1800 = 5400.
std::uint32_t StartSecondOfName(std::string_view recordingName)
{
    return TwoDigits(recordingName, 0) * 3600 + TwoDigits(recordingName, 2) * 60
        + TwoDigits(recordingName, 4);
}

int ListDayRecordings(
    const std::string& dayFolderPath, SampleReading reading, std::vector<DayRecording>& recordings)
{
    recordings.clear();
    std::vector<FolderEntry> entries;
    if (const int error = ListFolder(dayFolderPath, entries); error != 0)
        return error;
    // Read once for the whole folder and then looked up by file name. A line for a file that is no
    // longer there matches no entry and has no effect.
    const std::map<std::string, LoggedNumbers> logged = ReadEventsLog(dayFolderPath);
    for (const FolderEntry& entry : entries) {
        if (!entry.isRegularFile || !IsRecordingName(entry.name))
            continue;
        DayRecording recording;
        recording.fileName = entry.name;
        // The name's time stands only until a log line is found, whose start replaces it.
        recording.startSecondOfDay = StartSecondOfName(entry.name);
        const auto line = logged.find(entry.name);
        if (line != logged.end()) {
            recording.startSecondOfDay = line->second.startSecondOfDay;
            recording.measured = true;
            recording.lengthSeconds = line->second.lengthSeconds;
            recording.peakDbfs = line->second.peakDbfs;
        }
        // Runs after the log's numbers are in place, and adds only what they leave open. The
        // recording is listed even if nothing could be read from it.
        ReadRecording(dayFolderPath + PATH_SEPARATOR + entry.name, line != logged.end(), reading, recording);
        recordings.push_back(std::move(recording));
    }
    // The names sort as the times they carry, a collision's _n after the first.
    std::sort(recordings.begin(), recordings.end(),
        [](const DayRecording& a, const DayRecording& b) { return a.fileName < b.fileName; });
    return 0;
}
