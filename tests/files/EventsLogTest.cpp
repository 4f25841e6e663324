#include "files/EventsLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>

#include "capture/CaptureDevice.h"
#include "core/LittleEndian.h"
#include "core/RecorderState.h"
#include "files/RecordingFiles.h"
#include "files/WaveWriter.h"
#include "platform/FailureReason.h"
#include "platform/LogFile.h"
#include "platform/NotificationQueue.h"
#include "platform/scripted/ScriptedWaveInput.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t HOUR_SECONDS = 3600;
// 2027-01-02 06:30:00 at UTC+01:00.
constexpr LocalTime MORNING { 2027, 1, 2, 6, 30, 0, HOUR_SECONDS };
constexpr std::uint32_t HIGH_QUALITY_BYTES_PER_SECOND = 88200;

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

TEST(EventsLogTest, ALineTellsStartLengthPeakNameAndFormat)
{
    struct Case {
        const char* name;
        LocalTime start;
        std::uint32_t dataBytes;
        std::uint32_t bytesPerSecond;
        std::uint32_t peakMagnitude;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        { "an hour east, half scale", MORNING, 544'425, 44'100, 16'384, "/rec/20270102/063000.wav",
            "2027-01-02T06:30:00+01:00,12.345,-6.0,063000.wav,wav\n" },
        { "west with minutes, full scale of the negative side",
            { 2026, 12, 31, 23, 59, 59, -(3 * 3600 + 30 * 60) }, 88'200, 88'200, 32'768,
            "/rec/20261231/235959_2.wav", "2026-12-31T23:59:59-03:30,1.000,0.0,235959_2.wav,wav\n" },
        { "at UTC, the smallest peak", { 2027, 7, 1, 0, 0, 1, 0 }, 2, 44'100, 1, "070001.wav",
            "2027-07-01T00:00:01+00:00,0.000,-90.3,070001.wav,wav\n" },
        { "silence has no peak to tell", { 2027, 1, 2, 12, 0, 0, 19'800 }, 441'000, 44'100, 0,
            "/rec/20270102/120000.wav", "2027-01-02T12:00:00+05:30,10.000,,120000.wav,wav\n" },
    };
    for (const Case& c : cases) {
        const ClosedRecordingFile file { c.path, c.start, c.dataBytes, c.bytesPerSecond, c.peakMagnitude };
        EXPECT_EQ(EventsLogLine(file), c.expected) << c.name;
    }
}

// The offset is how far the local time named is from UTC at that moment, in
// winter and in summer (the test runs at UTC-03:30 with daylight saving time).
TEST(EventsLogTest, TheStartsOffsetFromUtcIsThatOfItsLocalTime)
{
    using namespace std::chrono;
    for (const std::time_t moment : { std::time_t { 1'798'871'400 }, std::time_t { 1'814'443'200 } }) {
        const LocalTime local = LocalTimeAt(moment);
        const sys_days day { year { local.year } / month { local.month } / local.day };
        const auto localSeconds = duration_cast<seconds>(day.time_since_epoch()).count() + local.hour * 3600
            + local.minute * 60 + local.second;
        EXPECT_EQ(local.utcOffsetSeconds, localSeconds - moment) << moment;
    }
}

// The magnitude of every sample that reached the file counts, the largest of
// either sign, one whose two bytes came in two writes too.
TEST(EventsLogTest, ThePeakCoversEverySampleWrittenWhereverItsBytesFall)
{
    struct Case {
        const char* name;
        std::size_t peakSample;
        std::int16_t peakValue;
        std::vector<std::uint32_t> writeBytes; // the data in writes of these sizes
        std::uint32_t expected;
    };
    constexpr std::size_t SAMPLES = 64;
    const Case cases[] = {
        { "negative full scale in the middle", 20, -32768, { 128 }, 32768 },
        { "the last sample", SAMPLES - 1, 30000, { 128 }, 30000 },
        { "split between two writes", 7, -31000, { 15, 113 }, 31000 },
        { "split, in one-byte writes", 3, 29000, std::vector<std::uint32_t>(128, 1), 29000 },
        { "below the ramp: the ramp's end", 0, 10, { 128 }, SAMPLES },
    };
    for (const Case& c : cases) {
        TemporaryDirectory temp;
        LoadDefaults();
        ResetWriter();
        SetWaveFileSyncing(false);
        Bytes samples = RampSamples(SAMPLES);
        PutLe16(&samples[2 * c.peakSample], static_cast<std::uint16_t>(c.peakValue));
        ASSERT_EQ(CreateWaveFile(Utf8Path(temp.path() / "peak.wav")), WAVE_FILE_OK) << c.name;
        std::uint32_t offset = 0;
        for (const std::uint32_t count : c.writeBytes) {
            ASSERT_TRUE(WriteWaveData(samples.data() + offset, count)) << c.name;
            offset += count;
        }
        EXPECT_EQ(WavePeakMagnitude(), c.expected) << c.name;
        EXPECT_EQ(CloseWaveFile(), 0u) << c.name;
        EXPECT_EQ(WavePeakMagnitude(), 0u) << c.name << ": a closed file has no peak";
        SetWaveFileSyncing(true);
    }
}

// Two programs appending to one log while a third reads it: every line read
// back is one of theirs, whole, however their writes met.
TEST(EventsLogTest, AppendedLinesStayWholeForAReaderAndBetweenWriters)
{
    TemporaryDirectory temp;
    const std::string path = Utf8Path(temp.path() / "events.csv");
    constexpr int LINES_PER_WRITER = 2000;
    const std::regex wholeLine("header|writer [ab] line [0-9]+ x{40}");
    std::atomic<bool> writing { true };
    std::atomic<int> failures { 0 };
    std::string brokenLine;
    const auto write = [&](char writer) {
        for (int line = 0; line < LINES_PER_WRITER; ++line) {
            const std::string text = std::string("writer ") + writer + " line " + std::to_string(line) + " "
                + std::string(40, 'x') + "\n";
            if (AppendLineToFile(path, "header\n", text) != 0)
                ++failures;
        }
    };
    std::thread reader([&] {
        while (writing) {
            const std::string text = ReadText(path);
            const std::vector<std::string> lines = LinesOf(text.substr(0, text.rfind('\n') + 1));
            for (const std::string& line : lines) {
                if (!std::regex_match(line, wholeLine) && brokenLine.empty())
                    brokenLine = line;
            }
        }
    });
    std::thread first(write, 'a');
    std::thread second(write, 'b');
    first.join();
    second.join();
    writing = false;
    reader.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(brokenLine, "") << "a reader saw a line cut or mixed";
    const std::vector<std::string> lines = LinesOf(ReadText(path));
    ASSERT_EQ(lines.size(), 1u + 2 * LINES_PER_WRITER);
    EXPECT_EQ(lines.front(), "header") << "only the maker of the file writes the header";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "header"), 1);
    EXPECT_TRUE(std::all_of(lines.begin(), lines.end(),
        [&](const std::string& line) { return std::regex_match(line, wholeLine); }));
}

class RecordingEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadDefaults();
        recorder.settings.baseFolder = Utf8Path(temp.path());
        recorder.settings.highQuality = 1;
        UseWaveInput(&input);
        SetCaptureFormat(1, 44100, 16);
        ASSERT_TRUE(OpenCaptureDevice(WAVE_MAPPER, &queue));
        SetClosedFileListener([this](const std::string& path) { closedPaths.push_back(path); });
        fs::create_directory(dayFolder);
    }
    void TearDown() override
    {
        SetClosedFileListener(nullptr);
        static_cast<void>(CloseWaveFile());
        ResetCapture();
        static_cast<void>(CloseCaptureDevice());
        UseWaveInput(nullptr);
    }

    // One recording of samples at the clock's time; its path.
    std::string Record(const Bytes& samples)
    {
        EXPECT_TRUE(StartRecording()) << ::testing::PrintToString(sink.texts());
        EXPECT_TRUE(WriteSamples(samples.data(), static_cast<std::int32_t>(samples.size())));
        EXPECT_EQ(CloseRecordingFile(), 0u);
        return LatestRecordingPath();
    }

    // The recording file at path, its header's sizes checked: the file is complete.
    void ExpectComplete(const std::string& path, const Bytes& samples) const
    {
        const Bytes file = ReadFileBytes(fs::u8path(path));
        ASSERT_EQ(file.size(), WAVE_HEADER_BYTES + samples.size()) << path;
        EXPECT_EQ(GetLe32(&file[42]), samples.size()) << path;
        EXPECT_EQ(GetLe32(&file[4]), WAVE_HEADER_BYTES - 8 + samples.size()) << path;
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), file.begin() + WAVE_HEADER_BYTES)) << path;
    }

    TemporaryDirectory temp;
    fs::path dayFolder = temp.path() / "20270102";
    fs::path logPath = dayFolder / "events.csv";
    RecordingMessageSink sink;
    FixedLocalClock clock { MORNING };
    ScriptedWaveInput input;
    NotificationQueue queue;
    std::vector<std::string> closedPaths;
};

// Lines already in the log stay as they were, and each closed file adds its
// own, told to the listener after it is in.
TEST_F(RecordingEventsTest, EachClosedFileIsAppendedAfterTheLinesAlreadyThere)
{
    const std::string earlier
        = std::string(EVENTS_LOG_HEADER) + "2027-01-02T01:00:00+01:00,1.000,-1.0,010000.wav,wav\n";
    std::ofstream(logPath, std::ios::binary) << earlier;

    Bytes loud = RampSamples(44'100, 100, 0);
    PutLe16(&loud[2 * 1000], static_cast<std::uint16_t>(-16384));
    const std::string first = Record(loud);
    clock.time.second = 7;
    const std::string second = Record(RampSamples(22'050 + 1, 0, 0));

    EXPECT_EQ(ReadText(logPath),
        earlier
            + "2027-01-02T06:30:00+01:00,1.000,-6.0,063000.wav,wav\n"
              "2027-01-02T06:30:07+01:00,0.500,,063007.wav,wav\n");
    EXPECT_EQ(closedPaths, (std::vector<std::string> { first, second }));
    EXPECT_TRUE(sink.shown.empty()) << ::testing::PrintToString(sink.texts());
}

// A recording that outgrows a file is told file by file, each by its own
// start, length and peak, in the folder of each file's own date.
TEST_F(RecordingEventsTest, EveryFileOfARecordingPastTheSizeLimitHasItsLine)
{
    SetMaximumWaveDataBytes(4 * HIGH_QUALITY_BYTES_PER_SECOND);
    Bytes block = RampSamples(3 * 44'100, 7, 0);
    ASSERT_TRUE(StartRecording());
    PutLe16(&block[2 * 5], 20000);
    ASSERT_TRUE(WriteSamples(block.data(), static_cast<std::int32_t>(block.size())));
    clock.time = { 2027, 1, 3, 0, 0, 2, HOUR_SECONDS };
    PutLe16(&block[2 * 5], 0);
    ASSERT_TRUE(WriteSamples(block.data(), static_cast<std::int32_t>(block.size())));
    ASSERT_EQ(CloseRecordingFile(), 0u);
    SetMaximumWaveDataBytes(MAX_WAVE_DATA_BYTES);

    EXPECT_EQ(ReadText(logPath),
        std::string(EVENTS_LOG_HEADER) + "2027-01-02T06:30:00+01:00,3.000,-4.3,063000.wav,wav\n");
    EXPECT_EQ(ReadText(temp.path() / "20270103" / "events.csv"),
        std::string(EVENTS_LOG_HEADER) + "2027-01-03T00:00:02+01:00,3.000,-73.4,000002.wav,wav\n");
    ASSERT_EQ(closedPaths.size(), 2u);
    EXPECT_EQ(closedPaths[1], LatestRecordingPath());
}

// A base folder of the longest the Setup dialog takes, 240 bytes: the events
// log and the day's page beside a recording lie past MAX_PATH, which Windows
// without long paths refuses in their plain form.
TEST_F(RecordingEventsTest, ABaseFolderOfTheLongestTakesItsLogAndPages)
{
    const std::string plainBase = Utf8Path(temp.path());
    const fs::path base = temp.path() / std::string(240 - plainBase.size() - 1, 'b');
    ASSERT_EQ(Utf8Path(base).size(), 240u);
    fs::create_directories(base / "20270102");
    recorder.settings.baseFolder = Utf8Path(base);
    Record(RampSamples(4410));

    EXPECT_EQ(ReadText(base / "20270102" / "events.csv"),
        std::string(EVENTS_LOG_HEADER) + "2027-01-02T06:30:00+01:00,0.100,-17.4,063000.wav,wav\n");
    EXPECT_NE(ReadText(base / "20270102" / "index.html").find("063000.wav"), std::string::npos);
    EXPECT_NE(ReadText(base / "index.html").find("20270102/index.html"), std::string::npos);
    EXPECT_TRUE(sink.shown.empty()) << ::testing::PrintToString(sink.texts());
}

// A log that cannot be written (a folder holds its name) is said once, with
// what failed; the recordings are complete and told all the same, and once the
// log can be written again it gets its header and the next line.
TEST_F(RecordingEventsTest, ALogThatCannotBeWrittenIsToldOnceAndFailsNoRecording)
{
    fs::create_directory(logPath);
    const Bytes samples = RampSamples(4410);
    const std::string first = Record(samples);
    clock.time.second = 1;
    const std::string second = Record(samples);

    ASSERT_EQ(sink.texts(), std::vector<std::string> { "WARNING : Events Log Write." });
    EXPECT_EQ(sink.shown.front().icon, MessageIcon::Warning);
    ExpectComplete(first, samples);
    ExpectComplete(second, samples);
    EXPECT_EQ(closedPaths, (std::vector<std::string> { first, second }));

    fs::remove(logPath);
    clock.time.second = 2;
    Record(samples);
    EXPECT_EQ(LinesOf(ReadText(logPath)),
        (std::vector<std::string> { "start,length_s,peak_dbfs,file,format",
            "2027-01-02T06:30:02+01:00,0.100,-17.4,063002.wav,wav" }));
    EXPECT_EQ(sink.shown.size(), 1u);
}

}
