/*
 * Opens existing disk files for shared reading and reads them in sequence, each read going on
 * where the last one ended. Both functions return 0 or an errno value.
 */
#include "platform/FileReading.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/SystemErrors.h"
#include "platform/win32/WideText.h"

int OpenFileForReading(const std::string& path, FileHandle& file, std::uint64_t& sizeBytes)
{
    const std::wstring widePath = WidePathFromUtf8(path);
    // Asked first, because CreateFileW refuses a folder opened this way as "access denied", which
    // would hide the real reason.
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EISDIR;
    // The recorder and other readers keep their access to a file read here.
    const HANDLE handle
        = CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ErrnoOfSystemError(GetLastError());
    LARGE_INTEGER size {};
    // Pipes and devices are refused, as they have no size to report; file and sizeBytes are set
    // only on success.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
        CloseHandle(handle);
        return EINVAL;
    }
    file = reinterpret_cast<FileHandle>(handle);
    sizeBytes = static_cast<std::uint64_t>(size.QuadPart);
    return 0;
}

int ReadFromFile(FileHandle file, std::uint8_t* bytes, std::uint32_t count, std::uint32_t& read)
{
    read = 0;
    while (read < count) {
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(file), bytes + read, count - read, &got, nullptr))
            return ErrnoOfSystemError(GetLastError());
        // The end of the file is no error: read is then below count, and 0 if nothing was left.
        if (got == 0)
            break;
        read += got;
    }
    return 0;
}
