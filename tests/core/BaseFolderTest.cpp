#include "core/BaseFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/RecorderState.h"
#include "tests/support/TestSupport.h"

namespace {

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
        std::filesystem::current_path(start);
        RecordingMessageSink messages;
        recorder.settings.baseFolder = row.folder;

        EXPECT_EQ(EnterBaseFolder(), row.messages.empty());

        EXPECT_EQ(messages.texts(), row.messages);
        EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), row.directoryAfter));
    }
}
