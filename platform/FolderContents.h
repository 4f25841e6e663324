// platform/FolderContents.h - what a folder holds, and the room left on its disk.
//
// Paths are UTF-8, as in FileSystem.h; results are errno numbers, 0 for
// success. For keeping a recordings folder within its limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One name in a folder. A symbolic link or other reparse point is neither a
// folder nor a regular file here, whatever it points to, so that following
// the listing never leaves the folder listed.
struct FolderEntry {
    std::string name;
    bool isFolder = false;
    bool isRegularFile = false;
};

// The entries of the folder at path, without "." and "..", in no particular
// order; entries is left empty after a failure.
[[nodiscard]] int ListFolder(const std::string& path, std::vector<FolderEntry>& entries);

// Removes the folder at path when it is empty (ENOTEMPTY, EEXIST or the like
// when it is not, and it stays).
[[nodiscard]] int RemoveEmptyFolder(const std::string& path);

// The size of the file system that holds path, and what of it this user may
// still fill, in bytes.
struct DiskSpace {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
};
[[nodiscard]] int GetDiskSpace(const std::string& path, DiskSpace& space);
