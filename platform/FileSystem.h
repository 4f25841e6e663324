// platform/FileSystem.h - the files and folders of a recording, in the system's own calls.
//
// Paths are UTF-8 throughout the program. The Windows build turns them into
// UTF-16 at every call, so any name the file system can hold works, whatever
// the system's code page. Results are errno numbers on both systems (0 for
// success: EEXIST for a name that is taken, ENOSPC for a full disk, ...), so
// the writer's codes mean the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
// Windows takes either separator in a path; its own is the backslash.
inline constexpr std::string_view PATH_SEPARATORS = "\\/";
#else
inline constexpr char PATH_SEPARATOR = '/';
inline constexpr std::string_view PATH_SEPARATORS = "/";
#endif

using FileHandle = std::intptr_t;
inline constexpr FileHandle NO_FILE_HANDLE = -1;

// Creates path for binary writing, exclusively: a file or folder of that name
// is never opened, truncated or replaced (EEXIST). On success file holds the
// new handle.
[[nodiscard]] int CreateNewFile(const std::string& path, FileHandle& file);
// Writes all of count bytes at the file's position, carrying on after short
// writes and interrupted calls; written counts the bytes that reached the file
// whether or not the write failed.
[[nodiscard]] int WriteToFile(
    FileHandle file, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written);
// The same at a fixed offset, leaving the file's position where it is.
[[nodiscard]] int WriteToFileAt(
    FileHandle file, const std::uint8_t* bytes, std::uint32_t count, std::uint64_t offset);
// Returns once the file's data and the metadata needed to read it back (its
// length) are on stable storage, as a power cut would leave them: what was
// written before it survives one. EIO and the like when the device failed
// to take them. A file system that cannot sync at all counts as success, as
// nothing more could be done there.
[[nodiscard]] int SyncFileData(FileHandle file);
// The handle is gone afterwards whatever the result.
[[nodiscard]] int CloseFile(FileHandle file);
// 0 while the open file still has a name in some folder; ENOENT once it has
// none, as when its folder was deleted under it (only POSIX systems let that
// happen to an open file); else the errno of asking.
[[nodiscard]] int CheckFileHasName(FileHandle file);
// Removes the file at path, which no handle of this process holds open.
[[nodiscard]] int RemoveFile(const std::string& path);

// Makes one folder (its parent must exist); false when it could not be made,
// also when it is already there (errno EEXIST). After false, errno says why.
bool MakeFolder(const std::string& path);
// Returns once the names made in the folder at path so far are on stable
// storage, so that a file made there is found after a power cut. Windows has
// no such call: there it returns 0 at once (NTFS logs a new name in its
// journal, which the new file's SyncFileData writes out too).
[[nodiscard]] int SyncFolder(const std::string& path);
// Makes path the process's current folder; false, with the current folder
// unchanged, when it cannot be entered (an empty path never can: ENOENT).
// After false, errno says why.
bool SetCurrentFolder(const std::string& path);

// The length of path in the system's narrow strings: its UTF-8 bytes, and on
// Windows its bytes in the ANSI code page, where a character that code page
// cannot hold counts as the one byte of the '?' it would become there.
[[nodiscard]] std::size_t NarrowPathBytes(const std::string& path);
