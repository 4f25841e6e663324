#include "cli/WritableFolder.h"

#include <cerrno>

#include "platform/FileSystem.h"

int ProbeFolderWritable(const std::string& folder)
{
    std::string prefix = folder;
    if (prefix.empty() || PATH_SEPARATORS.find(prefix.back()) == std::string_view::npos)
        prefix += PATH_SEPARATOR;
    prefix += ".vosgrave-write-probe";
    // A probe left by a run that was killed takes its name; the next is tried.
    constexpr int NAMES_TRIED = 100;
    int result = EEXIST;
    for (int attempt = 0; attempt < NAMES_TRIED && result == EEXIST; ++attempt) {
        const std::string probe = prefix + (attempt ? "_" + std::to_string(attempt) : "");
        FileHandle file = NO_FILE_HANDLE;
        result = CreateNewFile(probe, file);
        if (result != 0)
            continue;
        static_cast<void>(CloseFile(file));
        static_cast<void>(RemoveFile(probe));
    }
    return result;
}
