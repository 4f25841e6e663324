/*
 * Opens regular files for reading and fills a caller's buffer from them, reporting failures as
 * errno values.
 */
#include "platform/FileReading.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenFileForReading(const std::string& path, FileHandle& file, std::uint64_t& sizeBytes)
{
    // Non-blocking, so that a FIFO under a recording's name cannot hold the open.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return errno;
    struct stat status { };
    int error = 0;
    // The open descriptor is what gets checked, so the kind and size belong to the very file that
    // will be read, even if the name changes hands.
    if (fstat(descriptor, &status) != 0)
        error = errno;
    else if (S_ISDIR(status.st_mode))
        error = EISDIR;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    if (error != 0) {
        close(descriptor);
        return error;
    }
    file = descriptor;
    sizeBytes = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

int ReadFromFile(FileHandle file, std::uint8_t* bytes, std::uint32_t count, std::uint32_t& read)
{
    read = 0;
    while (read < count) {
        const ssize_t got = ::read(static_cast<int>(file), bytes + read, count - read);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        // The end of the file is no error: with 100 bytes wanted and 60 left, the result is 0 and
        // read is 60.
        if (got == 0)
            break;
        read += static_cast<std::uint32_t>(got);
    }
    return 0;
}
