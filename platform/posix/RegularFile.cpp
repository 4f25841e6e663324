/*
 * Reads and writes a regular file at given offsets, through separate descriptors for each
 * direction. Open comes first and serves ReadAt; OpenForWriting opens the same path again and
 * checks that it still leads to the file being read, after which WriteAt may be used. Close ends
 * both.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Called once a file is known not to be regular. Links do not show up here, since open has
// followed them.
std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a file of another kind";
}

// Without O_NONBLOCK the open of a FIFO would wait for a writer, and that of
// some devices for a line or a medium; O_NOCTTY keeps a terminal from
// becoming the tool's own.
int OpenWithoutWaiting(const std::string& path, int access, struct stat& status)
{
    const int file = open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return -1;
    if (fstat(file, &status) != 0) {
        // close may overwrite the errno that the callers return.
        const int error = errno;
        close(file);
        errno = error;
        return -1;
    }
    return file;
}

}

RegularFile::~RegularFile()
{
    static_cast<void>(Close());
}

int RegularFile::Open(const std::string& name)
{
    path = name;
    struct stat status { };
    reading = OpenWithoutWaiting(path, O_RDONLY, status);
    if (reading < 0)
        return errno;
    // Another kind of file is not an error: the result is 0, with otherKind filled in and reading
    // at -1, so callers must check for it before ReadAt.
    if (!S_ISREG(status.st_mode)) {
        otherKind = KindOf(status.st_mode);
        close(reading);
        reading = -1;
        return 0;
    }
    // A regular file is read as blocking reads do, whatever the file system
    // would make of the flag (mandatory locks answer EAGAIN with it).
    if (fcntl(reading, F_SETFL, fcntl(reading, F_GETFL) & ~O_NONBLOCK) != 0)
        return errno;
    fileBytes = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

// All of count or an error: reaching the end of the file early gives EIO. pread takes its own
// offset and leaves the file position alone.
int RegularFile::ReadAt(std::uint64_t offset, void* bytes, std::size_t count)
{
    auto* into = static_cast<char*>(bytes);
    while (count > 0) {
        const ssize_t done = pread(reading, into, count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return errno;
        if (done == 0)
            return EIO;
        into += done;
        offset += static_cast<std::uint64_t>(done);
        count -= static_cast<std::size_t>(done);
    }
    return 0;
}

int RegularFile::OpenForWriting()
{
    struct stat toWrite { };
    writing = OpenWithoutWaiting(path, O_WRONLY, toWrite);
    if (writing < 0)
        return errno;
    struct stat wasRead { };
    if (fstat(reading, &wasRead) != 0)
        return errno;
    // Device and inode together identify a file, so a different file now under the same name is
    // caught before anything is written to it.
    if (toWrite.st_dev != wasRead.st_dev || toWrite.st_ino != wasRead.st_ino)
        return FILE_REPLACED;
    if (fcntl(writing, F_SETFL, fcntl(writing, F_GETFL) & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

int RegularFile::WriteAt(std::uint64_t offset, const void* bytes, std::size_t count)
{
    const auto* from = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t done = pwrite(writing, from, count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return errno;
        if (done == 0)
            return EIO;
        from += done;
        offset += static_cast<std::uint64_t>(done);
        count -= static_cast<std::size_t>(done);
    }
    return 0;
}

// The first error is kept, yet both descriptors are closed. Setting them to -1 makes a second
// call, such as the destructor's, do nothing; the destructor drops the error, so a writer that
// needs it must call this itself.
int RegularFile::Close()
{
    int error = 0;
    if (writing >= 0 && close(writing) != 0)
        error = errno;
    if (reading >= 0 && close(reading) != 0 && error == 0)
        error = errno;
    writing = -1;
    reading = -1;
    return error;
}
