// The user's music folder as the desktop's user-dirs files and variables give
// it, read from real files; and which folders the user can write.
#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/TestSupport.h"

#ifndef _WIN32
namespace {

// Sets or unsets one variable for a scope, putting the old value back after.
class ScopedVariable {
public:
    // Keeps the name pointer itself, so the name must outlive the object; the tests pass literals.
    // The old value is copied before Set, because changing the environment can invalidate what
    // getenv returned.
    ScopedVariable(const char* name, const std::optional<std::string>& value)
        : name(name)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        Set(value);
    }
    // A variable that was not set before has no previous value, so it is unset again rather than
    // left empty.
    ~ScopedVariable() { Set(previous); }
    // A copy would put the old value back a second time, at the end of its own scope.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value)
    {
        // No value and an empty value differ: the first removes the variable, the second sets it
        // to an empty string.
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    const char* name;
    std::optional<std::string> previous;
};

}

TEST(UserFoldersTest, MusicFolderFromTheVariableThenTheUserDirsFileThenMusicAtHome)
{
    struct Row {
        const char* name;
        std::optional<std::string> musicVariable;
        bool configHomeSet; // XDG_CONFIG_HOME names root/config, else ~/.config is read
        const char* userDirs; // the file's text, or none
        std::string expected; // relative to the home folder unless absolute
    };
    // Rows that set neither variable nor file, or give an unusable value, expect the fallback
    // Music in the home folder.
    const Row rows[] = {
        { "neither: Music in the home folder", std::nullopt, false, nullptr, "Music" },
        { "the variable, without its trailing separator", "/data/Töne/", false, nullptr, "/data/Töne" },
        { "a relative variable is no folder", "Music2", false, nullptr, "Music" },
        { "the file in ~/.config", std::nullopt, false, "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", "Musik" },
        { "the file in XDG_CONFIG_HOME", std::nullopt, true, "XDG_MUSIC_DIR=\"$HOME/Musique\"\n", "Musique" },
        { "an absolute folder with quoted characters", std::nullopt, false,
            "XDG_MUSIC_DIR=\"/srv/My \\\"Tunes\\\"\"\n", "/srv/My \"Tunes\"" },
        { "the last line wins, comments and other folders pass", std::nullopt, false,
            "# XDG_MUSIC_DIR=\"$HOME/commented\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
            "XDG_MUSIC_DIR=\"$HOME/first\"\n  XDG_MUSIC_DIR = \"$HOME/Audio\"\n",
            "Audio" },
        { "$HOME alone is the home folder", std::nullopt, false, "XDG_MUSIC_DIR=\"$HOME/\"\n", "" },
        { "a value neither from $HOME nor absolute is passed over", std::nullopt, false,
            "XDG_MUSIC_DIR=\"Music3\"\n", "Music" },
        { "the variable before the file", "/v/music", false, "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", "/v/music" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared before the variables, so the environment is restored before the folder is
        // removed. Each row gets a fresh one, and no file of an earlier row is found.
        const TemporaryDirectory root;
        const std::filesystem::path home = root.path() / "home";
        const std::filesystem::path config = row.configHomeSet ? root.path() / "config" : home / ".config";
        std::filesystem::create_directories(config);
        if (row.userDirs)
            std::ofstream(config / "user-dirs.dirs") << row.userDirs;
        const ScopedVariable homeVariable("HOME", home.string());
        // Unset explicitly when the row does not use it, as a value from the environment of the
        // test run would lead away from ~/.config.
        const ScopedVariable configVariable(
            "XDG_CONFIG_HOME", row.configHomeSet ? std::optional(config.string()) : std::nullopt);
        const ScopedVariable musicVariable("XDG_MUSIC_DIR", row.musicVariable);

        // An empty expectation is handled apart because home / "" would end in a separator, which
        // the folder must not have.
        const std::string expected = row.expected.starts_with('/') ? row.expected
            : row.expected.empty()                                 ? home.string()
                                                                   : (home / row.expected).string();
        EXPECT_EQ(UserMusicFolder(), expected);
    }
}

#else
TEST(UserFoldersTest, MusicFolderIsTheKnownFolderOfTheUser)
{
    const std::string folder = UserMusicFolder();
    // Fatal, since the lines below read the characters at 1 and 2 and the last one.
    ASSERT_GE(folder.size(), 3u);
    EXPECT_EQ(folder.substr(1, 2), ":\\") << folder;
    EXPECT_NE(folder.back(), '\\');
}
#endif

TEST(UserFoldersTest, AFolderIsWritableOnlyWhenItIsThere)
{
    const TemporaryDirectory root;
    // The temporary stream closes at the end of the statement, so the file exists before the
    // checks.
    std::ofstream(root.path() / "plain.txt") << "not a folder";
    EXPECT_TRUE(UserCanWriteFolder(Utf8Path(root.path())));
    EXPECT_FALSE(UserCanWriteFolder(Utf8Path(root.path() / "missing")));
    EXPECT_FALSE(UserCanWriteFolder(Utf8Path(root.path() / "plain.txt")));
    EXPECT_FALSE(UserCanWriteFolder(""));
    // The check leaves nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path()), {}), 1);
}
