#include "platform/UserFolders.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only an absolute folder names the same place wherever the program starts;
// the desktop's conventions ignore a relative one.
std::optional<std::string> AbsoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

std::string HomeFolder()
{
    if (const std::optional<std::string> home = AbsoluteVariable("HOME"))
        return *home;
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir && entry->pw_dir[0] == '/' ? std::string(entry->pw_dir) : std::string();
}

std::string WithoutTrailingSeparators(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The value of one line XDG_MUSIC_DIR="$HOME/Music" or XDG_MUSIC_DIR="/abs",
// as the desktop's user-dirs tool writes it and reads it back: a quoted value
// that starts with $HOME or a '/', backslashes taking the next character as it
// is. None for any other line.
std::optional<std::string> MusicFolderOnLine(std::string_view line, const std::string& home)
{
    constexpr std::string_view NAME = "XDG_MUSIC_DIR";
    auto skipBlanks = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skipBlanks();
    if (!line.starts_with(NAME))
        return std::nullopt;
    line.remove_prefix(NAME.size());
    skipBlanks();
    if (!line.starts_with('='))
        return std::nullopt;
    line.remove_prefix(1);
    skipBlanks();
    if (!line.starts_with('"'))
        return std::nullopt;
    line.remove_prefix(1);

    std::string folder;
    if (line.starts_with("$HOME")) {
        line.remove_prefix(5);
        if (!line.empty() && line.front() != '/' && line.front() != '"')
            return std::nullopt;
        folder = home;
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index < line.size() && line[index] != '"'; ++index) {
        if (line[index] == '\\' && index + 1 < line.size())
            ++index;
        folder += line[index];
    }
    return folder;
}

// The last XDG_MUSIC_DIR line of the user-dirs file wins, as for the shell
// that sources it.
std::optional<std::string> MusicFolderInUserDirs(const std::string& home)
{
    const std::optional<std::string> configHome = AbsoluteVariable("XDG_CONFIG_HOME");
    const std::string file = configHome ? *configHome + "/user-dirs.dirs" : home + "/.config/user-dirs.dirs";
    std::ifstream stream(file);
    std::optional<std::string> folder;
    for (std::string line; std::getline(stream, line);) {
        if (std::optional<std::string> found = MusicFolderOnLine(line, home))
            folder = std::move(found);
    }
    return folder;
}

}

bool UserCanWriteFolder(const std::string& folder)
{
    struct stat status { };
    return !folder.empty() && stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)
        && access(folder.c_str(), W_OK | X_OK) == 0;
}

bool HoldsInstalledProgram(const std::string& folder)
{
    const std::string entry = folder + "/../share/applications/" VOSGRAVE_APP_ID ".desktop";
    struct stat status { };
    return !folder.empty() && stat(entry.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string UserMusicFolder()
{
    if (const std::optional<std::string> folder = AbsoluteVariable("XDG_MUSIC_DIR"))
        return WithoutTrailingSeparators(*folder);
    const std::string home = HomeFolder();
    if (home.empty())
        return {};
    if (const std::optional<std::string> folder = MusicFolderInUserDirs(home); folder && !folder->empty())
        return WithoutTrailingSeparators(*folder);
    return WithoutTrailingSeparators(home) + "/Music";
}
