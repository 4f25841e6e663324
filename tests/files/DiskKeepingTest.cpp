// The disk kept on real folders: what goes, what stays, and in which order.
#include "files/DiskKeeping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/RecorderState.h"
#include "platform/LocalClock.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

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

class DiskKeepingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadDefaults();
        recorder.settings.baseFolder = Utf8Path(folder.path());
        SetRemovalListener([this](const std::string& path) { removed.push_back(path); });
    }
    void TearDown() override
    {
        SetKeepRule({});
        SetRemovalListener(nullptr);
    }

    void Make(const std::string& file)
    {
        fs::create_directories((folder.path() / file).parent_path());
        std::ofstream(folder.path() / file) << file;
    }
    std::string PathOf(const std::string& file) const
    {
        return Utf8Path((folder.path() / fs::path(file)).make_preferred());
    }

    TemporaryDirectory folder;
    FixedLocalClock clock { { 2024, 3, 1, 12, 0, 0 } };
    std::vector<std::string> removed;
};

TEST_F(DiskKeepingTest, KeptDaysRemoveOnlyOldRecordingsAndTheFoldersTheyEmpty)
{
    for (const char* file : { "20240227/080000.wav", "20240227/080000_1.wav", "20240228/090000.wav",
             "20240228/notes.txt", "20240226/sub/080000.wav", "20240229/100000.wav", "20240301/110000.wav",
             "notadate/080000.wav", "loose.wav" })
        Make(file);
    SetKeepRule({ 1, std::nullopt });
    KeepDisk();

    EXPECT_EQ(removed,
        (std::vector<std::string> {
            PathOf("20240227/080000.wav"), PathOf("20240227/080000_1.wav"), PathOf("20240228/090000.wav") }));
    EXPECT_FALSE(fs::exists(folder.path() / "20240227"));
    for (const char* file : { "20240228/notes.txt", "20240226/sub/080000.wav", "20240229/100000.wav",
             "20240301/110000.wav", "notadate/080000.wav", "loose.wav" })
        EXPECT_TRUE(fs::exists(folder.path() / file)) << file;
}

TEST_F(DiskKeepingTest, FreeRoomOutOfReachRemovesEveryRecordingOldestFirst)
{
    for (const char* file : { "20240301/080000.wav", "20240101/235959.wav", "20240301/notes.txt" })
        Make(file);
    SetKeepRule({ std::nullopt, FreeRoomGoal { UINT64_MAX, 0 } });
    KeepDisk();
    EXPECT_EQ(
        removed, (std::vector<std::string> { PathOf("20240101/235959.wav"), PathOf("20240301/080000.wav") }));
    EXPECT_TRUE(fs::exists(folder.path() / "20240301/notes.txt"));
    EXPECT_FALSE(fs::exists(folder.path() / "20240101"));
}

TEST_F(DiskKeepingTest, NoRuleOrRoomEnoughRemovesNothing)
{
    Make("19990101/080000.wav");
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
    fs::create_directory_symlink(elsewhere.path() / "day", folder.path() / "20240101");
    fs::create_directories(folder.path() / "20240102");
    fs::create_symlink(elsewhere.path() / "090000.wav", folder.path() / "20240102" / "090000.wav");
    SetKeepRule({ 1, FreeRoomGoal { UINT64_MAX, 0 } });
    KeepDisk();
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(fs::exists(elsewhere.path() / "day" / "080000.wav"));
    EXPECT_TRUE(fs::exists(elsewhere.path() / "090000.wav"));
    EXPECT_TRUE(fs::is_symlink(folder.path() / "20240102" / "090000.wav"));
}
#endif

}
