#include "platform/LogFile.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/SystemErrors.h"
#include "platform/win32/WideText.h"

namespace {

// The errno for what an append to a log can meet, so that the caller reads
// the same reasons as on POSIX.
int AppendErrnoOf(DWORD error, const std::wstring& widePath)
{
    // A folder of that name is refused as "access denied".
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(widePath.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return EISDIR;
    }
    return ErrnoOfSystemError(error);
}

HANDLE OpenForAppend(const std::wstring& widePath, DWORD disposition)
{
    // Readers and other writers keep their own access to a log they follow.
    // Appending only, with the read access that the turn's lock and the size
    // asked for need; no write access, which would let a write land elsewhere
    // than at the end.
    return CreateFileW(widePath.c_str(), FILE_APPEND_DATA | GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
        nullptr);
}

}

int AppendLineToFile(const std::string& path, std::string_view headerWhenNew, std::string_view line)
{
    const std::wstring widePath = WidePathFromUtf8(path);
    std::string bytes;
    HANDLE handle = OpenForAppend(widePath, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) {
        if (const DWORD error = GetLastError(); error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return AppendErrnoOf(error, widePath);
        handle = OpenForAppend(widePath, OPEN_EXISTING);
        if (handle == INVALID_HANDLE_VALUE)
            return AppendErrnoOf(GetLastError(), widePath);
    }

    // Another writer of the same log (a second recorder on the same base
    // folder) appends its line before or after this one, never into it or
    // before its header: an
    // append-only handle is meant to give that, but not every system's
    // implementation holds it between handles, so the writers take turns by a
    // lock on one byte far past any log's end, which no reader ever reads
    // (a lock on the lines themselves would refuse a reader's read).
    OVERLAPPED turn {};
    turn.Offset = MAXDWORD;
    turn.OffsetHigh = 0x7fffffff;
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
    // The writer that finds the log empty writes its header, so that no line
    // comes between a log's making and its header.
    LARGE_INTEGER size {};
    if (GetFileSizeEx(handle, &size) && size.QuadPart == 0)
        bytes.append(headerWhenNew);
    bytes.append(line);
    int error = 0;
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        error = AppendErrnoOf(GetLastError(), widePath);
    else if (written != bytes.size())
        error = ENOSPC; // the rest would only make a second piece of the line
    if (locked)
        UnlockFileEx(handle, 0, 1, 0, &turn);
    if (!CloseHandle(handle) && error == 0)
        error = EIO;
    return error;
}
