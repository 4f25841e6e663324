// The default base folder as an ordinary user meets it: the program lies in a
// folder of its own on disk, which that user can or cannot write, and finds
// its music folder through the user's own environment and files.
//
// The superuser may write anywhere, so as root (as in CI) the program runs as
// the unprivileged user "nobody" (setpriv); run by anyone else it runs as that
// user, for whom a folder without write permission is as closed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr uid_t NOBODY = 65534;

struct Scene {
    const char* name;
    bool programFolderWritable;
    bool installed; // the program folder is PREFIX/bin beside PREFIX/share/applications/ID.desktop
    std::vector<std::string> environment; // beside HOME; "@" stands for the home folder
    const char* userDirsLine; // written to ~/.config/user-dirs.dirs unless null
    std::string expected; // "@" stands for the home folder, "^" for the program's folder
};

std::string WithFolders(std::string text, const std::string& home, const std::string& program)
{
    for (auto [mark, folder] : { std::pair { '@', home }, std::pair { '^', program } }) {
        if (const std::size_t at = text.find(mark); at != std::string::npos)
            text.replace(at, 1, folder);
    }
    return text;
}

// The program's folder, writable or not by the user the program runs as.
void MakeProgramFolder(const std::filesystem::path& folder, bool writable)
{
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(PRINT_DEFAULT_BASE_FOLDER, folder / "vosgrave");
    if (geteuid() == 0 && writable) {
        ASSERT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), writable ? 0755 : 0555), 0);
}

std::vector<std::string> AsOrdinaryUser(std::vector<std::string> command)
{
    if (geteuid() != 0)
        return command;
    std::vector<std::string> dropped = { "setpriv", "--reuid=" + std::to_string(NOBODY),
        "--regid=" + std::to_string(NOBODY), "--clear-groups", "--" };
    dropped.insert(dropped.end(), command.begin(), command.end());
    return dropped;
}

}

TEST(DefaultBaseFolderTest, ProgramFolderForTheUsersOwnCopyElseTheMusicFolderLeftUnmade)
{
    const Scene scenes[] = {
        { "a copy the user can write keeps its recordings beside it", true, false, {}, nullptr, "^" },
        { "a program folder closed to the user: Music in the home folder", false, false, {}, nullptr,
            "@/Music/Vosgrave" },
        { "an installed copy, even where its user may write", true, true, {}, nullptr, "@/Music/Vosgrave" },
        { "the music folder of the environment", false, false, { "XDG_MUSIC_DIR=@/Töne/" }, nullptr,
            "@/Töne/Vosgrave" },
        { "the music folder of the user-dirs file", false, false, {}, "XDG_MUSIC_DIR=\"$HOME/Musik\"",
            "@/Musik/Vosgrave" },
        { "the environment before the user-dirs file", false, false, { "XDG_MUSIC_DIR=/srv/tunes" },
            "XDG_MUSIC_DIR=\"$HOME/Musik\"", "/srv/tunes/Vosgrave" },
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        const TemporaryDirectory root;
        const std::filesystem::path home = root.path() / "home";
        const std::filesystem::path program = root.path() / "prefix" / "bin";
        std::filesystem::create_directories(home / ".config");
        MakeProgramFolder(program, scene.programFolderWritable);
        if (scene.installed) {
            std::filesystem::create_directories(root.path() / "prefix" / "share" / "applications");
            std::ofstream(root.path() / "prefix" / "share" / "applications" / VOSGRAVE_APP_ID ".desktop")
                << "[Desktop Entry]\n";
        }
        if (scene.userDirsLine)
            std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by the desktop\n"
                                                               << scene.userDirsLine << "\n";

        std::vector<std::string> command = { "env", "-i", "HOME=" + home.string() };
        for (const std::string& variable : scene.environment)
            command.push_back(WithFolders(variable, home.string(), program.string()));
        command.push_back((program / "vosgrave").string());
        const ChildResult result
            = RunChild(AsOrdinaryUser(command), {}, root.path(), std::chrono::seconds(20));

        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, WithFolders(scene.expected, home.string(), program.string()) + "\n");
        // Nothing is made at start-up: the folder appears with the first Open.
        EXPECT_FALSE(std::filesystem::exists(home / "Music"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program), {}), 1);
        std::filesystem::permissions(
            program, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    }
}
