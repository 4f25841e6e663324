// vosgrave-cli split, run as the built program on generated inputs. The files
// it must make are worked out here from the recorder's rules: the stored audio
// is the input times 0.8, truncated; a recording starts pre seconds before its
// first loud sample and ends post seconds after its last; a standard-quality
// file keeps every other sample of each write, one short after a write of an
// odd number of samples that started on the grid; the name is the local time
// of the block that started the recording.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <numbers>
#include <optional>
#include <sstream>
#include <thread>

#include "core/LittleEndian.h"
#include "tests/platform/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Samples = std::vector<std::int16_t>;

constexpr std::int64_t RATE = 44100;
constexpr std::int64_t BLOCK_SAMPLES = 8820;
constexpr auto TIME_LIMIT = std::chrono::seconds(60);
// The log split keeps in each day folder beside the recordings.
constexpr const char* EVENTS_LOG_FILE = "events.csv";
// Cases run in UTC unless they say otherwise, so that names are plain arithmetic.
const std::string UTC = "TZ=UTC0";
const std::string START_TEXT = "2024-06-01 08:00:00";
constexpr std::time_t START_SECONDS = 1717228800; // 2024-06-01 08:00:00 UTC

std::int64_t At(double seconds)
{
    return std::llround(seconds * RATE);
}

// Low, never still, and different from sample to sample, so that a misplaced
// sample shows; far below every threshold used here.
Samples QuietInput(std::int64_t sampleCount)
{
    Samples samples(static_cast<std::size_t>(sampleCount));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 401) - 200);
    return samples;
}

// Every sample of [from, to) loud, alternating in sign, magnitudes from
// amplitude up to amplitude + 999.
void AddBurst(Samples& samples, std::int64_t from, std::int64_t to, int amplitude = 21000)
{
    for (std::int64_t i = from; i < to; ++i) {
        const int magnitude = amplitude + static_cast<int>(i % 1000);
        samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i % 2 ? -magnitude : magnitude);
    }
}

void AddSine(Samples& samples, std::int64_t from, std::int64_t to, double frequencyHz, double amplitude,
    double rateHz = RATE)
{
    for (std::int64_t i = from; i < to; ++i)
        samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(amplitude
            * std::sin(2 * std::numbers::pi * frequencyHz * static_cast<double>(i - from) / rateHz)));
}

// Writes 16-bit values exactly in the given sample format: 24-bit as value x
// 256, float as value / 32768.
void WriteSoundFile(const fs::path& path, const Samples& interleaved, int rate, int channels,
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto count = static_cast<sf_count_t>(interleaved.size());
    sf_count_t written = 0;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        written = sf_write_short(file, interleaved.data(), count);
        break;
    case SF_FORMAT_PCM_24: {
        std::vector<int> wide(interleaved.begin(), interleaved.end());
        for (int& value : wide)
            value *= 65536;
        written = sf_write_int(file, wide.data(), count);
        break;
    }
    case SF_FORMAT_FLOAT: {
        std::vector<float> floats(interleaved.size());
        for (std::size_t i = 0; i < floats.size(); ++i)
            floats[i] = static_cast<float>(interleaved[i]) / 32768.0f;
        written = sf_write_float(file, floats.data(), count);
        break;
    }
    default:
        FAIL() << "no writer for format " << format;
    }
    EXPECT_EQ(written, count);
    sf_close(file);
}

Samples Interleaved(const Samples& left, const Samples& right)
{
    Samples both;
    for (std::size_t i = 0; i < left.size(); ++i) {
        both.push_back(left[i]);
        both.push_back(right[i]);
    }
    return both;
}

struct SplitRun {
    int exitStatus = -1;
    std::string standardOutput;
    std::string standardError;
};

SplitRun RunSplit(
    const std::vector<std::string>& arguments, const fs::path& scratch, const std::string& timeZone = UTC)
{
    std::vector<std::string> command { VOSGRAVE_CLI_PATH, "split" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ChildResult result = RunChild(command, { timeZone }, scratch, TIME_LIMIT);
    return { result.exitStatus.value_or(-1), result.standardOutput, result.standardError };
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Every file under folder but the day folders' events logs and the pages of
// the days, as paths
// relative to it, sorted.
std::vector<std::string> FilesUnder(const fs::path& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory() && entry.path().filename() != EVENTS_LOG_FILE
            && entry.path().filename() != "index.html")
            files.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Recording {
    std::uint32_t rateHz = 0;
    Samples samples;
};

// The recording's samples, after checking every header field the recorder
// writes, both sizes included.
Recording ReadRecording(const fs::path& file)
{
    SCOPED_TRACE(file.string());
    const std::vector<std::uint8_t> bytes = ReadFileBytes(file);
    Recording recording;
    if (bytes.size() < 46) {
        ADD_FAILURE() << "only " << bytes.size() << " bytes";
        return recording;
    }
    const auto tag
        = [&](std::size_t offset) { return std::string(bytes.begin() + offset, bytes.begin() + offset + 4); };
    EXPECT_EQ(tag(0), "RIFF");
    EXPECT_EQ(GetLe32(&bytes[4]), bytes.size() - 8);
    EXPECT_EQ(tag(8), "WAVE");
    EXPECT_EQ(tag(12), "fmt ");
    EXPECT_EQ(GetLe32(&bytes[16]), 18u);
    EXPECT_EQ(GetLe16(&bytes[20]), 1u); // PCM
    EXPECT_EQ(GetLe16(&bytes[22]), 1u); // mono
    recording.rateHz = GetLe32(&bytes[24]);
    EXPECT_EQ(GetLe32(&bytes[28]), recording.rateHz * 2);
    EXPECT_EQ(GetLe16(&bytes[32]), 2u);
    EXPECT_EQ(GetLe16(&bytes[34]), 16u);
    EXPECT_EQ(GetLe16(&bytes[36]), 0u);
    EXPECT_EQ(tag(38), "data");
    EXPECT_EQ(GetLe32(&bytes[42]), bytes.size() - 46);
    for (std::size_t offset = 46; offset + 1 < bytes.size(); offset += 2)
        recording.samples.push_back(GetSample(&bytes[offset]));
    return recording;
}

std::string FirstDifference(const Samples& expected, const Samples& actual)
{
    std::size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i])
        ++i;
    std::ostringstream text;
    text << expected.size() << " samples expected, " << actual.size() << " made; first difference at " << i;
    if (i < expected.size() && i < actual.size())
        text << ": " << expected[i] << " expected, " << actual[i] << " made";
    return text.str();
}

// --- the recorder's rules, worked out from first principles ---------------

struct Gate {
    int limit = 50;
    int preSeconds = 1;
    int postSeconds = 1;
    bool highQuality = false;
};

// The stored audio with the filter off: each sample times 0.8, truncated.
Samples Processed(const Samples& input)
{
    Samples processed(input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        processed[i] = static_cast<std::int16_t>(std::trunc(0.8 * input[i]));
    return processed;
}

// One recording, in capture samples of the processed input. A begin before 0
// is history never filled: silence.
struct Stretch {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t firstActive = 0; // names the recording through its block
};

std::int64_t BlockStart(std::int64_t sample)
{
    return sample / BLOCK_SAMPLES * BLOCK_SAMPLES;
}

// Peak mode: a sample is loud above floor(limit x 5368709 / 16384). A loud
// sample joins the open recording when its block starts before the
// post-record of the last loud one has run out.
std::vector<Stretch> PeakStretches(const Samples& processed, const Gate& gate)
{
    const std::int64_t threshold = std::int64_t { gate.limit } * 5368709 / 16384;
    const std::int64_t pre = gate.preSeconds * RATE;
    const std::int64_t post = gate.postSeconds * RATE;
    const auto total = static_cast<std::int64_t>(processed.size());
    std::vector<Stretch> stretches;
    std::int64_t first = -1;
    std::int64_t last = -1;
    auto close = [&] {
        const std::int64_t begin = gate.preSeconds ? first - pre : BlockStart(first);
        stretches.push_back({ begin, std::min(last + post, total), first });
        first = -1;
    };
    for (std::int64_t i = 0; i < total; ++i) {
        if (std::abs(processed[static_cast<std::size_t>(i)]) <= threshold)
            continue;
        if (first >= 0 && BlockStart(i) >= last + post)
            close();
        if (first < 0)
            first = i;
        last = i;
    }
    if (first >= 0)
        close();
    return stretches;
}

// At high quality the stretch itself. At standard quality each of the gate's
// writes (the pre-record, then block by block from the block of the first
// loud sample) keeps every other sample, on a grid that runs on from write to
// write.
Samples ExpectedFileSamples(const Samples& processed, const Stretch& stretch, bool highQuality)
{
    auto at
        = [&](std::int64_t i) { return i < 0 ? std::int16_t { 0 } : processed[static_cast<std::size_t>(i)]; };
    Samples file;
    if (highQuality) {
        for (std::int64_t i = stretch.begin; i < stretch.end; ++i)
            file.push_back(at(i));
        return file;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> writes;
    const std::int64_t firstBlock = BlockStart(stretch.firstActive);
    if (stretch.begin < firstBlock)
        writes.emplace_back(stretch.begin, firstBlock);
    for (std::int64_t block = firstBlock; block < stretch.end; block += BLOCK_SAMPLES)
        writes.emplace_back(block, std::min(block + BLOCK_SAMPLES, stretch.end));
    int phase = 0;
    for (const auto& [from, to] : writes) {
        const std::int64_t count = to - from;
        for (std::int64_t k = 0; k < count / 2; ++k)
            file.push_back(at(from + 2 * k + phase));
        if (count % 2 != 0)
            phase = 1 - phase;
    }
    return file;
}

std::string DayAndTime(std::time_t seconds)
{
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d/%H%M%S.wav", &parts);
    return text;
}

// The clock of the block that started the recording: the samples up to and
// including it, in whole seconds.
std::string ExpectedName(const Stretch& stretch, std::int64_t totalSamples)
{
    const std::int64_t through = std::min(BlockStart(stretch.firstActive) + BLOCK_SAMPLES, totalSamples);
    return DayAndTime(START_SECONDS + static_cast<std::time_t>(through / RATE));
}

std::vector<std::string> GateArguments(const Gate& gate)
{
    std::vector<std::string> arguments { "--limit", std::to_string(gate.limit), "--pre",
        std::to_string(gate.preSeconds), "--post", std::to_string(gate.postSeconds) };
    if (gate.highQuality)
        arguments.push_back("--high-quality");
    return arguments;
}

// A folder for the recordings and one for the child's outputs.
struct SplitFolders {
    TemporaryDirectory root;
    fs::path input = root.path() / "input.wav";
    fs::path out = root.path() / "out";
    fs::path scratch = root.path() / "scratch";
    SplitFolders()
    {
        fs::create_directory(out);
        fs::create_directory(scratch);
    }
};

// Eight seconds with one burst whose first loud sample lies at an odd offset
// of its block.
Samples OddOffsetBurstInput()
{
    Samples samples = QuietInput(At(8));
    AddBurst(samples, At(3) + 1001, At(3.5));
    return samples;
}

Samples HumInput()
{
    Samples samples = QuietInput(At(6));
    AddSine(samples, At(2), At(4), 50, 30000);
    return samples;
}

Samples QuieterBurstInput()
{
    Samples samples = QuietInput(At(6));
    AddBurst(samples, At(2), At(2.5), 11000);
    return samples;
}

struct SplitCase {
    const char* name;
    std::function<Samples()> input;
    Gate gate;
    std::size_t recordingCount; // guards the worked-out stretches themselves
    std::vector<std::string> extraArguments = {};
    // Where the Peak rule without the filter does not tell the recordings.
    std::optional<std::vector<Stretch>> stretches = std::nullopt;
};

const SplitCase SPLIT_CASES[] = {
    { "first loud sample at an odd offset, standard quality", OddOffsetBurstInput, { 50, 1, 1, false }, 1 },
    { "two bursts far apart, pre 2, post 3, high quality",
        [] {
            Samples samples = QuietInput(At(20));
            AddBurst(samples, At(2.5) + 10, At(3));
            AddBurst(samples, At(12) + 3, At(12.7));
            return samples;
        },
        { 50, 2, 3, true }, 2 },
    { "a burst within the post-record of another joins its recording",
        [] {
            Samples samples = QuietInput(At(10));
            AddBurst(samples, At(2), At(2.3));
            AddBurst(samples, At(3.5), At(3.6));
            AddBurst(samples, At(7), At(7.2));
            return samples;
        },
        { 50, 1, 2, true }, 2 },
    { "pre 0 starts with the block of the first loud sample",
        [] {
            Samples samples = QuietInput(At(8));
            AddBurst(samples, At(4) + 3333, At(4.2) + 100);
            return samples;
        },
        { 50, 0, 1, false }, 1 },
    { "pre-record from before the input's start is silence",
        [] {
            Samples samples = QuietInput(At(5));
            AddBurst(samples, At(0.3), At(0.6));
            return samples;
        },
        { 50, 2, 1, true }, 1 },
    { "input ending inside the post-record, with a short odd last block",
        [] {
            Samples samples = QuietInput(At(6) + 1235);
            AddBurst(samples, At(5) + 17, At(5.5));
            return samples;
        },
        { 50, 1, 2, false }, 1 },
    { "limit 25 hears a quieter burst", QuieterBurstInput, { 25, 1, 1, true }, 1 },
    { "limit 50 does not hear the quieter burst", QuieterBurstInput, { 50, 1, 1, true }, 0 },
    { "without the filter a loud hum is heard", HumInput, { 50, 1, 1, true }, 1 },
    { "the filter keeps the hum out", HumInput, { 50, 1, 1, true }, 0, { "--filter" },
        std::vector<Stretch> {} },
    { "S/N hears silence as quiet, to the input's end", [] { return Samples(At(3) + 777, 0); },
        { 50, 1, 1, true }, 1, { "--mode", "sn" }, std::vector<Stretch> { { -RATE, At(3) + 777, 0 } } },
};

// What split --events prints for a recording: its path, where it begins in
// the input (before 0 when the pre-record reaches back past the input's
// start) and how long it plays, tab-separated.
std::string EventLine(
    const std::string& path, const Stretch& stretch, std::size_t fileSamples, bool highQuality)
{
    char fields[64];
    std::snprintf(fields, sizeof fields, "\t%.3f\t%.3f", static_cast<double>(stretch.begin) / RATE,
        static_cast<double>(fileSamples) / (highQuality ? 44100 : 22050));
    return path + fields;
}

TEST(SplitCommandTest, RecordingsFollowTheGateArithmetic)
{
    for (const SplitCase& row : SPLIT_CASES) {
        SCOPED_TRACE(row.name);
        SplitFolders folders;
        const Samples samples = row.input();
        WriteSoundFile(folders.input, samples, RATE, 1);
        std::vector<std::string> arguments { folders.input, "--out", folders.out, "--start", START_TEXT };
        for (const std::vector<std::string>& more : { GateArguments(row.gate), row.extraArguments })
            arguments.insert(arguments.end(), more.begin(), more.end());

        const SplitRun run = RunSplit(arguments, folders.scratch);
        ASSERT_EQ(run.exitStatus, 0) << run.standardError;

        const Samples processed = Processed(samples);
        const std::vector<Stretch> stretches = row.stretches.value_or(PeakStretches(processed, row.gate));
        ASSERT_EQ(stretches.size(), row.recordingCount);
        std::vector<std::string> names;
        std::vector<std::string> printed;
        for (const Stretch& stretch : stretches) {
            names.push_back(ExpectedName(stretch, static_cast<std::int64_t>(samples.size())));
            printed.push_back((folders.out / names.back()).string());
        }
        EXPECT_EQ(FilesUnder(folders.out), names);
        EXPECT_EQ(Lines(run.standardOutput), printed);
        std::vector<std::string> events;
        for (std::size_t i = 0; i < stretches.size() && fs::exists(folders.out / names[i]); ++i) {
            SCOPED_TRACE(names[i]);
            const Recording recording = ReadRecording(folders.out / names[i]);
            EXPECT_EQ(recording.rateHz, row.gate.highQuality ? 44100u : 22050u);
            const Samples expected = ExpectedFileSamples(processed, stretches[i], row.gate.highQuality);
            EXPECT_TRUE(recording.samples == expected) << FirstDifference(expected, recording.samples);
            events.push_back(EventLine(printed[i], stretches[i], expected.size(), row.gate.highQuality));
        }

        // --events tells the same recordings, made alike, when each is closed.
        const fs::path eventsOut = folders.root.path() / "events";
        fs::create_directory(eventsOut);
        arguments[2] = eventsOut;
        arguments.push_back("--events");
        const SplitRun eventsRun = RunSplit(arguments, folders.scratch);
        ASSERT_EQ(eventsRun.exitStatus, 0) << eventsRun.standardError;
        for (std::string& line : events)
            line.replace(0, folders.out.string().size(), eventsOut.string());
        EXPECT_EQ(Lines(eventsRun.standardOutput), events);
        EXPECT_EQ(FilesUnder(eventsOut), names);
    }
}

// events.csv's line for a recording on disk, from the recording alone: its
// start from its name (in a zone two hours east), its length and its peak from
// its samples.
std::string ExpectedLogLine(const std::string& name, const Recording& recording)
{
    int peak = 0;
    for (const std::int16_t sample : recording.samples)
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    char peakText[16] = "";
    if (peak != 0)
        std::snprintf(peakText, sizeof peakText, "%.1f", 20 * std::log10(peak / 32768.0));
    char line[96];
    std::snprintf(line, sizeof line, "%s-%s-%sT%s:%s:%s+02:00,%.3f,%s,%s,wav", name.substr(0, 4).c_str(),
        name.substr(4, 2).c_str(), name.substr(6, 2).c_str(), name.substr(9, 2).c_str(),
        name.substr(11, 2).c_str(), name.substr(13, 2).c_str(),
        static_cast<double>(recording.samples.size()) / recording.rateHz, peakText, name.substr(9).c_str());
    return line;
}

// split keeps the events log as listen does: a line for every recording after
// the lines already there, each telling the recording as it lies on disk.
TEST(SplitCommandTest, TheEventsLogTellsEachRecordingAsItLiesOnDisk)
{
    SplitFolders folders;
    Samples samples = QuietInput(At(20));
    AddBurst(samples, At(2), At(2.5));
    AddBurst(samples, At(9), At(9.4), 25000);
    AddSine(samples, At(14), At(15), 440, 30000);
    WriteSoundFile(folders.input, samples, RATE, 1);
    const fs::path log = folders.out / "20240601" / EVENTS_LOG_FILE;
    fs::create_directory(log.parent_path());
    const std::string earlier = "start,length_s,peak_dbfs,file,format\n"
                                "2024-06-01T07:00:00+02:00,1.000,-3.0,070000.wav,wav\n";
    std::ofstream(log) << earlier;

    const SplitRun run = RunSplit({ folders.input, "--out", folders.out, "--start", START_TEXT },
        folders.scratch, "TZ=CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;

    const std::vector<std::string> names = FilesUnder(folders.out);
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    std::vector<std::string> expected = Lines(earlier);
    for (const std::string& name : names)
        expected.push_back(ExpectedLogLine(name, ReadRecording(folders.out / name)));
    std::ifstream logFile(log);
    const std::string text { std::istreambuf_iterator<char>(logFile), {} };
    EXPECT_EQ(Lines(text), expected);
    EXPECT_EQ(text.back(), '\n');

    // The day's page, written once the split is done, plays each of them.
    std::ifstream pageFile(log.parent_path() / "index.html");
    const std::string page { std::istreambuf_iterator<char>(pageFile), {} };
    for (const std::string& name : names)
        EXPECT_NE(
            page.find("<audio controls preload=\"none\" src=\"" + name.substr(9) + "\">"), std::string::npos)
            << name << "\n"
            << page;
    EXPECT_TRUE(fs::exists(folders.out / "index.html"));
}

// A log that cannot be written is said once with its reason, and the split
// fails by it, while every recording is made complete all the same.
TEST(SplitCommandTest, AnEventsLogThatCannotBeWrittenIsToldOnceAndTheRecordingsAreComplete)
{
    SplitFolders folders;
    Samples samples = QuietInput(At(12));
    AddBurst(samples, At(2), At(2.5));
    AddBurst(samples, At(8), At(8.5));
    WriteSoundFile(folders.input, samples, RATE, 1);
    const fs::path log = folders.out / "20240601" / EVENTS_LOG_FILE;
    fs::create_directories(log);

    const SplitRun run
        = RunSplit({ folders.input, "--out", folders.out, "--start", START_TEXT }, folders.scratch);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(Lines(run.standardError),
        (std::vector<std::string> { "WARNING : Events Log Write.",
            "vosgrave-cli: cannot append to " + log.string() + ": " + std::strerror(EISDIR) }));

    // The same split with a log it can write makes the same recordings.
    const fs::path logged = folders.root.path() / "logged";
    fs::create_directory(logged);
    ASSERT_EQ(
        RunSplit({ folders.input, "--out", logged, "--start", START_TEXT }, folders.scratch).exitStatus, 0);
    const std::vector<std::string> names = FilesUnder(folders.out);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(FilesUnder(logged), names);
    for (const std::string& name : names) {
        const Recording recording = ReadRecording(folders.out / name);
        EXPECT_TRUE(recording.samples == ReadRecording(logged / name).samples) << name;
    }
}

// Ten seconds with one burst from 3.45 s, in the block that ends 3.6 s in.
Samples BurstInTheBlockEndingAt3_6()
{
    Samples samples = QuietInput(At(10));
    AddBurst(samples, At(3.45), At(3.95));
    return samples;
}

struct ClockCase {
    const char* name;
    std::string timeZone;
    std::optional<std::string> start; // none: from the input's modification time
    std::string expected;
    std::vector<std::string> takenNames = {};
};

TEST(SplitCommandTest, NamesFollowTheInputClock)
{
    // The modification time of the inputs: 2024-06-01 12:00:00.5 UTC. Without
    // --start the input starts at 11:59:50.5, and the burst's block ends at
    // 11:59:54.1: only the block's own samples and the start's half second
    // together reach 54.
    constexpr timespec MODIFIED { 1717243200, 500'000'000 };
    const ClockCase cases[] = {
        { "midnight and a new year", UTC, "2023-12-31 23:59:58", "20240101/000001.wav" },
        // Central European time: 02:00 standard time is 03:00 summer time.
        { "daylight saving time begins", "TZ=CET-1CEST,M3.5.0,M10.5.0/3", "2024-03-31 01:59:58",
            "20240331/030001.wav" },
        { "a start in the first year of the calendar", UTC, "0001-01-01 00:00:00", "00010101/000003.wav" },
        { "a start in its last year", UTC, "9999-12-31 23:50:00", "99991231/235003.wav" },
        { "by default the input ends when it was last written", UTC, std::nullopt, "20240601/115954.wav" },
        { "a name already taken gets the next free one", UTC, START_TEXT, "20240601/080003_1.wav",
            { "20240601/080003.wav" } },
    };
    for (const ClockCase& row : cases) {
        SCOPED_TRACE(row.name);
        SplitFolders folders;
        WriteSoundFile(folders.input, BurstInTheBlockEndingAt3_6(), RATE, 1);
        const timespec times[2] = { MODIFIED, MODIFIED };
        ASSERT_EQ(utimensat(AT_FDCWD, folders.input.c_str(), times, 0), 0);
        const std::string keep = "an earlier recording";
        for (const std::string& taken : row.takenNames) {
            fs::create_directories((folders.out / taken).parent_path());
            std::ofstream(folders.out / taken) << keep;
        }
        std::vector<std::string> arguments { folders.input, "--out", folders.out };
        if (row.start) {
            arguments.push_back("--start");
            arguments.push_back(*row.start);
        }

        const SplitRun run = RunSplit(arguments, folders.scratch, row.timeZone);
        ASSERT_EQ(run.exitStatus, 0) << run.standardError;
        EXPECT_EQ(
            Lines(run.standardOutput), std::vector<std::string> { (folders.out / row.expected).string() });
        EXPECT_TRUE(fs::exists(folders.out / row.expected));
        for (const std::string& taken : row.takenNames)
            EXPECT_EQ(ReadTextFile(folders.out / taken), keep);
    }
}

TEST(SplitCommandTest, ConvertedInputsSplitAsTheirSixteenBitMonoForm)
{
    struct ConvertedCase {
        const char* name;
        std::function<void(const fs::path&, const Samples&)> write;
    };
    const ConvertedCase cases[] = {
        { "stereo with two equal channels",
            [](const fs::path& path, const Samples& mono) {
                WriteSoundFile(path, Interleaved(mono, mono), RATE, 2);
            } },
        { "24-bit",
            [](const fs::path& path, const Samples& mono) {
                WriteSoundFile(path, mono, RATE, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
            } },
        { "32-bit float",
            [](const fs::path& path, const Samples& mono) {
                WriteSoundFile(path, mono, RATE, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
            } },
        { "16-bit FLAC",
            [](const fs::path& path, const Samples& mono) {
                WriteSoundFile(path, mono, RATE, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
            } },
    };
    const Samples mono = OddOffsetBurstInput();
    SplitFolders reference;
    WriteSoundFile(reference.input, mono, RATE, 1);
    ASSERT_EQ(RunSplit({ reference.input, "--out", reference.out, "--start", START_TEXT }, reference.scratch)
                  .exitStatus,
        0);
    const std::vector<std::string> names = FilesUnder(reference.out);
    ASSERT_EQ(names.size(), 1u);

    for (const ConvertedCase& row : cases) {
        SCOPED_TRACE(row.name);
        SplitFolders folders;
        row.write(folders.input, mono);
        const SplitRun run
            = RunSplit({ folders.input, "--out", folders.out, "--start", START_TEXT }, folders.scratch);
        ASSERT_EQ(run.exitStatus, 0) << run.standardError;
        ASSERT_EQ(FilesUnder(folders.out), names);
        const std::vector<std::uint8_t> expected = ReadFileBytes(reference.out / names[0]);
        const std::vector<std::uint8_t> made = ReadFileBytes(folders.out / names[0]);
        EXPECT_TRUE(made == expected) << HexDumpAroundFirstDifference(expected, made);
    }
}

TEST(SplitCommandTest, StereoChannelsAreAveraged)
{
    // The burst on the left is the right one upside down: their average is
    // silence, which neither channel alone is.
    const Samples left = OddOffsetBurstInput();
    Samples right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        right[i] = static_cast<std::int16_t>(-left[i]);
    SplitFolders folders;
    WriteSoundFile(folders.input, Interleaved(left, right), RATE, 2);

    const SplitRun run
        = RunSplit({ folders.input, "--out", folders.out, "--start", START_TEXT }, folders.scratch);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(FilesUnder(folders.out), std::vector<std::string> {});
}

TEST(SplitCommandTest, OtherRatesAreResampledTo44100Hz)
{
    // Bursts of a 1 kHz tone at 2.0 and 6.5 s of a 48000 Hz input. Read as if
    // it were 44100 Hz the second would lie 7.07 s in.
    constexpr double FILE_RATE = 48000;
    auto at = [](double seconds) { return std::llround(seconds * FILE_RATE); };
    Samples samples = QuietInput(at(8));
    AddSine(samples, at(2), at(2.5), 1000, 30000, FILE_RATE);
    AddSine(samples, at(6.5), at(7), 1000, 30000, FILE_RATE);
    SplitFolders folders;
    WriteSoundFile(folders.input, samples, 48000, 1);

    const SplitRun run = RunSplit(
        { folders.input, "--out", folders.out, "--start", START_TEXT, "--high-quality" }, folders.scratch);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    // 2.0 s is in the block that ends at 2.2 s; 6.5 s in the one that ends at 6.6 s.
    const std::vector<std::string> names { "20240601/080002.wav", "20240601/080006.wav" };
    ASSERT_EQ(FilesUnder(folders.out), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // 1 s of pre-record, the half-second tone from its first to its last
        // loud sample (a few samples short of 0.5 s), 1 s of post-record.
        const auto length = static_cast<std::int64_t>(ReadRecording(folders.out / name).samples.size());
        EXPECT_LE(length, At(2.5));
        EXPECT_GE(length, At(2.5) - 50);
    }
}

TEST(SplitCommandTest, BadArgumentsAreUsageErrorsNamingTheArgument)
{
    struct UsageCase {
        const char* name;
        std::vector<std::string> arguments; // "INPUT" stands for a good input
        const char* named;
    };
    const UsageCase cases[] = {
        { "unknown option", { "INPUT", "--loud" }, "--loud" },
        { "mode neither peak nor sn", { "INPUT", "--mode", "loud" }, "--mode" },
        { "a format the recorder does not write", { "INPUT", "--format", "WAV" }, "--format" },
        { "limit above 100", { "INPUT", "--limit", "101" }, "--limit" },
        { "limit with trailing characters", { "INPUT", "--limit", "50%" }, "--limit" },
        { "pre above 5", { "INPUT", "--pre", "6" }, "--pre" },
        { "post below 1", { "INPUT", "--post", "0" }, "--post" },
        { "option without its value", { "INPUT", "--post" }, "--post" },
        { "seconds that are not whole", { "INPUT", "--pre", "1.5" }, "--pre" },
        { "no INPUT", { "--pre", "2" }, "INPUT" },
        { "output folder that does not exist", { "INPUT", "--out", "OUT/missing" }, "--out" },
        { "start on a date that does not exist", { "INPUT", "--start", "2024-02-30 10:00:00" }, "--start" },
        { "a flag given a value", { "INPUT", "--filter=yes" }, "--filter" },
        { "an attached value that is no number", { "INPUT", "--pre=two" }, "--pre" },
        { "an empty attached value", { "INPUT", "--limit=" }, "--limit" },
        { "a level no Limit reaches", { "INPUT", "--limit", "+1dB" }, "--limit" },
        { "a level that is no number", { "INPUT", "--limit", "loud dB" }, "--limit" },
        { "an option spelled longer", { "INPUT", "--limits", "20" }, "--limits" },
    };
    SplitFolders folders;
    WriteSoundFile(folders.input, BurstInTheBlockEndingAt3_6(), RATE, 1);
    for (const UsageCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments { "--out", folders.out };
        for (const std::string& argument : row.arguments) {
            if (argument == "INPUT")
                arguments.push_back(folders.input);
            else if (argument.starts_with("OUT/"))
                arguments.push_back((folders.out / argument.substr(4)).string());
            else
                arguments.push_back(argument);
        }
        const SplitRun run = RunSplit(arguments, folders.scratch);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.standardError.find(row.named), std::string::npos) << run.standardError;
        EXPECT_EQ(FilesUnder(folders.out), std::vector<std::string> {});
    }
}

TEST(SplitCommandTest, OptionsAreTakenInEveryConventionalSpelling)
{
    // Limit 25 hears the quieter burst, Limit 50 does not: each spelling must
    // reach the gate as 25, with pre 2 and the file at high quality.
    struct SpellingCase {
        const char* name;
        std::vector<std::string> arguments; // "INPUT" and "OUT" stand for the folders' paths
        const char* said = ""; // on stderr
    };
    const SpellingCase cases[] = {
        { "separate values", { "--limit", "25", "--pre", "2", "--high-quality", "--out", "OUT", "INPUT" } },
        { "attached values", { "--limit=25", "--pre=2", "--high-quality", "--out=OUT", "INPUT" } },
        { "the input first, options after",
            { "INPUT", "--out", "OUT", "--pre=2", "--limit", "25", "--high-quality" } },
        { "the end of the options before the input",
            { "--out=OUT", "--limit=25", "--pre", "2", "--high-quality", "--", "INPUT" } },
        { "a level in dB", { "--limit", "-12dB", "--pre", "2", "--high-quality", "--out", "OUT", "INPUT" },
            "--limit -12dB: Limit 25 (\u221212.0 dBFS), the smallest that reaches it" },
        { "a level in dBFS, attached",
            { "--limit=-12.3dBFS", "--pre=2", "--high-quality", "--out=OUT", "INPUT" },
            "Limit 25 (\u221212.0 dBFS)" },
        { "the last --limit holds",
            { "--limit", "-3dB", "--limit", "25", "--pre=2", "--high-quality", "--out=OUT", "INPUT" } },
    };
    const Samples samples = QuieterBurstInput();
    const Gate gate { 25, 2, 1, true };
    const std::vector<Stretch> stretches = PeakStretches(Processed(samples), gate);
    ASSERT_EQ(stretches.size(), 1u);
    const std::string name = ExpectedName(stretches[0], static_cast<std::int64_t>(samples.size()));
    for (const SpellingCase& row : cases) {
        SCOPED_TRACE(row.name);
        SplitFolders folders;
        WriteSoundFile(folders.input, samples, RATE, 1);
        std::vector<std::string> arguments { "--start", START_TEXT };
        for (const std::string& argument : row.arguments) {
            if (argument == "INPUT")
                arguments.push_back(folders.input);
            else if (argument.ends_with("OUT"))
                arguments.push_back(argument.substr(0, argument.size() - 3) + folders.out.string());
            else
                arguments.push_back(argument);
        }
        const SplitRun run = RunSplit(arguments, folders.scratch);
        ASSERT_EQ(run.exitStatus, 0) << run.standardError;
        EXPECT_EQ(Lines(run.standardOutput), std::vector<std::string> { (folders.out / name).string() });
        EXPECT_NE(run.standardError.find(row.said), std::string::npos) << run.standardError;
        const Recording recording = ReadRecording(folders.out / name);
        EXPECT_EQ(recording.rateHz, 44100u);
        EXPECT_EQ(recording.samples.size(), static_cast<std::size_t>(stretches[0].end - stretches[0].begin));
    }
}

struct ToolRun {
    int exitStatus = -1;
    std::string standardOutput;
    std::string standardError;
};

ToolRun RunTool(
    const std::vector<std::string>& arguments, const fs::path& scratch, const fs::path& standardOutput = {})
{
    std::vector<std::string> command { VOSGRAVE_CLI_PATH };
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.standardOutput = standardOutput.empty() ? scratch / "out.txt" : standardOutput;
    options.standardError = scratch / "err.txt";
    ChildProcess tool(command, options);
    const std::optional<int> status = tool.Wait(TIME_LIMIT);
    return { status.value_or(-1), standardOutput.empty() ? ReadTextFile(options.standardOutput) : "",
        ReadTextFile(options.standardError) };
}

TEST(SplitCommandTest, TheToolTellsItsVersionAndTheCommandThatWasMeant)
{
    TemporaryDirectory scratch;
    const ToolRun version = RunTool({ "--version" }, scratch.path());
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_TRUE(version.standardOutput.starts_with("vosgrave-cli ")) << version.standardOutput;
    EXPECT_TRUE(version.standardOutput.find_first_of("0123456789") != std::string::npos);

    const struct {
        const char* typed;
        const char* meant;
    } misspelt[]
        = { { "splt", "split" }, { "lisen", "listen" }, { "devcies", "devices" }, { "repiar", "repair" } };
    for (const auto& row : misspelt) {
        SCOPED_TRACE(row.typed);
        const ToolRun run = RunTool({ row.typed }, scratch.path());
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.standardError.find(
                      std::string("unknown command '") + row.typed + "'; did you mean '" + row.meant + "'?"),
            std::string::npos)
            << run.standardError;
    }
}

TEST(SplitCommandTest, AFailedWriteToStandardOutputIsAFailure)
{
    // "> /dev/full": every write fails as on a full disk, unlike a reader
    // that goes away, which ends no work of the tool's.
    SplitFolders folders;
    WriteSoundFile(folders.input, BurstInTheBlockEndingAt3_6(), RATE, 1);
    const std::vector<std::string> commands[] = {
        { "--version" },
        { "split", "--help" },
        { "split", folders.input, "--out", folders.out, "--start", START_TEXT },
        { "split", folders.input, "--out", folders.out, "--start", START_TEXT, "--events", "--pre", "2" },
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.back());
        const ToolRun run = RunTool(command, folders.scratch, "/dev/full");
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(
            run.standardError.find("standard output: cannot write\n  " + std::string(std::strerror(ENOSPC))),
            std::string::npos)
            << run.standardError;
    }
    // The recordings themselves are made all the same, one by each split.
    EXPECT_EQ(FilesUnder(folders.out),
        (std::vector<std::string> { "20240601/080003.wav", "20240601/080003_1.wav" }));
}

TEST(SplitCommandTest, AfterTheEndOfTheOptionsEverythingIsTheInput)
{
    // "--help" after "--" is a file to read, not a request for help.
    SplitFolders folders;
    const SplitRun run = RunSplit({ "--out", folders.out, "--", "--help" }, folders.scratch);
    EXPECT_EQ(run.exitStatus, 1) << run.standardOutput;
    EXPECT_NE(run.standardError.find("--help"), std::string::npos) << run.standardError;
    EXPECT_EQ(run.standardOutput, "");
}

TEST(SplitCommandTest, InputsThatCannotBeReadFail)
{
    struct UnreadableCase {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason = ""; // what the message must say besides the input's name
    };
    const UnreadableCase cases[] = {
        { "no such file", [](const fs::path&) {} },
        { "text, not audio", [](const fs::path& path) { std::ofstream(path) << "RIFF? no, just words\n"; } },
        { "a folder", [](const fs::path& path) { fs::create_directory(path); }, "is a directory" },
        { "a WAV header cut short",
            [](const fs::path& path) {
                WriteSoundFile(path, QuietInput(100), RATE, 1);
                fs::resize_file(path, 20);
            } },
    };
    for (const UnreadableCase& row : cases) {
        SCOPED_TRACE(row.name);
        SplitFolders folders;
        row.make(folders.input);
        const SplitRun run = RunSplit({ folders.input, "--out", folders.out }, folders.scratch);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.standardError.find(folders.input.string()), std::string::npos) << run.standardError;
        EXPECT_NE(run.standardError.find(row.reason), std::string::npos) << run.standardError;
        EXPECT_EQ(FilesUnder(folders.out), std::vector<std::string> {});
    }
}

// A tmpfs of its own mounted over folder while it lives, for a file system
// that is full or read-only for real; mounting needs the right to (root).
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& folder, const char* options, unsigned long flags)
        : folder(folder)
        , mounted(mount("tmpfs", folder.c_str(), "tmpfs", flags, options) == 0)
    {
    }
    ~SmallFileSystem()
    {
        if (mounted)
            umount2(folder.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    [[nodiscard]] bool Mounted() const { return mounted; }

private:
    fs::path folder;
    bool mounted;
};

// Each failure a user can meet in the folders and files: the recorder's own
// message, then one line with what failed and the system's reason, and nothing
// else on stderr.
TEST(SplitCommandTest, RecordingsThatCannotBeMadeFailSayingWhatFailedAndWhy)
{
    struct UnwritableCase {
        const char* name;
        // A tmpfs over the output folder first ("size=..."), or none.
        const char* fileSystem;
        unsigned long mountFlags;
        // Spoils the output folder; gives the --out to pass.
        std::function<fs::path(const fs::path& out)> spoil;
        const char* message;
        // The second line after "vosgrave-cli: ", with OUT for the --out given;
        // none when the message says it all.
        const char* reason;
        bool recordingLeft; // a complete recording up to the failure
    };
    const auto asGiven = [](const fs::path& out) { return out; };
    const UnwritableCase cases[] = {
        { "day folder taken by a plain file", nullptr, 0,
            [](const fs::path& out) {
                std::ofstream(out / "20240601") << "not a folder";
                return out;
            },
            "ERROR : File Create.", "cannot enter folder OUT/20240601: Not a directory", false },
        { "output folder longer than 240 bytes", nullptr, 0,
            [](const fs::path& out) {
                fs::path deep = out;
                while (deep.string().size() <= 240)
                    deep /= std::string(40, 'd');
                fs::create_directories(deep);
                return deep;
            },
            "WARNING : Too Long File Path.",
            "cannot record in OUT: its path is longer than the 240 bytes a folder of recordings may take",
            false },
        { "every name of the second taken by folders", nullptr, 0,
            [](const fs::path& out) {
                fs::create_directories(out / "20240601" / "080003.wav");
                for (int collision = 1; collision <= 999; ++collision)
                    fs::create_directory(out / "20240601" / ("080003_" + std::to_string(collision) + ".wav"));
                return out;
            },
            "ERROR : File Create.", "cannot create OUT/20240601/080003_999.wav: File exists", false },
        { "output folder on a read-only file system", "size=64k", MS_RDONLY, asGiven, "ERROR : File Create.",
            "cannot make folder OUT/20240601: Read-only file system", false },
        { "a file system that fills up during the recording", "size=64k", 0, asGiven, "ERROR : File Write.",
            "cannot write OUT/20240601/080003.wav: No space left on device", true },
    };
    for (const UnwritableCase& row : cases) {
        SCOPED_TRACE(row.name);
        SplitFolders folders;
        WriteSoundFile(folders.input, BurstInTheBlockEndingAt3_6(), RATE, 1);
        std::optional<SmallFileSystem> fileSystem;
        if (row.fileSystem) {
            fileSystem.emplace(folders.out, row.fileSystem, row.mountFlags);
            if (!fileSystem->Mounted()) {
                std::cout << "[  SKIPPED ] " << row.name << ": no right to mount a file system\n";
                continue;
            }
        }
        const fs::path out = row.spoil(folders.out);
        const SplitRun run
            = RunSplit({ folders.input, "--out", out, "--start", START_TEXT }, folders.scratch);
        EXPECT_EQ(run.exitStatus, 1);
        std::vector<std::string> expected { row.message };
        if (row.reason) {
            std::string reason = std::string("vosgrave-cli: ") + row.reason;
            reason.replace(reason.find("OUT"), 3, out.string());
            expected.push_back(reason);
        }
        EXPECT_EQ(Lines(run.standardError), expected);
        std::vector<std::string> recordings;
        for (const std::string& file : FilesUnder(folders.out)) {
            if (file.ends_with(".wav"))
                recordings.push_back(file);
        }
        if (row.recordingLeft) {
            ASSERT_EQ(recordings, std::vector<std::string> { "20240601/080003.wav" });
            EXPECT_FALSE(ReadRecording(folders.out / recordings[0]).samples.empty());
        } else {
            EXPECT_TRUE(recordings.empty()) << ::testing::PrintToString(recordings);
        }
    }
}

TEST(SplitCommandTest, TheOutputFolderIsTheOneTheSystemFindsUnderItsName)
{
    // "link/.." is the folder above the link's target, not the folder that
    // holds the link.
    SplitFolders folders;
    WriteSoundFile(folders.input, BurstInTheBlockEndingAt3_6(), RATE, 1);
    fs::create_directories(folders.out / "target" / "inner");
    fs::create_directory(folders.out / "links");
    fs::create_directory_symlink(folders.out / "target" / "inner", folders.out / "links" / "link");

    const SplitRun run
        = RunSplit({ folders.input, "--out", folders.out / "links" / "link" / "..", "--start", START_TEXT },
            folders.scratch);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_TRUE(fs::exists(folders.out / "target" / "20240601" / "080003.wav"));
    EXPECT_FALSE(fs::exists(folders.out / "links" / "20240601"));
    const std::vector<std::string> printed = Lines(run.standardOutput);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_TRUE(fs::equivalent(printed[0], folders.out / "target" / "20240601" / "080003.wav")) << printed[0];
}

TEST(SplitCommandTest, AReaderOfTheNamesThatGoesAwayCutsNoRecordingShort)
{
    // As in "split ... | head -n 1": the names go into a pipe whose reader
    // leaves before the split has named them all.
    SplitFolders folders;
    Samples samples = QuietInput(At(20));
    AddBurst(samples, At(2), At(2.5));
    AddBurst(samples, At(12), At(12.5));
    WriteSoundFile(folders.input, samples, RATE, 1);
    const fs::path names = folders.scratch / "names";
    ASSERT_EQ(mkfifo(names.c_str(), 0600), 0);
    const int readEnd = open(names.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    ChildOptions options;
    options.environment = { UTC };
    options.standardOutput = names;
    ChildProcess split({ VOSGRAVE_CLI_PATH, "split", folders.input, "--out", folders.out, "--start",
                           START_TEXT, "--high-quality" },
        options);
    close(readEnd);

    const std::optional<int> status = split.Wait(TIME_LIMIT);
    EXPECT_EQ(status, 0);
    const std::vector<std::string> recordings { "20240601/080002.wav", "20240601/080012.wav" };
    ASSERT_EQ(FilesUnder(folders.out), recordings);
    for (const std::string& recording : recordings) {
        SCOPED_TRACE(recording);
        // 1 s before the first loud sample, the burst, 1 s after the last.
        EXPECT_EQ(ReadRecording(folders.out / recording).samples.size(), At(2.5) - 1);
    }
}

// The 44-byte header of a 16-bit mono 44100 Hz WAV whose data chunk claims
// dataBytes.
std::vector<std::uint8_t> WaveHeaderFor(std::uint32_t dataBytes)
{
    std::vector<std::uint8_t> header(44);
    auto tag = [&](std::size_t offset, const char* text) { std::copy_n(text, 4, header.begin() + offset); };
    tag(0, "RIFF");
    PutLe32(&header[4], 36 + dataBytes);
    tag(8, "WAVE");
    tag(12, "fmt ");
    PutLe32(&header[16], 16);
    PutLe16(&header[20], 1);
    PutLe16(&header[22], 1);
    PutLe32(&header[24], 44100);
    PutLe32(&header[28], 88200);
    PutLe16(&header[32], 2);
    PutLe16(&header[34], 16);
    tag(36, "data");
    PutLe32(&header[40], dataBytes);
    return header;
}

bool WriteWhole(int descriptor, const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// The split's standard input, fed these bytes through a pipe as by
// "producer | vosgrave-cli split - ...".
SplitRun RunSplitOnPipe(const std::vector<std::string>& arguments, const std::vector<std::uint8_t>& bytes,
    const fs::path& scratch)
{
    const fs::path pipe = scratch / "stdin";
    EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opened for writing and reading both, so that neither this open nor the
    // child's waits for the other end.
    const int writeEnd = open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(writeEnd, 0);
    ChildOptions options;
    options.environment = { UTC };
    options.standardInput = pipe;
    options.standardOutput = scratch / "out.txt";
    options.standardError = scratch / "err.txt";
    std::vector<std::string> command { VOSGRAVE_CLI_PATH, "split", "-" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess split(command, options);
    std::signal(SIGPIPE, SIG_IGN);
    static_cast<void>(WriteWhole(writeEnd, bytes.data(), bytes.size()));
    close(writeEnd);
    const std::optional<int> status = split.Wait(TIME_LIMIT);
    fs::remove(pipe);
    return { status.value_or(-1), ReadTextFile(options.standardOutput), ReadTextFile(options.standardError) };
}

// A 16-bit mono 44100 Hz WAV of samples whose header declares dataBytes.
std::vector<std::uint8_t> WaveBytes(const Samples& samples, std::uint32_t dataBytes)
{
    std::vector<std::uint8_t> bytes = WaveHeaderFor(dataBytes);
    const std::size_t headerBytes = bytes.size();
    bytes.resize(headerBytes + samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        PutSample(&bytes[headerBytes + 2 * i], samples[i]);
    return bytes;
}

TEST(SplitCommandTest, AStreamIsNamedFromTheMomentTheSplitStarts)
{
    // Programs that stream a WAV mark its length as unknown in their own
    // ways; none of it tells when the stream began. The burst's block ends
    // 3.6 s into the input, which the split hears as it comes.
    const Samples samples = BurstInTheBlockEndingAt3_6();
    const auto trueBytes = static_cast<std::uint32_t>(samples.size() * 2);
    const struct {
        const char* name;
        std::uint32_t declaredBytes;
    } cases[] = {
        { "sox's mark of an unknown length", 0x7ffff000 },
        { "ffmpeg's mark of an unknown length", 0xffffffff },
        { "the stream's true length", trueBytes },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SplitFolders folders;
        const std::time_t before = std::time(nullptr);
        const SplitRun run = RunSplitOnPipe(
            { "--out", folders.out.string() }, WaveBytes(samples, row.declaredBytes), folders.scratch);
        const std::time_t after = std::time(nullptr);
        EXPECT_EQ(run.exitStatus, 0) << run.standardError;
        const std::vector<std::string> made = FilesUnder(folders.out);
        ASSERT_EQ(made.size(), 1u) << run.standardOutput;
        bool namedByThisRun = false;
        for (std::time_t start = before; start <= after; ++start)
            namedByThisRun
                = namedByThisRun || made[0] == DayAndTime(start + 3) || made[0] == DayAndTime(start + 4);
        EXPECT_TRUE(namedByThisRun) << made[0] << " is not 3.6 s after a moment of the split's run";
    }
}

TEST(SplitCommandTest, AnInputCutShortFailsWithItsRecordingsComplete)
{
    // The burst's recording is still open where the input stops: it must be
    // closed whole before the split says that the input was cut short.
    const Samples whole = BurstInTheBlockEndingAt3_6();
    const Samples cut(whole.begin(), whole.begin() + At(4.5));
    const auto declaredBytes = static_cast<std::uint32_t>(whole.size() * 2);
    // A CAF of 12 s (529200 frames) that ends with its header.
    auto cafHeaderOnly = [](const fs::path& scratch) {
        const fs::path caf = scratch / "input.caf";
        WriteSoundFile(caf, QuietInput(At(12)), RATE, 1, SF_FORMAT_CAF | SF_FORMAT_PCM_16);
        std::vector<std::uint8_t> bytes = ReadFileBytes(caf);
        bytes.resize(bytes.size() - static_cast<std::size_t>(At(12)) * 2);
        return bytes;
    };
    struct CutCase {
        const char* name;
        bool piped;
        std::function<std::vector<std::uint8_t>(const fs::path& scratch)> bytes;
        const char* told;
        std::size_t recordingCount;
    };
    const CutCase cases[] = {
        { "a WAV file cut inside its data", false,
            [&](const fs::path&) { return WaveBytes(cut, declaredBytes); }, "198450 of the 441000 frames",
            1 },
        { "the same WAV through a pipe", true, [&](const fs::path&) { return WaveBytes(cut, declaredBytes); },
            "198450 of the 441000 frames", 1 },
        { "a CAF through a pipe that brings no frame", true, cafHeaderOnly, "0 of the 529200 frames", 0 },
    };
    for (const CutCase& row : cases) {
        SCOPED_TRACE(row.name);
        SplitFolders folders;
        const std::vector<std::string> arguments { "--out", folders.out.string(), "--start", START_TEXT };
        SplitRun run;
        if (row.piped) {
            run = RunSplitOnPipe(arguments, row.bytes(folders.scratch), folders.scratch);
        } else {
            const std::vector<std::uint8_t> bytes = row.bytes(folders.scratch);
            std::ofstream(folders.input, std::ios::binary)
                .write(
                    reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            std::vector<std::string> withInput { folders.input.string() };
            withInput.insert(withInput.end(), arguments.begin(), arguments.end());
            run = RunSplit(withInput, folders.scratch);
        }
        EXPECT_EQ(run.exitStatus, 1) << run.standardError;
        EXPECT_NE(run.standardError.find("cut short"), std::string::npos) << run.standardError;
        EXPECT_NE(run.standardError.find(row.told), std::string::npos) << run.standardError;
        const std::vector<std::string> made = FilesUnder(folders.out);
        ASSERT_EQ(made.size(), row.recordingCount);
        for (const std::string& name : made) {
            // 1 s before the first loud sample at 3.45 s to where the input stops.
            const Recording recording = ReadRecording(folders.out / name);
            const Samples processed = Processed(cut);
            const std::vector<Stretch> stretches = PeakStretches(processed, Gate {});
            ASSERT_EQ(stretches.size(), 1u);
            EXPECT_EQ(stretches[0].end, At(4.5));
            const Samples expected = ExpectedFileSamples(processed, stretches[0], false);
            EXPECT_TRUE(recording.samples == expected) << FirstDifference(expected, recording.samples);
        }
    }
}

TEST(SplitCommandTest, StopSignalsCloseTheOpenRecordingAsAWholeFile)
{
    // The input comes through a pipe, so the test knows the split is in the
    // middle of it: loud from the first sample, it has a recording open once
    // it names one, and then the pipe stays open and silent, so the split
    // waits for input when the signal comes. SIGHUP comes when the terminal
    // closes, SIGINT from Ctrl-C, SIGQUIT from Ctrl-\: each stops it as
    // SIGTERM does.
    for (const int stopSignal : { SIGTERM, SIGHUP, SIGINT, SIGQUIT }) {
        SCOPED_TRACE("signal " + std::to_string(stopSignal));
        SplitFolders folders;
        ASSERT_EQ(mkfifo(folders.input.c_str(), 0600), 0);
        ChildOptions options;
        options.environment = { UTC };
        options.standardOutput = folders.scratch / "out.txt";
        options.standardError = folders.scratch / "err.txt";
        ChildProcess split({ VOSGRAVE_CLI_PATH, "split", folders.input, "--out", folders.out, "--start",
                               START_TEXT, "--high-quality" },
            options);

        std::signal(SIGPIPE, SIG_IGN);
        int writeEnd = -1;
        for (const auto deadline = std::chrono::steady_clock::now() + TIME_LIMIT;
             writeEnd < 0 && std::chrono::steady_clock::now() < deadline;) {
            // Opening without waiting fails until the split has opened its end.
            writeEnd = open(folders.input.c_str(), O_WRONLY | O_NONBLOCK);
            if (writeEnd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(writeEnd, 0) << "the split never opened its input";
        fcntl(writeEnd, F_SETFL, 0);

        Samples samples = QuietInput(At(60));
        AddBurst(samples, 0, At(60));
        const std::vector<std::uint8_t> bytes
            = WaveBytes(samples, static_cast<std::uint32_t>(samples.size() * 2));
        const std::size_t beforeSignal = WaveHeaderFor(0).size() + static_cast<std::size_t>(At(3)) * 2;
        ASSERT_TRUE(WriteWhole(writeEnd, bytes.data(), beforeSignal));

        const fs::path recording = folders.out / "20240601/080000.wav";
        for (const auto deadline = std::chrono::steady_clock::now() + TIME_LIMIT;
             ReadTextFile(options.standardOutput).empty() && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(ReadTextFile(options.standardOutput), recording.string() + "\n");

        split.Signal(stopSignal);
        const std::optional<int> status = split.Wait(TIME_LIMIT);
        if (!status)
            split.Stop();
        close(writeEnd);

        ASSERT_EQ(status, 128 + stopSignal)
            << "a split waiting on a silent pipe: " << ReadTextFile(options.standardError);
        // Its header declares a minute: the stop is no input cut short.
        EXPECT_EQ(ReadTextFile(options.standardError),
            "vosgrave-cli split: stopped by signal " + std::to_string(stopSignal) + "\n");
        // Whole blocks from the first one on, after a second of never-filled
        // history, and nowhere near the whole input.
        const Recording made = ReadRecording(recording);
        const Samples processed = Processed(samples);
        const std::int64_t blocks = (static_cast<std::int64_t>(made.samples.size()) - RATE) / BLOCK_SAMPLES;
        ASSERT_GE(blocks, 1);
        EXPECT_LT(blocks * BLOCK_SAMPLES, At(30));
        const Samples expected = ExpectedFileSamples(processed, { -RATE, blocks * BLOCK_SAMPLES, 0 }, true);
        EXPECT_TRUE(made.samples == expected) << FirstDifference(expected, made.samples);
    }
}

// Writes the file's pages out and drops them from the page cache, as for an
// archive read for the first time.
void DropFromPageCache(const fs::path& file)
{
    const int descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0) << file;
    EXPECT_EQ(fsync(descriptor), 0);
    EXPECT_EQ(posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED), 0);
    close(descriptor);
}

// A regular file that is not in the page cache is read past it, in aligned
// windows of a mebibyte, with its last partial block read through the cache
// (one in the cache is read from there): the library
// must get every byte as a pipe's reader gives it, whether the file ends
// inside a window, on a block boundary, or is converted. Bursts straddle the
// windows' edges, where a misplaced byte would show in a recording.
TEST(SplitCommandTest, AFileReadPastThePageCacheMakesTheRecordingsOfItsBytesThroughAPipe)
{
    constexpr std::int64_t WINDOW_BYTES = std::int64_t { 1 } << 20;
    constexpr std::int64_t WINDOW_SAMPLES = WINDOW_BYTES / 2;
    auto bursts = [](std::int64_t sampleCount) {
        Samples samples = QuietInput(sampleCount);
        for (std::int64_t edge = WINDOW_SAMPLES; edge + At(0.2) < sampleCount; edge += WINDOW_SAMPLES)
            AddBurst(samples, edge - At(0.1), edge + At(0.1));
        AddBurst(samples, At(2), At(2.5));
        return samples;
    };
    auto monoWave = [&bursts](std::int64_t fileBytes) {
        const Samples samples = bursts((fileBytes - 44) / 2);
        return WaveBytes(samples, static_cast<std::uint32_t>(samples.size() * 2));
    };
    const struct {
        const char* name;
        std::function<std::vector<std::uint8_t>(const fs::path& scratch)> bytes;
    } cases[] = {
        { "three windows and a tail of 7 bytes",
            [&](const fs::path&) { return monoWave(3 * WINDOW_BYTES + 7); } },
        { "three windows exactly", [&](const fs::path&) { return monoWave(3 * WINDOW_BYTES); } },
        { "converted: stereo float at 48 kHz",
            [&](const fs::path& scratch) {
                // A tone the rate conversion keeps, over the edges of the
                // first two windows (131072 frames of 8 bytes each).
                Samples channel = QuietInput(48000 * 20 + 3);
                AddSine(channel, 96000, 144000, 1000, 30000, 48000);
                AddSine(channel, 250000, 280000, 1000, 30000, 48000);
                AddSine(channel, 480000, 530000, 1000, 30000, 48000);
                WriteSoundFile(scratch / "stereo.wav", Interleaved(channel, channel), 48000, 2,
                    SF_FORMAT_WAV | SF_FORMAT_FLOAT);
                return ReadFileBytes(scratch / "stereo.wav");
            } },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SplitFolders fromFile;
        SplitFolders fromPipe;
        const std::vector<std::uint8_t> bytes = row.bytes(fromFile.scratch);
        std::ofstream(fromFile.input, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        DropFromPageCache(fromFile.input);
        const std::vector<std::string> options { "--start", START_TEXT, "--events" };
        std::vector<std::string> fileArguments { fromFile.input.string(), "--out", fromFile.out.string() };
        fileArguments.insert(fileArguments.end(), options.begin(), options.end());
        std::vector<std::string> pipeArguments { "--out", fromPipe.out.string() };
        pipeArguments.insert(pipeArguments.end(), options.begin(), options.end());
        const SplitRun file = RunSplit(fileArguments, fromFile.scratch);
        const SplitRun pipe = RunSplitOnPipe(pipeArguments, bytes, fromPipe.scratch);
        ASSERT_EQ(file.exitStatus, 0) << file.standardError;
        ASSERT_EQ(pipe.exitStatus, 0) << pipe.standardError;

        const std::vector<std::string> names = FilesUnder(fromFile.out);
        ASSERT_EQ(names, FilesUnder(fromPipe.out));
        EXPECT_GE(names.size(), 3u);
        for (const std::string& name : names)
            EXPECT_TRUE(ReadFileBytes(fromFile.out / name) == ReadFileBytes(fromPipe.out / name)) << name;
        std::string fileLines = file.standardOutput;
        for (std::size_t at; (at = fileLines.find(fromFile.out.string())) != std::string::npos;)
            fileLines.replace(at, fromFile.out.string().size(), fromPipe.out.string());
        EXPECT_EQ(fileLines, pipe.standardOutput);
    }
}

// --- several inputs, each split by a split of its own -----------------------

// Inputs whose recordings are told apart by name: each ends at its own hour.
struct SeveralInputs {
    TemporaryDirectory root;
    std::vector<fs::path> inputs;

    explicit SeveralInputs(std::size_t count)
    {
        for (std::size_t index = 0; index < count; ++index) {
            Samples samples = QuietInput(At(12));
            AddBurst(samples, At(2.0 + static_cast<double>(index)), At(2.5 + static_cast<double>(index)));
            AddBurst(samples, At(8), At(8.2 + 0.3 * static_cast<double>(index)));
            const fs::path input = root.path() / ("input" + std::to_string(index) + ".wav");
            WriteSoundFile(input, samples, RATE, 1);
            fs::last_write_time(input, fs::file_time_type::clock::now() - std::chrono::hours(index + 1));
            inputs.push_back(input);
        }
    }
};

// Each line of text that names a file under folder, with folder's path replaced by "OUT".
std::vector<std::string> LinesUnder(const std::string& text, const fs::path& folder)
{
    std::vector<std::string> lines;
    for (std::string line : Lines(text))
        if (line.rfind(folder.string(), 0) == 0)
            lines.push_back("OUT" + line.substr(folder.string().size()));
    return lines;
}

// Several inputs give exactly the files and the lines of their single splits:
// each input's lines in their order, whole, whether the inputs run side by
// side or one after another.
TEST(SplitCommandTest, SeveralInputsMakeTheRecordingsAndLinesOfTheirSingleSplits)
{
    const SeveralInputs given(4);
    SplitFolders singles;
    std::vector<std::vector<std::string>> singleLines;
    for (const fs::path& input : given.inputs) {
        const SplitRun run
            = RunSplit({ input.string(), "--out", singles.out.string(), "--events" }, singles.scratch);
        ASSERT_EQ(run.exitStatus, 0) << run.standardError;
        singleLines.push_back(LinesUnder(run.standardOutput, singles.out));
        ASSERT_EQ(singleLines.back().size(), 2u) << run.standardOutput;
    }
    const std::vector<std::string> expectedFiles = FilesUnder(singles.out);

    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        { "side by side, as many as the processors", {} },
        { "one after another", { "--jobs", "1" } },
        { "two at a time", { "--jobs=2" } },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SplitFolders several;
        std::vector<std::string> arguments { "--out", several.out.string(), "--events" };
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        for (const fs::path& input : given.inputs)
            arguments.push_back(input.string());
        const SplitRun run = RunSplit(arguments, several.scratch);
        ASSERT_EQ(run.exitStatus, 0) << run.standardError;
        EXPECT_EQ(run.standardError, "");
        ASSERT_EQ(FilesUnder(several.out), expectedFiles);
        for (const std::string& name : expectedFiles)
            EXPECT_TRUE(ReadFileBytes(several.out / name) == ReadFileBytes(singles.out / name)) << name;
        const std::vector<std::string> lines = LinesUnder(run.standardOutput, several.out);
        EXPECT_EQ(lines.size(), Lines(run.standardOutput).size()) << run.standardOutput;
        for (const std::vector<std::string>& single : singleLines) {
            std::vector<std::string> ofThisInput;
            std::copy_if(
                lines.begin(), lines.end(), std::back_inserter(ofThisInput), [&single](const auto& line) {
                    return std::find(single.begin(), single.end(), line) != single.end();
                });
            EXPECT_EQ(ofThisInput, single);
        }
    }
}

// A failed input stops none of the others, and fails the run; two inputs whose
// recordings take the same name both keep theirs.
TEST(SplitCommandTest, AFailedInputAmongSeveralFailsTheRunAndTheOthersComplete)
{
    const SeveralInputs given(1);
    SplitFolders single;
    ASSERT_EQ(
        RunSplit({ given.inputs[0].string(), "--out", single.out.string() }, single.scratch).exitStatus, 0);
    const std::vector<std::string> singleFiles = FilesUnder(single.out);
    ASSERT_EQ(singleFiles.size(), 2u);

    SplitFolders several;
    const fs::path notAudio = several.root.path() / "notes.wav";
    std::ofstream(notAudio) << "not audio\n";
    const fs::path copy = several.root.path() / "copy.wav";
    fs::copy_file(given.inputs[0], copy);
    fs::last_write_time(copy, fs::last_write_time(given.inputs[0]));
    const SplitRun run
        = RunSplit({ "--out", several.out.string(), given.inputs[0].string(), notAudio.string(),
                       copy.string(), (several.root.path() / "missing.wav").string() },
            several.scratch);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.standardError.find("vosgrave-cli split: " + notAudio.string() + ": "), std::string::npos)
        << run.standardError;
    EXPECT_NE(run.standardError.find("missing.wav: "), std::string::npos) << run.standardError;
    // The copy's recordings start in the same seconds: they take the next free names.
    const std::vector<std::string> made = FilesUnder(several.out);
    ASSERT_EQ(made.size(), 4u) << run.standardOutput;
    EXPECT_EQ(Lines(run.standardOutput).size(), 4u) << run.standardOutput;
    for (const std::string& name : made) {
        const std::string original
            = fs::path(name).parent_path() / (fs::path(name).stem().string().substr(0, 6) + ".wav");
        EXPECT_TRUE(ReadFileBytes(several.out / name) == ReadFileBytes(single.out / original)) << name;
    }
}

TEST(SplitCommandTest, SeveralInputsRefuseWhatTimesOrReadsOneInputOnly)
{
    const SeveralInputs given(2);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* told;
    } cases[] = {
        { "--start", { "--start", START_TEXT }, "--start: times one INPUT only" },
        { "standard input among them", { "-" }, "'-': standard input is split alone" },
        { "no job at a time", { "--jobs", "0" }, "--jobs: '0' is not a number" },
        { "jobs not a number", { "--jobs", "2x" }, "--jobs: '2x' is not a number" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SplitFolders folders;
        std::vector<std::string> arguments { "--out", folders.out.string(), given.inputs[0].string(),
            given.inputs[1].string() };
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const SplitRun run = RunSplit(arguments, folders.scratch);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.standardError.find(row.told), std::string::npos) << run.standardError;
        EXPECT_TRUE(FilesUnder(folders.out).empty());
    }
}

// A request to stop reaches every split running: each closes its open
// recording complete. The inputs are FIFOs that stay silent after a second of
// sound, so the recordings are open when the request comes.
TEST(SplitCommandTest, AStopRequestClosesTheOpenRecordingOfEverySplit)
{
    for (const int stopSignal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(strsignal(stopSignal));
        SplitFolders folders;
        std::vector<std::string> command { VOSGRAVE_CLI_PATH, "split", "--out", folders.out.string() };
        std::vector<int> writeEnds;
        Samples samples = QuietInput(At(2));
        AddBurst(samples, At(1), At(2));
        const std::vector<std::uint8_t> bytes = WaveBytes(samples, static_cast<std::uint32_t>(At(60) * 2));
        for (int index = 0; index < 3; ++index) {
            const fs::path fifo = folders.root.path() / ("live" + std::to_string(index) + ".wav");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            writeEnds.push_back(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_GE(writeEnds.back(), 0);
            command.push_back(fifo.string());
        }
        ChildOptions options;
        options.environment = { UTC };
        options.standardOutput = folders.scratch / "out.txt";
        options.standardError = folders.scratch / "err.txt";
        ChildProcess split(command, options);
        // More than a pipe holds: written once the splits read.
        for (const int writeEnd : writeEnds)
            ASSERT_TRUE(WriteWhole(writeEnd, bytes.data(), bytes.size()));
        for (const auto deadline = std::chrono::steady_clock::now() + TIME_LIMIT;
             Lines(ReadTextFile(options.standardOutput)).size() < 3
             && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(Lines(ReadTextFile(options.standardOutput)).size(), 3u);

        split.Signal(stopSignal);
        const std::optional<int> status = split.Wait(TIME_LIMIT);
        if (!status)
            split.Stop();
        for (const int writeEnd : writeEnds)
            close(writeEnd);
        ASSERT_EQ(status, 128 + stopSignal) << ReadTextFile(options.standardError);
        EXPECT_NE(ReadTextFile(options.standardError).find("stopped by signal " + std::to_string(stopSignal)),
            std::string::npos);
        const std::vector<std::string> made = FilesUnder(folders.out);
        ASSERT_EQ(made.size(), 3u);
        for (const std::string& name : made) {
            // Header sizes that match the file: closed, not cut off.
            const Recording recording = ReadRecording(folders.out / name);
            EXPECT_GE(recording.samples.size(), recording.rateHz) << name;
        }
    }
}

}
