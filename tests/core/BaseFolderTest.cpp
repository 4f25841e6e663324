/*
 * Checks which base folders EnterBaseFolder accepts, which missing one it creates, and what it
 * reports when it refuses. Both tests are tables: a row stores its folder in the global recorder,
 * starts the process in a known directory, calls EnterBaseFolder, then compares the messages and
 * the directory the process ended up in. The first table covers length and existence and also the
 * noted failure reason; the second covers creation, by listing all that lies under a home folder.
 * The recorder and the current directory are shared by the whole process, so each row sets them
 * again before the call.
 */
#include "core/BaseFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/RecorderState.h"
#include "platform/FailureReason.h"
#include "tests/support/TestSupport.h"

namespace {

// Pads one folder name with 'f' until the whole path has totalBytes bytes: a 30-byte parent gives
// a 31-byte prefix, so 240 needs 209 letters. The prefix must not be longer than totalBytes, or
// the unsigned subtraction wraps round.
std::string FolderOfLength(const std::filesystem::path& parent, std::size_t totalBytes)
{
    const std::string prefix = parent.string() + "/";
    return prefix + std::string(totalBytes - prefix.size(), 'f');
}

}

TEST(BaseFolderTest, EntersOnlyAShortFolderThatExists)
{
    const TemporaryDirectory root;
    const std::filesystem::path start = root.path() / "start";
    const std::string exactly240 = FolderOfLength(root.path(), 240);
    const std::string exactly241 = FolderOfLength(root.path(), 241);
    std::filesystem::create_directory(start);
    std::filesystem::create_directory(exactly240);
    // The 241-byte folder exists too, so its length is the only ground for refusing it.
    std::filesystem::create_directory(exactly241);
    std::ofstream(root.path() / "plain.txt") << "not a folder";

    struct Row {
        const char* name;
        std::string folder;
        std::vector<std::string> messages;
        std::filesystem::path directoryAfter;
    };
    const Row rows[] = {
        { "a folder that exists is entered", root.path().string(), {}, root.path() },
        { "a folder of 240 bytes is entered", exactly240, {}, exactly240 },
        { "a folder of 241 bytes is too long", exactly241, { "WARNING : Too Long File Path." }, start },
        { "an empty folder", "", { "WARNING : No File Path." }, start },
        { "a missing folder", (root.path() / "missing").string(), { "WARNING : No File Path." }, start },
        { "a regular file", (root.path() / "plain.txt").string(), { "WARNING : No File Path." }, start },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row that succeeds moves the process, so without this step a refused row would be found
        // in the previous row's folder instead of start.
        std::filesystem::current_path(start);
        RecordingMessageSink messages;
        recorder.settings.baseFolder = row.folder;

        EXPECT_EQ(EnterBaseFolder(), row.messages.empty());

        EXPECT_EQ(messages.texts(), row.messages);
        EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), row.directoryAfter));
        // A folder that cannot be entered is noted with the system's reason,
        // for the tool's second line.
        const std::string reason = TakeFailureReason();
        // Only "No File Path" comes with a reason; a folder that is too long, like one that is
        // entered, leaves it empty. The size check demands some text after the prefix.
        if (row.messages == std::vector<std::string> { "WARNING : No File Path." }) {
            const std::string noted = "cannot enter folder " + row.folder + ": ";
            EXPECT_TRUE(reason.starts_with(noted) && reason.size() > noted.size()) << reason;
        } else {
            EXPECT_EQ(reason, "");
        }
    }
}

TEST(BaseFolderTest, MakesOnlyTheDefaultFolderInTheMusicFolderWithItsParents)
{
    struct Row {
        const char* name;
        std::string folder; // "~" stands for a home folder of the row's own
        // Creation is expected only where this equals folder; the "~/Music/Typed" row differs and
        // must stay unmade.
        std::string folderToMake;
        bool musicExists; // ~/Music is there before
        std::vector<std::string> messages;
    };
    const std::string musicDefault = "~/Music/Vosgrave";
    const Row rows[] = {
        { "the default is made with its parents and entered", musicDefault, musicDefault, false, {} },
        { "the default in a music folder that exists", musicDefault, musicDefault, true, {} },
        { "another missing folder is not made", "~/Music/Typed", musicDefault, true,
            { "WARNING : No File Path." } },
        { "a default too long is not made", "~/" + std::string(250, 'f'), "~/" + std::string(250, 'f'), false,
            { "WARNING : Too Long File Path." } },
        { "a default under a file cannot be made", "~/file/Vosgrave", "~/file/Vosgrave", false,
            { "WARNING : No File Path." } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TemporaryDirectory root;
        const std::filesystem::path start = root.path() / "start";
        const std::filesystem::path home = root.path() / "home";
        std::filesystem::create_directories(start);
        std::filesystem::create_directories(home);
        std::ofstream(home / "file") << "not a folder";
        if (row.musicExists)
            std::filesystem::create_directory(home / "Music");
        // Replaces just the leading "~", so with home /tmp/x/home "~/Music/Typed" becomes
        // /tmp/x/home/Music/Typed.
        const auto inHome = [&home](std::string folder) { return folder.replace(0, 1, home.string()); };
        std::filesystem::current_path(start);
        RecordingMessageSink messages;
        recorder.settings.baseFolder = inHome(row.folder);
        recorder.state.baseFolderToMake = inHome(row.folderToMake);

        EXPECT_EQ(EnterBaseFolder(), row.messages.empty());

        EXPECT_EQ(messages.texts(), row.messages);
        const bool entered = row.messages.empty();
        EXPECT_TRUE(std::filesystem::equivalent(
            std::filesystem::current_path(), entered ? std::filesystem::path(inHome(row.folder)) : start));
        std::vector<std::filesystem::path> underHome;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
            underHome.push_back(entry.path());
        // Directory iteration has no fixed order. Sorted, "Music" comes before "file" because
        // capitals sort first, and the list below is built in that order.
        std::sort(underHome.begin(), underHome.end());
        std::vector<std::filesystem::path> expected = { home / "file" };
        if (row.musicExists || entered)
            expected.insert(expected.begin(), home / "Music");
        // Position 1 is valid because an entered row has just had "Music" inserted in front,
        // giving Music, Music/Vosgrave, file.
        if (entered)
            expected.insert(expected.begin() + 1, home / "Music" / "Vosgrave");
        EXPECT_EQ(underHome, expected);
    }
    // Keeps a folder from the last row from staying in the global recorder for later tests in this
    // process.
    recorder.state.baseFolderToMake.clear();
}
