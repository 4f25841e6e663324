#include "platform/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Calls writeFrom until all of count bytes are written, carrying on after short
// writes and interrupted calls; writeFrom(done) writes from byte done on and
// answers as write(2) does.
template <typename WriteFrom>
int WriteInFull(std::uint32_t count, std::uint32_t& written, WriteFrom writeFrom)
{
    written = 0;
    while (written < count) {
        const ssize_t result = writeFrom(written);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (result == 0)
            return EIO;
        written += static_cast<std::uint32_t>(result);
    }
    return 0;
}

int DescriptorOf(FileHandle file)
{
    return static_cast<int>(file);
}

// A file system that cannot sync (some network and FUSE ones) says so with
// EINVAL, ENOTSUP or ENOSYS: nothing more can be done there, and refusing
// would leave no recording at all.
int SyncErrorOrSuccess(int error)
{
    return error == EINVAL || error == ENOTSUP || error == ENOSYS ? 0 : error;
}

}

int CreateNewFile(const std::string& path, FileHandle& file)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return errno;
    file = descriptor;
    return 0;
}

int WriteToFile(FileHandle file, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    return WriteInFull(count, written,
        [&](std::uint32_t done) { return write(DescriptorOf(file), bytes + done, count - done); });
}

int WriteToFileAt(FileHandle file, const std::uint8_t* bytes, std::uint32_t count, std::uint64_t offset)
{
    std::uint32_t written = 0;
    return WriteInFull(count, written, [&](std::uint32_t done) {
        return pwrite(DescriptorOf(file), bytes + done, count - done, static_cast<off_t>(offset + done));
    });
}

int SyncFileData(FileHandle file)
{
    // fdatasync writes the length with the data, as a read needs it, and
    // leaves out the times, which nothing here reads.
    while (fdatasync(DescriptorOf(file)) != 0) {
        if (errno != EINTR)
            return SyncErrorOrSuccess(errno);
    }
    return 0;
}

int CloseFile(FileHandle file)
{
    // POSIX leaves the descriptor closed even when close reports an error, so
    // it is never retried.
    return close(DescriptorOf(file)) == 0 ? 0 : errno;
}

int CheckFileHasName(FileHandle file)
{
    struct stat status { };
    if (fstat(DescriptorOf(file), &status) != 0)
        return errno;
    return status.st_nlink == 0 ? ENOENT : 0;
}

int RemoveFile(const std::string& path)
{
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

bool MakeFolder(const std::string& path)
{
    return mkdir(path.c_str(), 0755) == 0;
}

int SyncFolder(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    int error = 0;
    while (fsync(descriptor) != 0) {
        if (errno != EINTR) {
            error = SyncErrorOrSuccess(errno);
            break;
        }
    }
    close(descriptor);
    return error;
}

bool SetCurrentFolder(const std::string& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    return chdir(path.c_str()) == 0;
}

std::size_t NarrowPathBytes(const std::string& path)
{
    return path.size();
}
