/*
 * Finds the running program's path through /proc; empty on failure.
 */
#include "platform/ExecutablePath.h"

#include <climits>
#include <unistd.h>

std::string ExecutablePath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0)
        return {};
    // readlink writes no terminating null, so length bounds the string.
    return std::string(path, static_cast<std::size_t>(length));
}
