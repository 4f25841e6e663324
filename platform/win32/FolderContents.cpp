/*
 * Lists a folder, removes an empty one and measures its disk's space. Each function returns 0 or
 * an errno number, which LastErrno takes from the thread's last error, so it has to run before
 * another system call can replace that error.
 */
#include "platform/FolderContents.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/SystemErrors.h"
#include "platform/win32/WideText.h"

namespace {

int LastErrno()
{
    return ErrnoOfSystemError(GetLastError());
}

}

int ListFolder(const std::string& path, std::vector<FolderEntry>& entries)
{
    entries.clear();
    WIN32_FIND_DATAW found {};
    const HANDLE search = FindFirstFileW(WidePathFromUtf8(path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return LastErrno();
    int error = 0;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const DWORD attributes = found.dwFileAttributes;
        // A junction or a symbolic link leads out of the folder listed.
        const bool reparsePoint = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A reparse point is listed as neither folder nor file, so a caller that descends into
        // folders does not follow it.
        entries.push_back({ Utf8FromWide(name), folder && !reparsePoint, !folder && !reparsePoint });
    } while (FindNextFileW(search, &found));
    // FindNextFileW also returns zero at the normal end, so only the error code tells a full
    // listing from one broken off. It is read before FindClose can change it.
    if (GetLastError() != ERROR_NO_MORE_FILES)
        error = LastErrno();
    FindClose(search);
    if (error != 0)
        entries.clear();
    return error;
}

int RemoveEmptyFolder(const std::string& path)
{
    return RemoveDirectoryW(WidePathFromUtf8(path).c_str()) ? 0 : LastErrno();
}

int GetDiskSpace(const std::string& path, DiskSpace& space)
{
    ULARGE_INTEGER available {};
    ULARGE_INTEGER total {};
    if (!GetDiskFreeSpaceExW(WidePathFromUtf8(path).c_str(), &available, &total, nullptr))
        return LastErrno();
    space.totalBytes = total.QuadPart;
    space.availableBytes = available.QuadPart;
    return 0;
}
