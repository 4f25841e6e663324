/*
 * Lists a folder, removes an empty one and measures the space on a file system, each returning 0
 * or an errno value.
 */
#include "platform/FolderContents.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int ListFolder(const std::string& path, std::vector<FolderEntry>& entries)
{
    entries.clear();
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr)
        return errno;
    const int folderFd = dirfd(folder);
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = readdir(folder);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // lstat's view, never the target of a link: d_type is not filled in
        // by every file system.
        struct stat status { };
        // An entry that cannot be examined, such as one deleted since readdir named it, is left
        // out without failing the listing.
        if (fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entries.push_back({ entry->d_name, S_ISDIR(status.st_mode), S_ISREG(status.st_mode) });
    }
    closedir(folder);
    // A listing cut short by an error is not handed over as if it were whole.
    if (error != 0)
        entries.clear();
    return error;
}

int RemoveEmptyFolder(const std::string& path)
{
    return rmdir(path.c_str()) == 0 ? 0 : errno;
}

int GetDiskSpace(const std::string& path, DiskSpace& space)
{
    struct statvfs status { };
    if (statvfs(path.c_str(), &status) != 0)
        return errno;
    // Block counts are in fragment units: 1000 blocks of 4096 bytes make 4096000 bytes.
    const std::uint64_t unitBytes = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
    space.totalBytes = std::uint64_t { status.f_blocks } * unitBytes;
    space.availableBytes = std::uint64_t { status.f_bavail } * unitBytes;
    return 0;
}
