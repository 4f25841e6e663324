#include "platform/FileReplacement.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/WideText.h"

namespace {

int ReplaceErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    default:
        return EIO;
    }
}

}

std::string ReplacementPathOf(const std::string& path)
{
    return path + ".new";
}

int ReplaceFileContents(const std::string& path, std::string_view contents)
{
    const std::wstring widePath = WidePathFromUtf8(path);
    const std::wstring wideReplacement = WidePathFromUtf8(ReplacementPathOf(path));
    // Shared for deleting, so that a reader holding the page open does not
    // stop the rename.
    const HANDLE handle = CreateFileW(wideReplacement.c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ReplaceErrnoOf(GetLastError());
    int error = 0;
    DWORD written = 0;
    if (!WriteFile(handle, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr))
        error = ReplaceErrnoOf(GetLastError());
    else if (written != contents.size())
        error = ENOSPC;
    if (!CloseHandle(handle) && error == 0)
        error = EIO;
    if (error == 0
        && !MoveFileExW(
            wideReplacement.c_str(), widePath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = ReplaceErrnoOf(GetLastError());
    if (error != 0)
        DeleteFileW(wideReplacement.c_str());
    return error;
}
