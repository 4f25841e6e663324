/*
 * Reads a file's modification time, following links, as seconds and nanoseconds; empty when stat
 * fails.
 */
#include "platform/FileTimes.h"

#include <sys/stat.h>

std::optional<InputInstant> LastWriteTime(const std::string& path)
{
    struct stat status { };
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return InputInstant { static_cast<std::int64_t>(status.st_mtim.tv_sec),
        static_cast<std::int64_t>(status.st_mtim.tv_nsec) };
}
