/*
 * Replaces a file by writing the new contents beside it and renaming the result over it, so the
 * old contents stay in place until the new ones are completely written.
 */
#include "platform/FileReplacement.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/SystemErrors.h"
#include "platform/win32/WideText.h"

std::string ReplacementPathOf(const std::string& path)
{
    // In the same folder, hence on the same volume: MoveFileExW without MOVEFILE_COPY_ALLOWED
    // cannot move a file to another one.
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
        return ErrnoOfSystemError(GetLastError());
    int error = 0;
    DWORD written = 0;
    if (!WriteFile(handle, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr))
        error = ErrnoOfSystemError(GetLastError());
    else if (written != contents.size())
        error = ENOSPC;
    // A failed close also prevents the rename, but an earlier error is the one reported.
    if (!CloseHandle(handle) && error == 0)
        error = EIO;
    if (error == 0
        && !MoveFileExW(
            wideReplacement.c_str(), widePath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = ErrnoOfSystemError(GetLastError());
    // After a failure the half-made file goes, and the file at path keeps its old contents.
    if (error != 0)
        DeleteFileW(wideReplacement.c_str());
    return error;
}
