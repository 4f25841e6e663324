#include "platform/LogFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int AppendLineToFile(const std::string& path, std::string_view headerWhenNew, std::string_view line)
{
    // Non-blocking, so that a FIFO under the log's name cannot hold the
    // processing thread at the open.
    constexpr int APPEND_FLAGS = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    std::string bytes;
    // The log is there for every line but a day's first, so it is opened as
    // it stands first; only a log not there yet is made. One made by another
    // program between the two opens is appended to as it is.
    int descriptor = open(path.c_str(), APPEND_FLAGS);
    if (descriptor < 0 && errno == ENOENT) {
        descriptor = open(path.c_str(), APPEND_FLAGS | O_CREAT | O_EXCL, 0644);
        if (descriptor < 0 && errno == EEXIST)
            descriptor = open(path.c_str(), APPEND_FLAGS);
    }
    if (descriptor < 0)
        return errno;
    // Writers take turns (readers need not): the one that finds the log empty
    // writes the header before its line, and no other line can come between
    // a log's making and its header. Where the file system keeps no locks,
    // the writes go on as they are.
    int lockResult = 0;
    do
        lockResult = flock(descriptor, LOCK_EX);
    while (lockResult != 0 && errno == EINTR);
    struct stat status { };
    if (fstat(descriptor, &status) == 0 && status.st_size == 0)
        bytes.append(headerWhenNew);
    bytes.append(line);

    int error = 0;
    ssize_t written = 0;
    do
        written = write(descriptor, bytes.data(), bytes.size());
    while (written < 0 && errno == EINTR);
    if (written < 0)
        error = errno;
    else if (static_cast<std::size_t>(written) != bytes.size())
        error = ENOSPC; // the rest would only make a second piece of the line
    if (close(descriptor) != 0 && error == 0)
        error = errno;
    return error;
}
