// The disk kept on real folders: what goes, what stays, and in which order.
#include "files/DiskKeeping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/RecorderState.h"
#include "files/DayPages.h"
#include "platform/LocalClock.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string rather than an error. A check that some text
// is absent therefore passes on a missing page too, and needs a check for text that must be
// present beside it to prove the page was written.
std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Installs its own address as the clock on construction and installs nullptr on destruction, so
// the object must stay where it is for as long as the code under test may ask for the time.
class FixedLocalClock final : public LocalClock {
public:
    explicit FixedLocalClock(LocalTime time)
        : time(time)
    {
        InstallLocalClock(this);
    }
    ~FixedLocalClock() override { InstallLocalClock(nullptr); }
    LocalTime Now() override { return time; }

private:
    LocalTime time;
};

// Each test fills a temporary base folder, sets a rule and calls KeepDisk, then compares the paths
// the listener collected with what is left on the disk.
class DiskKeepingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadDefaults();
        recorder.settings.baseFolder = Utf8Path(folder.path());
        // The listener captures this, which is why TearDown has to take it back before the fixture
        // goes.
        SetRemovalListener([this](const std::string& path) { removed.push_back(path); });
    }
    void TearDown() override
    {
        // The rule is set through a free function, not held by the fixture, so an empty one is put
        // back to keep it from reaching the next test.
        SetKeepRule({});
        SetRemovalListener(nullptr);
    }

    void Make(const std::string& file)
    {
        fs::create_directories((folder.path() / file).parent_path());
        // The content is the file's own relative name, so no file is empty. For a name without a
        // folder, such as loose.wav, the parent is the base folder itself.
        std::ofstream(folder.path() / file) << file;
    }
    std::string PathOf(const std::string& file) const
    {
        // The tests write names with forward slashes; make_preferred turns them into the
        // platform's separators, as the comparison with the reported paths is by exact text.
        return Utf8Path((folder.path() / fs::path(file)).make_preferred());
    }

    TemporaryDirectory folder;
    // Noon on 1 March of a leap year, so yesterday is 20240229 and the day before is 20240228.
    FixedLocalClock clock { { 2024, 3, 1, 12, 0, 0 } };
    std::vector<std::string> removed;
};

// The recorder's own files of an emptied day go with it; in a folder that
// holds anything else they stay, as does the folder.
TEST_F(DiskKeepingTest, KeptDaysRemoveOnlyOldRecordingsAndTheFoldersTheyEmpty)
{
    // Beside plain old recordings, the list has a folder with a foreign file (20240228), a
    // recording one level too deep (20240226/sub), a folder whose name is no date and a recording
    // outside any day folder.
    for (const char* file : { "20240227/080000.wav", "20240227/080000_1.wav", "20240227/events.csv",
             "20240227/index.html", "20240227/index.html.new", "20240228/090000.wav", "20240228/notes.txt",
             "20240228/events.csv", "20240226/sub/080000.wav", "20240226/events.csv", "20240229/100000.wav",
             "20240301/110000.wav", "notadate/080000.wav", "loose.wav" })
        Make(file);
    // With one day to keep and today at 20240301, the recording of 20240229 stays and that of
    // 20240228 goes.
    SetKeepRule({ 1, std::nullopt });
    KeepDisk();

    // Comparing whole vectors checks the order as well: older day first, then 080000 before
    // 080000_1. The log and pages deleted with 20240227 are not reported, as the listener is told
    // of recordings alone.
    EXPECT_EQ(removed,
        (std::vector<std::string> {
            PathOf("20240227/080000.wav"), PathOf("20240227/080000_1.wav"), PathOf("20240228/090000.wav") }));
    EXPECT_FALSE(fs::exists(folder.path() / "20240227"));
    for (const char* file :
        { "20240228/notes.txt", "20240228/events.csv", "20240226/sub/080000.wav", "20240226/events.csv",
            "20240229/100000.wav", "20240301/110000.wav", "notadate/080000.wav", "loose.wav" })
        EXPECT_TRUE(fs::exists(folder.path() / file)) << file;
}

TEST_F(DiskKeepingTest, FreeRoomOutOfReachRemovesEveryRecordingOldestFirst)
{
    // The newer recording is made first, so the order expected below cannot come from the order of
    // creation.
    for (const char* file : { "20240301/080000.wav", "20240101/235959.wav", "20240301/notes.txt" })
        Make(file);
    // No disk can have UINT64_MAX bytes free, so removal goes on until no recording is left, and
    // even today's is taken.
    SetKeepRule({ std::nullopt, FreeRoomGoal { UINT64_MAX, 0 } });
    KeepDisk();
    EXPECT_EQ(
        removed, (std::vector<std::string> { PathOf("20240101/235959.wav"), PathOf("20240301/080000.wav") }));
    EXPECT_TRUE(fs::exists(folder.path() / "20240301/notes.txt"));
    EXPECT_FALSE(fs::exists(folder.path() / "20240101"));
}

// Pages written before keeping: afterwards no page lists a recording that went
// or links to a day left without any, and the page of the days lists neither.
TEST_F(DiskKeepingTest, PagesNoLongerShowWhatWent)
{
    for (const char* file : { "20240227/080000.wav", "20240228/090000.wav", "20240228/notes.txt",
             "20240301/110000.wav", "20240301/120000.wav" })
        Make(file);
    const std::vector<std::string> days { "20240227", "20240228", "20240301" };
    PagesFailure failure;
    ASSERT_TRUE(WriteRecordingPages(
        recorder.settings.baseFolder, days, [](const std::string&) {}, failure));
    // Checked before keeping, because the later test that the link to the previous day is gone
    // would prove nothing if it had not been there.
    ASSERT_NE(ReadText(folder.path() / "20240301" / "index.html").find("rel=\"prev\""), std::string::npos);

    SetKeepRule({ 1, std::nullopt });
    KeepDisk();
    ASSERT_FALSE(fs::exists(folder.path() / "20240227"));
    const std::string list = ReadText(folder.path() / "index.html");
    EXPECT_EQ(list.find("20240227"), std::string::npos) << list;
    // The folder 20240228 still exists because of notes.txt, yet it has no recording left and so
    // must not be listed.
    EXPECT_EQ(list.find("20240228"), std::string::npos) << list;
    EXPECT_NE(list.find("<a href=\"20240301/index.html\">"), std::string::npos) << list;
    const std::string left = ReadText(folder.path() / "20240228" / "index.html");
    EXPECT_EQ(left.find("090000.wav"), std::string::npos) << left;
    const std::string kept = ReadText(folder.path() / "20240301" / "index.html");
    EXPECT_EQ(kept.find("rel=\"prev\""), std::string::npos) << kept;
    EXPECT_NE(kept.find("120000.wav"), std::string::npos) << kept;
}

// While a split holds the page updates, a day noted for its page and then
// emptied by keeping is no failure when the held pages are written.
TEST_F(DiskKeepingTest, HeldPagesLeaveOutADayThatWent)
{
    // Has to exist before the page updates run, so that a message shown by any of them is caught
    // and fails the test below.
    RecordingMessageSink sink;
    for (const char* file : { "20240227/080000.wav", "20240301/110000.wav" })
        Make(file);
    // The hold comes first, so the update asked for next is only noted and its day can vanish
    // before the page is written.
    HoldPageUpdates();
    UpdatePagesForClosedFile(PathOf("20240227/080000.wav"));
    SetKeepRule({ 1, std::nullopt });
    KeepDisk();
    EXPECT_FALSE(fs::exists(folder.path() / "index.html")) << "written while held";
    WriteHeldPageUpdates();

    EXPECT_TRUE(sink.texts().empty()) << ::testing::PrintToString(sink.texts());
    const std::string list = ReadText(folder.path() / "index.html");
    EXPECT_EQ(list.find("20240227"), std::string::npos) << list;
    EXPECT_NE(list.find("<a href=\"20240301/index.html\">"), std::string::npos) << list;
    EXPECT_TRUE(fs::exists(folder.path() / "20240301" / "index.html"));
}

TEST_F(DiskKeepingTest, NoRuleOrRoomEnoughRemovesNothing)
{
    // Old enough that any limit in days would take it, so its survival is down to the rules tried
    // here.
    Make("19990101/080000.wav");
    // The first rule asks for nothing. The second asks for a single free byte, which a disk that
    // just took the test's file is expected to have already.
    for (const KeepRule& rule : { KeepRule {}, KeepRule { std::nullopt, FreeRoomGoal { 1, 0 } } }) {
        SetKeepRule(rule);
        KeepDisk();
        EXPECT_FALSE(MakeRoomToWrite(1)) << "nothing was removed, so a retry would fail alike";
    }
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(fs::exists(folder.path() / "19990101/080000.wav"));
}

#ifndef _WIN32
// A link named like a day folder leads out of the base folder: nothing behind
// it is a recording.
TEST_F(DiskKeepingTest, LinksAreNeverFollowed)
{
    TemporaryDirectory elsewhere;
    fs::create_directories(elsewhere.path() / "day");
    std::ofstream(elsewhere.path() / "day" / "080000.wav") << "x";
    std::ofstream(elsewhere.path() / "090000.wav") << "x";
    // Two kinds of link are tried: here the day folder itself is one, and below a real day folder
    // holds a link to a single recording.
    fs::create_directory_symlink(elsewhere.path() / "day", folder.path() / "20240101");
    fs::create_directories(folder.path() / "20240102");
    fs::create_symlink(elsewhere.path() / "090000.wav", folder.path() / "20240102" / "090000.wav");
    // Both limits are set, and either alone would take recordings of these January days, so
    // nothing but their being links spares them.
    SetKeepRule({ 1, FreeRoomGoal { UINT64_MAX, 0 } });
    KeepDisk();
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(fs::exists(elsewhere.path() / "day" / "080000.wav"));
    EXPECT_TRUE(fs::exists(elsewhere.path() / "090000.wav"));
    // fs::exists follows a link and would only tell of its target; is_symlink looks at the link
    // itself, which must not be deleted either.
    EXPECT_TRUE(fs::is_symlink(folder.path() / "20240102" / "090000.wav"));
}
#endif

}
