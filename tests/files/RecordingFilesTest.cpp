#include "files/RecordingFiles.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

#include "capture/CaptureDevice.h"
#include "core/LittleEndian.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "files/WaveWriter.h"
#include "platform/FailureReason.h"
#include "platform/FileSystem.h"
#include "platform/NotificationQueue.h"
#include "platform/scripted/ScriptedWaveInput.h"
#include "tests/files/FileTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// With the fixture's clock at this moment a recording lands in 20040307/093005.wav.
constexpr LocalTime MORNING { 2004, 3, 7, 9, 30, 5 };

// Answers the readings in turn, then keeps the last: a start that read the
// clock twice would name its folder and its file from different moments.
class SteppingLocalClock final : public LocalClock {
public:
    explicit SteppingLocalClock(std::vector<LocalTime> readings)
        : readings(std::move(readings))
    {
        InstallLocalClock(this);
    }
    // Leaves no clock installed rather than the one before, so a test that goes on with the
    // fixture's clock has to install it again.
    ~SteppingLocalClock() override { InstallLocalClock(nullptr); }
    // The index stops at the last reading however often the clock is asked. There must be at least
    // one reading: with none, size() - 1 would wrap around and nothing would hold the index back.
    LocalTime Now() override { return readings[std::min(next++, readings.size() - 1)]; }

private:
    std::vector<LocalTime> readings;
    std::size_t next = 0;
};

// secondsOfDay past 23:59:59 run on into the next day (within the month).
LocalTime AtSecondOfDay(LocalTime date, std::uint32_t secondsOfDay)
{
    // The days are taken off before the remainder replaces secondsOfDay. 86400 seconds on 7 March
    // become 0:00:00 on 8 March.
    date.day = static_cast<std::uint16_t>(date.day + secondsOfDay / 86400);
    secondsOfDay %= 86400;
    date.hour = static_cast<std::uint16_t>(secondsOfDay / 3600);
    date.minute = static_cast<std::uint16_t>(secondsOfDay / 60 % 60);
    date.second = static_cast<std::uint16_t>(secondsOfDay % 60);
    return date;
}

// The civil time in Kolkata (5 h 30 min ahead of UTC all year, no daylight
// saving) at a moment of the system clock.
LocalTime KolkataTime(std::chrono::system_clock::time_point moment)
{
    using namespace std::chrono;
    // Adding the offset first lets the ordinary calendar split give Kolkata's date as well as its
    // time: 20:00 UTC becomes 01:30 on the next day.
    const auto local = floor<seconds>(moment) + hours(5) + minutes(30);
    const auto day = floor<days>(local);
    const year_month_day date(day);
    const hh_mm_ss time(local - day);
    return { static_cast<std::uint16_t>(static_cast<int>(date.year())),
        static_cast<std::uint16_t>(static_cast<unsigned>(date.month())),
        static_cast<std::uint16_t>(static_cast<unsigned>(date.day())),
        static_cast<std::uint16_t>(time.hours().count()), static_cast<std::uint16_t>(time.minutes().count()),
        static_cast<std::uint16_t>(time.seconds().count()) };
}

std::string DayFolderName(const LocalTime& time)
{
    char name[16];
    std::snprintf(name, sizeof name, "%04u%02u%02u", time.year, time.month, time.day);
    return name;
}

std::uint32_t RateOf(const Bytes& file)
{
    // The sample rate lies at byte 24 of a RIFF WAVE header whose format record comes first.
    return GetLe32(&file[24]);
}

std::uint32_t DataSizeOf(const Bytes& file)
{
    // The format record is 18 bytes long here, so the data chunk's size follows 12 + 8 + 18 + 4
    // bytes, at 42 rather than the 40 of a 16-byte record. The file must hold at least the whole
    // header.
    return GetLe32(&file[42]);
}

Bytes DataOf(const Bytes& file)
{
    return Bytes(file.begin() + WAVE_HEADER_BYTES, file.end());
}

// The samples of input at indices first, first + 2, ... up to last.
Bytes EverySecondSample(const Bytes& input, std::size_t first, std::optional<std::size_t> last)
{
    Bytes kept;
    // Without a last index the result is empty. Indices count samples of two bytes: first 0 and
    // last 2 keep bytes 0 to 1 and 4 to 5. last must lie within input, as nothing here checks it.
    for (std::size_t index = first; last && index <= *last; index += 2)
        kept.insert(kept.end(), input.begin() + 2 * index, input.begin() + 2 * index + 2);
    return kept;
}

void WriteRawFile(const std::filesystem::path& path, const Bytes& contents)
{
    // Binary mode keeps Windows from widening newline bytes, which would change the contents
    // compared later. Empty contents still create the file.
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
}

class RecordingFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadDefaults();
        recorder.settings.baseFolder = temp.path().string();
        // The scripted input has to be in place before the device is opened, since opening goes
        // through it.
        UseWaveInput(&input);
        SetCaptureFormat(1, 44100, 16);
        ASSERT_TRUE(OpenCaptureDevice(WAVE_MAPPER, &queue));
        // Counted once the device is open, so that whatever the device holds is part of the
        // baseline. TearDown compares before it closes the device for the same reason.
        descriptorsAtStart = OpenHandleCount();
    }
    void TearDown() override
    {
        // A test that stopped half-way may still have a file open, and others have closed theirs
        // already, so the result says nothing here.
        static_cast<void>(CloseWaveFile());
        EXPECT_EQ(OpenHandleCount(), descriptorsAtStart) << "a file was left open";
        ResetCapture();
        static_cast<void>(CloseCaptureDevice());
        // The scripted input is withdrawn last, after the device that was opened on it has been
        // closed.
        UseWaveInput(nullptr);
    }

    void CloseDevice()
    {
        ResetCapture();
        ASSERT_TRUE(CloseCaptureDevice());
    }

    // Every file and folder under the temporary directory, relative to it.
    std::vector<std::string> Contents() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path()))
            found.push_back(GenericUtf8Path(entry.path().lexically_relative(temp.path())));
        // Directory iteration has no fixed order. Sorted, a folder comes just before its own
        // files, as its name is the beginning of theirs.
        std::sort(found.begin(), found.end());
        return found;
    }

    // The recorder works inside its day folder, and Windows removes no
    // process's current folder: step out of it first.
    void RemoveDayFolder() const
    {
        std::filesystem::current_path(temp.path());
        // Removing a folder that does not exist is no error, so this may run before the first
        // recording. It covers the one date of MORNING.
        std::filesystem::remove_all(temp.path() / "20040307");
    }

    Bytes Read(const std::string& relativePath) const { return ReadFileBytes(temp.path() / relativePath); }

    // A failed assertion leaves this helper but not the test that called it, which runs on with
    // the failure recorded. The messages shown so far are printed to tell why the start was
    // refused.
    void StartOrFail() { ASSERT_TRUE(StartRecording()) << ::testing::PrintToString(sink.texts()); }

    void CloseOrFail() { ASSERT_EQ(CloseWaveFile(), 0u); }

    TemporaryDirectory temp;
    RecordingMessageSink sink;
    FixedLocalClock clock { MORNING };
    ScriptedWaveInput input;
    NotificationQueue queue;
    std::size_t descriptorsAtStart = 0;
};

TEST_F(RecordingFilesTest, WithoutAnOpenDeviceNothingIsMadeAndNothingShown)
{
    // The refusal must come before the start touches the file system: no folder, no message and no
    // change of the current folder.
    CloseDevice();
    const auto currentBefore = std::filesystem::current_path();
    EXPECT_FALSE(StartRecording());
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_TRUE(Contents().empty());
    EXPECT_EQ(std::filesystem::current_path(), currentBefore);
}

TEST_F(RecordingFilesTest, FolderAndNameComeFromOneReadingOfTheLocalTime)
{
    struct Case {
        const char* name;
        std::vector<LocalTime> readings;
        const char* path;
    };
    const std::vector<Case> cases = {
        { "leading zeros", { { 2005, 1, 1, 0, 0, 7 } }, "20050101/000007.wav" },
        { "morning", { MORNING }, "20040307/093005.wav" },
        { "the clock moves on between readings", { { 1999, 12, 31, 23, 59, 59 }, { 2000, 1, 1, 0, 0, 0 } },
            "19991231/235959.wav" },
    };
    // Each row's clock replaces the one installed before it. In the last row a second reading
    // would give the folder 20000101 or the file 000000.wav, and the path would not match.
    for (const Case& row : cases) {
        SteppingLocalClock stepping(row.readings);
        StartOrFail();
        CloseOrFail();
        EXPECT_TRUE(std::filesystem::is_regular_file(temp.path() / row.path)) << row.name;
        // A successful start leaves the process inside the day folder.
        EXPECT_EQ(std::filesystem::current_path(), (temp.path() / row.path).parent_path()) << row.name;
        // Removes the file and not its folder, which is still the current one and could not be
        // removed on Windows.
        std::filesystem::remove_all(temp.path() / row.path);
    }
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(RecordingFilesTest, EachStartResetsTheFormatAndThePhase)
{
    struct Case {
        const char* name;
        std::int32_t highQuality;
        std::uint32_t rate;
        std::uint32_t dataSize; // of four ramp samples
    };
    const Bytes ramp = RampSamples(4, 100, 7);
    for (const Case& row :
        { Case { "standard quality", 0, 22050, 4 }, Case { "high quality", 1, 44100, 8 } }) {
        recorder.settings.highQuality = row.highQuality;
        decimationPhase = 1; // left over from a recording that ended on an odd count
        StartOrFail();
        EXPECT_EQ(decimationPhase, 0) << row.name;
        ASSERT_TRUE(WriteSamples(ramp.data(), 8)) << row.name;
        CloseOrFail();

        const Bytes file = Read("20040307/093005.wav");
        ASSERT_EQ(file.size(), WAVE_HEADER_BYTES + row.dataSize) << row.name;
        EXPECT_EQ(RateOf(file), row.rate) << row.name;
        // From phase 0 standard quality keeps samples 0 and 2. Had the phase of 1 survived the
        // start, they would be samples 1 and 3.
        const Bytes expected = row.highQuality != 0 ? ramp : EverySecondSample(ramp, 0, 2);
        EXPECT_EQ(DataOf(file), expected) << row.name;
        // With the name still taken, the next row's recording would get a number and Read would
        // see the old file.
        std::filesystem::remove(temp.path() / "20040307/093005.wav");
    }
}

TEST_F(RecordingFilesTest, RecordingsOfOneDateShareItsFolderAndANewDateGetsItsOwn)
{
    const Bytes first = RampSamples(10, 1, 1);
    StartOrFail();
    ASSERT_TRUE(WriteSamples(first.data(), 20));
    CloseOrFail();
    // Read before the later starts, to be compared with the file once they are done.
    const Bytes firstFile = Read("20040307/093005.wav");

    clock.time = { 2004, 3, 7, 9, 31, 0 };
    StartOrFail();
    CloseOrFail();
    clock.time = { 2004, 3, 8, 0, 0, 1 };
    StartOrFail();
    CloseOrFail();

    const std::vector<std::string> expected
        = { "20040307", "20040307/093005.wav", "20040307/093100.wav", "20040308", "20040308/000001.wav" };
    EXPECT_EQ(Contents(), expected);
    EXPECT_EQ(Read("20040307/093005.wav"), firstFile) << "the first recording must stay as it was";
    EXPECT_TRUE(sink.shown.empty());
}

// The folder is entered, not made, while it is there: one deleted under the
// recorder must still be made again for the next recording of its date.
TEST_F(RecordingFilesTest, DayFolderDeletedBetweenRecordingsIsMadeAgainForTheNextOne)
{
    StartOrFail();
    CloseOrFail();
#ifdef _WIN32
    RemoveDayFolder();
#else
    // POSIX lets the folder go while the recorder still stands in it.
    std::filesystem::remove_all(temp.path() / "20040307");
#endif

    clock.time.second = 6;
    const Bytes samples = RampSamples(10, 1, 1);
    StartOrFail();
    ASSERT_TRUE(WriteSamples(samples.data(), 20));
    CloseOrFail();

    EXPECT_EQ(Contents(), (std::vector<std::string> { "20040307", "20040307/093006.wav" }));
    EXPECT_EQ(DataSizeOf(Read("20040307/093006.wav")), 10u);
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(RecordingFilesTest, BaseFolderOutsideTheAnsiCodePageHoldsTheDayFolderAndTheFile)
{
    // Letters of the Windows ANSI code page and letters beyond it.
    const std::filesystem::path base = temp.path() / std::filesystem::path(u8"Aufnahmen été 録音");
    std::filesystem::create_directory(base);
    // The setting is given in UTF-8, and the path of the latest recording is compared in UTF-8
    // below, so the name passes through both conversions.
    recorder.settings.baseFolder = Utf8Path(base);
    StartOrFail();
    CloseOrFail();

    const std::string baseName = Utf8Path(base.filename());
    EXPECT_EQ(Contents(),
        (std::vector<std::string> { baseName, baseName + "/20040307", baseName + "/20040307/093005.wav" }));
    EXPECT_EQ(LatestRecordingPath(), Utf8Path(base / "20040307" / "093005.wav"));
    EXPECT_EQ(ReadFileBytes(base / "20040307" / "093005.wav").size(), WAVE_HEADER_BYTES);
    EXPECT_TRUE(sink.shown.empty());
}

// The test program runs with TZ=Asia/Kolkata (tests/files/CMakeLists.txt). On
// Linux that is the zone itself. Under wine it is the zone wine gives Windows,
// while the Windows C runtime reads the same variable in a syntax of its own,
// fails, and takes UTC: a name from the C runtime's local time is 5 h 30 min off.
TEST_F(RecordingFilesTest, FolderAndNameFollowTheSystemsLocalTimeWhateverTzSays)
{
    // Without an installed clock the recorder asks the system, which is what this test is about.
    InstallLocalClock(nullptr);
    const LocalTime before = KolkataTime(std::chrono::system_clock::now());
    StartOrFail();
    // The second may turn while the recording starts, so the name may match the reading before or
    // the one after.
    const LocalTime after = KolkataTime(std::chrono::system_clock::now());
    CloseOrFail();

    // Going through std::u8string makes the path decode the text as UTF-8; a plain std::string
    // would be read in the ANSI code page on Windows.
    const std::filesystem::path file
        = std::filesystem::path(std::u8string(LatestRecordingPath().begin(), LatestRecordingPath().end()));
    const std::string made = Utf8Path(file.parent_path().filename()) + "/" + Utf8Path(file.filename());
    std::vector<std::string> expected;
    for (const LocalTime& time : { before, after })
        expected.push_back(DayFolderName(time) + "/" + MakeFileName(time));
    EXPECT_NE(std::find(expected.begin(), expected.end(), made), expected.end())
        << made << " is not " << ::testing::PrintToString(expected);
}

TEST_F(RecordingFilesTest, BaseFolderEndingInASeparatorGetsTheDayFolderDirectlyUnderIt)
{
    recorder.settings.baseFolder = temp.path().string() + "/";
    StartOrFail();
    CloseOrFail();
    EXPECT_EQ(Contents(), (std::vector<std::string> { "20040307", "20040307/093005.wav" }));
}

TEST_F(RecordingFilesTest, RecordingPastMidnightStaysOneFileInTheStartingDatesFolder)
{
    const LocalTime date { 2004, 3, 7, 0, 0, 0 };
    // Two seconds before midnight, 86398. The clock passes midnight at block 10, when blockIndex /
    // 5 reaches 2.
    const std::uint32_t startSecond = 23 * 3600 + 59 * 60 + 58;
    clock.time = AtSecondOfDay(date, startSecond);
    StartOrFail();
    const Bytes block = RampSamples(BLOCK_SAMPLES);
    // Ten seconds, five blocks a second, the clock moving on with them.
    for (std::uint32_t blockIndex = 0; blockIndex < 50; ++blockIndex) {
        clock.time = AtSecondOfDay(date, startSecond + blockIndex / 5);
        ASSERT_TRUE(WriteSamples(block.data(), BLOCK_BYTES)) << "block " << blockIndex;
    }
    CloseOrFail();

    EXPECT_EQ(Contents(), (std::vector<std::string> { "20040307", "20040307/235958.wav" }));
    // A block of 17640 bytes leaves 8820 at standard quality, and 50 of them make 441000 bytes:
    // ten seconds at 22050 samples of two bytes.
    EXPECT_EQ(DataSizeOf(Read("20040307/235958.wav")), 10u * 44100);
}

TEST_F(RecordingFilesTest, TakenNameMovesToTheFirstFreeNumberAndLeavesTheOldFileAlone)
{
    std::filesystem::create_directory(temp.path() / "20040307");
    const Bytes stranger = RampSamples(25, 3, 5);
    // The contents are no wave file, so any overwriting by the recorder would show in the
    // comparison below.
    WriteRawFile(temp.path() / "20040307/093005.wav", stranger);

    // Spelled with the platform's separator, because LatestRecordingPath is compared as text and
    // not as a path.
    const std::string dayFolder = temp.path().string() + PATH_SEPARATOR + "20040307" + PATH_SEPARATOR;
    StartOrFail();
    CloseOrFail();
    EXPECT_EQ(LatestRecordingPath(), dayFolder + "093005_1.wav");
    StartOrFail();
    CloseOrFail();
    EXPECT_EQ(LatestRecordingPath(), dayFolder + "093005_2.wav");
    const std::vector<std::string> expected
        = { "20040307", "20040307/093005.wav", "20040307/093005_1.wav", "20040307/093005_2.wav" };
    EXPECT_EQ(Contents(), expected);
    EXPECT_EQ(Read("20040307/093005.wav"), stranger);
    EXPECT_EQ(Read("20040307/093005_2.wav").size(), WAVE_HEADER_BYTES);
    EXPECT_TRUE(sink.shown.empty());

    // With every number taken the start gives up instead of trying forever.
    for (unsigned collisionIndex = 3; collisionIndex <= 999; ++collisionIndex)
        WriteRawFile(temp.path() / "20040307" / MakeFileName(MORNING, collisionIndex), {});
    // The plain name and the numbers 1 to 999 are now taken. The search must stop there, without
    // trying 1000.
    EXPECT_FALSE(StartRecording());
    EXPECT_EQ(sink.texts(), std::vector<std::string> { "ERROR : File Create." });
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "20040307/093005_1000.wav"));
    EXPECT_EQ(LatestRecordingPath(), dayFolder + "093005_2.wav") << "only a created file is the latest";
}

TEST_F(RecordingFilesTest, DayFolderThatCannotBeEnteredRefusesTheRecording)
{
    struct Case {
        const char* name;
        const char* baseFolder; // under the temporary directory
        const char* regularFile; // made first, under the temporary directory
    };
    const std::vector<Case> cases = {
        { "base folder is a regular file", "plain", "plain" },
        { "base folder does not exist", "missing", nullptr },
        { "day folder's name taken by a regular file", "base", "base/20040307" },
    };
    for (const Case& row : cases) {
        // A directory of its own for each row keeps the plain file of one case out of the next.
        const TemporaryDirectory scene;
        std::filesystem::create_directories(scene.path() / "current");
        std::filesystem::create_directories(scene.path() / "base");
        if (row.regularFile)
            WriteRawFile(scene.path() / row.regularFile, RampSamples(4));
        // Where a recording would land if the failure were let through.
        std::filesystem::current_path(scene.path() / "current");
        // The start fails if it cannot enter the day folder. Carrying on would put the file into
        // the current folder, inside the scene, where the search for .wav files below would find
        // it.
        recorder.settings.baseFolder = (scene.path() / row.baseFolder).string();
        sink.shown.clear();

        EXPECT_FALSE(StartRecording()) << row.name;
        EXPECT_EQ(sink.shown, (std::vector<ShownMessage> { { "ERROR : File Create.", MessageIcon::Error } }))
            << row.name;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scene.path()))
            EXPECT_NE(entry.path().extension(), ".wav") << row.name << ": " << entry.path();
        const Bytes ramp = RampSamples(2);
        // Calls the writer directly, past WriteSamples, so that the answer shows whether a file is
        // open.
        EXPECT_FALSE(WriteWaveData(ramp.data(), 4)) << row.name << ": the writer must be idle";
    }
}

// File size limits exist on POSIX systems only (tests/files/FileTestSupport.h).
#ifndef _WIN32
TEST_F(RecordingFilesTest, FileThatCannotBeCreatedIsReportedAndLeavesItsNameFree)
{
    std::filesystem::create_directory(temp.path() / "20040307");
    {
        // Room for part of the format record only.
        FileSizeLimit limit(30);
        EXPECT_FALSE(StartRecording());
    }
    // The limit has ended with its scope, so the second start below can write its whole header.
    EXPECT_EQ(sink.texts(), std::vector<std::string> { "ERROR : File Create." });
    // The file whose header was cut short must have been closed as well as removed.
    EXPECT_EQ(OpenHandleCount(), descriptorsAtStart);
    EXPECT_EQ(Contents(), std::vector<std::string> { "20040307" }) << "a header cut short is no recording";

    // The next start, in the same second, takes the name the failed one had.
    StartOrFail();
    CloseOrFail();
    EXPECT_EQ(Contents(), (std::vector<std::string> { "20040307", "20040307/093005.wav" }));
}
#endif

TEST_F(RecordingFilesTest, StandardQualityKeepsEverySecondSampleOnTheGridOfThePhase)
{
    struct Case {
        const char* name;
        std::int32_t count; // bytes
        std::uint8_t phaseBefore;
        bool accepted;
        std::size_t firstKept; // input sample index
        std::optional<std::size_t> lastKept; // none: nothing kept
        std::uint8_t phaseAfter;
    };
    // A write of n samples keeps n / 2 of them, rounded down, starting at the index of the phase,
    // and an odd n flips the phase. 88198 bytes are 44099 samples: from phase 0 that keeps 22049,
    // indices 0 to 44096, and leaves phase 1. A single sample therefore keeps nothing but still
    // flips the phase. An odd byte count is refused, with the phase and the data unchanged.
    const std::vector<Case> cases = {
        { "whole block, phase 0", 17640, 0, true, 0, 8818, 0 },
        { "whole block, phase 1", 17640, 1, true, 1, 8819, 1 },
        { "odd pre-record, phase 0", 88198, 0, true, 0, 44096, 1 },
        { "odd pre-record, phase 1", 88198, 1, true, 1, 44097, 0 },
        { "three samples", 6, 0, true, 0, 0, 1 },
        { "one sample", 2, 0, true, 0, std::nullopt, 1 },
        { "nothing, phase 0", 0, 0, true, 0, std::nullopt, 0 },
        { "nothing, phase 1", 0, 1, true, 0, std::nullopt, 1 },
        { "odd byte count, phase 0", 17641, 0, false, 0, std::nullopt, 0 },
        { "odd byte count, phase 1", 17641, 1, false, 0, std::nullopt, 1 },
    };
    // 44100 samples cover the longest write of 44099. The values run from 1 to 44100 without
    // repeating in 16 bits, so a sample taken from the wrong index cannot pass for the right one.
    const Bytes ramp = RampSamples(44100, 1, 1);
    for (const Case& row : cases) {
        // Without the old file each row's recording gets the plain name 093005.wav instead of a
        // numbered one.
        RemoveDayFolder();
        sink.shown.clear();
        StartOrFail();
        // Set after the start, which resets the phase to 0.
        decimationPhase = row.phaseBefore;
        EXPECT_EQ(WriteSamples(ramp.data(), row.count), row.accepted) << row.name;
        EXPECT_EQ(decimationPhase, row.phaseAfter) << row.name;
        // A refused write must leave the file open and whole, so closing succeeds in the rejected
        // rows too.
        CloseOrFail();

        const std::vector<std::string> shown
            = row.accepted ? std::vector<std::string> {} : std::vector<std::string> { "ERROR : File Write." };
        EXPECT_EQ(sink.texts(), shown) << row.name;
        const Bytes file = Read("20040307/093005.wav");
        const Bytes expected = EverySecondSample(ramp, row.firstKept, row.lastKept);
        EXPECT_EQ(DataSizeOf(file), expected.size()) << row.name;
        EXPECT_EQ(DataOf(file), expected) << row.name << "\n"
                                          << HexDumpAroundFirstDifference(expected, DataOf(file));
    }
}

TEST_F(RecordingFilesTest, PhaseOfAnOddPreRecordRunsOnIntoTheFirstBlock)
{
    // One stretch of audio: the pre-record portion, then the next block.
    const std::size_t preSamples = 44099;
    const Bytes stretch = RampSamples(preSamples + BLOCK_SAMPLES, 1, 1);
    StartOrFail();
    // 44099 samples from phase 0 keep indices 0 to 44096 and leave phase 1.
    ASSERT_TRUE(WriteSamples(stretch.data(), static_cast<std::int32_t>(preSamples * 2)));
    ASSERT_TRUE(WriteSamples(stretch.data() + preSamples * 2, BLOCK_BYTES));
    CloseOrFail();

    // The even samples of the stretch, except the pre-record's last one (44098):
    // the grid runs on one output sample short.
    Bytes expected = EverySecondSample(stretch, 0, 44096);
    // The block begins at index 44099, and phase 1 skips that sample, so 44100 is the first one
    // kept. The last index of the stretch, 52918, lies on the same even grid.
    const Bytes rest = EverySecondSample(stretch, 44100, preSamples + BLOCK_SAMPLES - 1);
    expected.insert(expected.end(), rest.begin(), rest.end());
    const Bytes actual = DataOf(Read("20040307/093005.wav"));
    EXPECT_EQ(actual, expected) << HexDumpAroundFirstDifference(expected, actual);
    // The block's even sample count leaves the phase as the pre-record set it.
    EXPECT_EQ(decimationPhase, 1);
}

TEST_F(RecordingFilesTest, HighQualityWritesAnOddCountUnchangedAndPadsItAtClose)
{
    recorder.settings.highQuality = 1;
    const Bytes ramp = RampSamples(4, 0x1234, 0x0101);
    StartOrFail();
    decimationPhase = 1;
    ASSERT_TRUE(WriteSamples(ramp.data(), 7));
    EXPECT_EQ(decimationPhase, 1) << "High Quality neither reads nor moves the phase";
    CloseOrFail();

    const Bytes file = Read("20040307/093005.wav");
    Bytes expected(ramp.begin(), ramp.begin() + 7);
    // RIFF chunks begin at even offsets, so an odd one is followed by a zero byte that its own
    // size does not count.
    expected.push_back(0);
    EXPECT_EQ(DataOf(file), expected);
    EXPECT_EQ(DataSizeOf(file), 7u);
    // The RIFF size does count the pad byte: 38 for the header after its first eight bytes, 7 of
    // data and 1 of padding.
    EXPECT_EQ(GetLe32(&file[4]), 46u);
    EXPECT_TRUE(sink.shown.empty());
}

// Lowers the most data bytes a file takes while it lives. The limit changes
// with no file open only: a test that failed half-way has its file closed.
class SmallFileLimit {
public:
    explicit SmallFileLimit(std::uint32_t maximumBytes) { SetMaximumWaveDataBytes(maximumBytes); }
    ~SmallFileLimit()
    {
        static_cast<void>(CloseWaveFile());
        // Must follow the close above, as the limit may change only while no file is open.
        SetMaximumWaveDataBytes(MAX_WAVE_DATA_BYTES);
    }
    SmallFileLimit(const SmallFileLimit&) = delete;
    SmallFileLimit& operator=(const SmallFileLimit&) = delete;
};

// A night past what 32-bit sizes describe: each file ends complete at the last
// whole write that fits, the next one is named by the moment it starts, and
// the files hold together exactly what one file without a limit would.
TEST_F(RecordingFilesTest, RecordingAtTheFileSizeLimitGoesOnInANewFileWithNoSampleLostOrDoubled)
{
    struct Case {
        const char* name;
        std::int32_t highQuality;
        std::vector<std::int32_t> writes; // capture bytes, in order
        std::uint32_t maximumBytes; // file bytes
        std::vector<std::uint32_t> dataSizes; // of each file, in order
    };
    // Keeps 22049 samples, 44098 bytes, and leaves phase 1 for the blocks that follow.
    const std::int32_t oddPreRecord = 88198; // an odd sample count: the phase flips
    // A write is never split between files. In the first row the fourth block misses the limit by
    // one byte and moves to the next file whole. In the second the file is exactly full, and a new
    // one begins only with the next write. In the third the limit is 52918 bytes at standard
    // quality: pre-record and one block fill the first file, five blocks make 44100 in the second,
    // a sixth would reach 52920, so it opens the third with the last 5000 bytes.
    const std::vector<Case> cases = {
        { "high quality, blocks", 1, { 17640, 17640, 17640, 17640, 17640 }, 3 * 17640 + 17639,
            { 3 * 17640, 2 * 17640 } },
        { "high quality, two blocks fill a file exactly, the last partial write starts the next", 1,
            { 17640, 17640, 10000 }, 2 * 17640, { 2 * 17640, 10000 } },
        { "standard quality, an odd pre-record, blocks and a last partial write, three files", 0,
            { oddPreRecord, 17640, 17640, 17640, 17640, 17640, 17640, 17640, 10000 }, 44098 + 8820,
            { 44098 + 8820, 5 * 8820, 8820 + 5000 } },
    };
    const Bytes stretch = RampSamples(200000, 1, 1);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        recorder.settings.highQuality = row.highQuality;
        // Starts from an empty day folder, so the runs with and without the limit use the same
        // first name. A failed assertion leaves the lambda and not the test.
        const auto recordTheWrites = [&] {
            RemoveDayFolder();
            StartOrFail();
            std::size_t offset = 0;
            for (const std::int32_t count : row.writes) {
                ASSERT_TRUE(WriteSamples(stretch.data() + offset, count));
                offset += static_cast<std::size_t>(count);
            }
            CloseOrFail();
        };
        // The same writes into one file with no limit.
        recordTheWrites();
        // Read now, because the run with the limit removes this file first.
        const Bytes unlimited = DataOf(Read("20040307/093005.wav"));

        {
            // One reading for each file started; the third falls on the next date and so needs a
            // folder of its own. Rows with two files do not reach it.
            const SteppingLocalClock stepping({ MORNING, { 2004, 3, 7, 9, 30, 6 }, { 2004, 3, 8, 0, 0, 1 } });
            const SmallFileLimit limit(row.maximumBytes);
            recordTheWrites();
        }
        // The stepping clock's end left none installed, and the next row's recording without a
        // limit needs the fixed one for its name.
        InstallLocalClock(&clock);
        EXPECT_TRUE(sink.shown.empty()) << ::testing::PrintToString(sink.texts());

        // Named by the moment each starts, in the folder of its own date.
        const std::vector<std::string> names
            = { "20040307/093005.wav", "20040307/093006.wav", "20040308/000001.wav" };
        Bytes joined;
        // The data sizes in the table are even, so the files carry no pad byte and their data can
        // be joined directly.
        for (std::size_t file = 0; file < row.dataSizes.size(); ++file) {
            const Bytes contents = Read(names[file]);
            ASSERT_EQ(contents.size(), WAVE_HEADER_BYTES + row.dataSizes[file]) << names[file];
            EXPECT_EQ(DataSizeOf(contents), row.dataSizes[file]) << names[file];
            EXPECT_EQ(GetLe32(&contents[4]), row.dataSizes[file] + 38) << names[file];
            EXPECT_EQ(RateOf(contents), row.highQuality != 0 ? 44100u : 22050u) << names[file];
            const Bytes data = DataOf(contents);
            joined.insert(joined.end(), data.begin(), data.end());
        }
        EXPECT_EQ(joined, unlimited) << HexDumpAroundFirstDifference(unlimited, joined);

        // Each file tells where in the recording its first sample lies: the
        // ramp's value there, which counts capture samples from 1 (modulo 2^16).
        const std::vector<RecordingFile>& files = LatestRecordingFiles();
        // Checked before the loop, which uses the index of a reported file to look up its name.
        ASSERT_EQ(files.size(), row.dataSizes.size());
        for (std::size_t file = 0; file < files.size(); ++file) {
            EXPECT_EQ(std::filesystem::path(files[file].path).lexically_normal(),
                (temp.path() / names[file]).lexically_normal());
            const std::uint16_t firstSample = GetLe16(&Read(names[file])[WAVE_HEADER_BYTES]);
            EXPECT_EQ(files[file].firstCaptureByte % 2, 0u) << names[file];
            // A file's position is that of its first kept sample, which may lie after the start of
            // the write that opened it. In the third row the second file opens with the write at
            // capture byte 105838, but phase 1 skips a sample, so the position is 105840 and the
            // ramp's value 105840 / 2 + 1 = 52921. The third file's value, 97021, wraps to 31485,
            // hence the cast to 16 bits.
            EXPECT_EQ(static_cast<std::uint16_t>(files[file].firstCaptureByte / 2 + 1), firstSample)
                << names[file] << " begins at capture byte " << files[file].firstCaptureByte;
        }
        EXPECT_EQ(files[0].firstCaptureByte, 0u);
        std::uint64_t handedBytes = 0;
        for (const std::int32_t count : row.writes)
            handedBytes += static_cast<std::uint64_t>(count);
        // The total counts bytes as captured, before decimation, and runs on across the files.
        EXPECT_EQ(RecordingCaptureBytes(), handedBytes);
        const std::filesystem::path lastFile = temp.path() / names[row.dataSizes.size() - 1];
        EXPECT_EQ(
            std::filesystem::path(LatestRecordingPath()).lexically_normal(), lastFile.lexically_normal())
            << "the file being written is the latest";
        // Windows removes no process's current folder: step out of it first.
        std::filesystem::current_path(temp.path());
        // RemoveDayFolder covers the first date only. If no file reached this folder, nothing
        // happens.
        std::filesystem::remove_all(temp.path() / "20040308");
    }
}

TEST_F(RecordingFilesTest, ANewFileThatCannotBeMadeAtTheLimitIsReportedAndLeavesTheFullOneComplete)
{
    recorder.settings.highQuality = 1;
    // The next moment falls on a date whose folder name a regular file has taken.
    WriteRawFile(temp.path() / "20040308", RampSamples(2));
    // The second reading is taken when the third block asks for a new file, and leads to the
    // folder name taken above.
    const SteppingLocalClock stepping({ MORNING, { 2004, 3, 8, 0, 0, 1 } });
    // Two blocks fill the file exactly, so both writes below succeed and the third needs a new
    // file.
    const SmallFileLimit limit(2 * BLOCK_BYTES);
    const Bytes blocks = RampSamples(3 * BLOCK_SAMPLES, 1, 1);
    StartOrFail();
    ASSERT_TRUE(WriteSamples(blocks.data(), BLOCK_BYTES));
    ASSERT_TRUE(WriteSamples(blocks.data() + BLOCK_BYTES, BLOCK_BYTES));

    // The full file is closed before the new one is tried, so the failure leaves no file open but
    // the first recording complete.
    EXPECT_FALSE(WriteSamples(blocks.data() + 2 * BLOCK_BYTES, BLOCK_BYTES));
    EXPECT_EQ(sink.texts(), std::vector<std::string> { "ERROR : File Create." });
    // What failed, for the tool's second line; the system's own words end it.
    const std::string dayFolder = temp.path().string() + PATH_SEPARATOR + "20040308";
    // The system's wording differs between platforms, so the comparison stops where it begins.
    EXPECT_TRUE(TakeFailureReason().starts_with("cannot enter folder " + dayFolder + ": "));
    EXPECT_FALSE(WriteWaveData(blocks.data(), 2)) << "no file is open";
    const Bytes full = Read("20040307/093005.wav");
    EXPECT_EQ(DataSizeOf(full), 2 * BLOCK_BYTES);
    // The header carries its final sizes although the recording went wrong afterwards.
    EXPECT_EQ(GetLe32(&full[4]), 2 * BLOCK_BYTES + 38);
    EXPECT_EQ(DataOf(full), Bytes(blocks.begin(), blocks.begin() + 2 * BLOCK_BYTES));
}

// File size limits exist on POSIX systems only (tests/files/FileTestSupport.h),
// and only they let an open file's folder be deleted.
#ifndef _WIN32
TEST_F(RecordingFilesTest, AFullFileThatCannotBeClosedAtTheLimitIsReportedAndNoNewOneIsMade)
{
    recorder.settings.highQuality = 1;
    const SmallFileLimit limit(BLOCK_BYTES);
    const Bytes blocks = RampSamples(2 * BLOCK_SAMPLES, 1, 1);
    StartOrFail();
    ASSERT_TRUE(WriteSamples(blocks.data(), BLOCK_BYTES));
    // On POSIX the open file survives the loss of its name, so nothing fails until the next write
    // has the full file closed. The helper also moves the process out of the folder.
    RemoveDayFolder();

    EXPECT_FALSE(WriteSamples(blocks.data() + BLOCK_BYTES, BLOCK_BYTES));
    // A single message: after the failed close no new file is tried, so no creation error follows.
    EXPECT_EQ(sink.texts(), std::vector<std::string> { "ERROR : File Close." });
    EXPECT_EQ(TakeFailureReason(),
        "cannot close " + (temp.path() / "20040307" / "093005.wav").string() + ": No such file or directory");
    EXPECT_FALSE(WriteWaveData(blocks.data(), 2)) << "no file is open";
    EXPECT_TRUE(Contents().empty());
}

TEST_F(RecordingFilesTest, FailedWriteIsReportedAndLeavesThePhaseAndTheFileOpen)
{
    struct Case {
        const char* name;
        std::int32_t highQuality;
    };
    // Three samples are odd on purpose: a successful standard write would flip the phase, so an
    // unchanged phase shows that a failed write does not move it. One of them would be kept, which
    // gives that write something to fail on.
    const Bytes ramp = RampSamples(3);
    for (const Case& row : { Case { "standard quality, odd sample count", 0 }, Case { "high quality", 1 } }) {
        RemoveDayFolder();
        sink.shown.clear();
        recorder.settings.highQuality = row.highQuality;
        StartOrFail();
        // Set after the start, which clears it.
        decimationPhase = 1;
        {
            // The header is already written and just fits, so the first byte of data is the one
            // that exceeds the limit.
            FileSizeLimit limit(WAVE_HEADER_BYTES);
            EXPECT_FALSE(WriteSamples(ramp.data(), 6)) << row.name;
        }
        EXPECT_EQ(sink.shown, (std::vector<ShownMessage> { { "ERROR : File Write.", MessageIcon::Error } }))
            << row.name;
        EXPECT_EQ(TakeFailureReason(),
            "cannot write " + (temp.path() / "20040307" / "093005.wav").string() + ": File too large")
            << row.name;
        EXPECT_EQ(decimationPhase, 1) << row.name;
        // Still open: the caller closes it, as a complete file.
        EXPECT_TRUE(WriteSamples(ramp.data(), 0)) << row.name;
        CloseOrFail();
        // Nothing of the failed write counts as data. The close runs after the limit has ended.
        EXPECT_EQ(DataSizeOf(Read("20040307/093005.wav")), 0u) << row.name;
    }
}
#endif

}
