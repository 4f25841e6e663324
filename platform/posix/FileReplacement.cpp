/*
 * Replaces a file's contents by writing a sibling file in full and renaming it over the original,
 * so that a failed write leaves the old contents in place.
 */
#include "platform/FileReplacement.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

std::string ReplacementPathOf(const std::string& path)
{
    // The same folder means the same file system, which rename needs to swap the name in one step.
    return path + ".new";
}

int ReplaceFileContents(const std::string& path, std::string_view contents)
{
    const std::string replacement = ReplacementPathOf(path);
    // Truncated rather than exclusive: a replacement left by a crash is
    // simply written again.
    const int descriptor = open(replacement.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return errno;
    int error = 0;
    std::size_t done = 0;
    while (error == 0 && done < contents.size()) {
        const ssize_t written = write(descriptor, contents.data() + done, contents.size() - done);
        // An interrupted write matches none of the three branches, so the loop simply tries again.
        if (written < 0 && errno != EINTR)
            error = errno;
        else if (written == 0)
            error = ENOSPC;
        else if (written > 0)
            done += static_cast<std::size_t>(written);
    }
    // Some file systems report a failed write only at close, so this must succeed before the
    // rename.
    if (close(descriptor) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(replacement.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        unlink(replacement.c_str());
    return error;
}
