#include "platform/FileSystem.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/SystemErrors.h"
#include "platform/win32/WideText.h"

namespace {

HANDLE HandleOf(FileHandle file)
{
    return reinterpret_cast<HANDLE>(file);
}

int LastErrno()
{
    return ErrnoOfSystemError(GetLastError());
}

// False with errno set from the system's error, as the POSIX calls leave it.
bool SucceededOrSetErrno(BOOL succeeded)
{
    if (!succeeded)
        errno = LastErrno();
    return succeeded != 0;
}

}

int CreateNewFile(const std::string& path, FileHandle& file)
{
    const std::wstring widePath = WidePathFromUtf8(path);
    // CREATE_NEW fails on any existing name, so a recording never replaces a file.
    const HANDLE handle = CreateFileW(widePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder of that name is refused as "access denied": the name is taken all the same.
        if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(widePath.c_str()) != INVALID_FILE_ATTRIBUTES)
            return EEXIST;
        return ErrnoOfSystemError(error);
    }
    file = reinterpret_cast<FileHandle>(handle);
    return 0;
}

int WriteToFile(FileHandle file, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    written = 0;
    while (written < count) {
        DWORD done = 0;
        if (!WriteFile(HandleOf(file), bytes + written, count - written, &done, nullptr))
            return LastErrno();
        if (done == 0)
            return EIO;
        written += done;
    }
    return 0;
}

int WriteToFileAt(FileHandle file, const std::uint8_t* bytes, std::uint32_t count, std::uint64_t offset)
{
    // A positioned write moves a synchronous handle's position too: put it back.
    LARGE_INTEGER position {};
    if (!SetFilePointerEx(HandleOf(file), LARGE_INTEGER {}, &position, FILE_CURRENT))
        return LastErrno();
    LARGE_INTEGER target {};
    target.QuadPart = static_cast<LONGLONG>(offset);
    int error = 0;
    if (SetFilePointerEx(HandleOf(file), target, nullptr, FILE_BEGIN)) {
        std::uint32_t written = 0;
        error = WriteToFile(file, bytes, count, written);
    } else {
        error = LastErrno();
    }
    if (!SetFilePointerEx(HandleOf(file), position, nullptr, FILE_BEGIN) && error == 0)
        error = LastErrno();
    return error;
}

int SyncFileData(FileHandle file)
{
    return FlushFileBuffers(HandleOf(file)) ? 0 : LastErrno();
}

int CloseFile(FileHandle file)
{
    return CloseHandle(HandleOf(file)) ? 0 : LastErrno();
}

int CheckFileHasName(FileHandle file)
{
    BY_HANDLE_FILE_INFORMATION information {};
    if (!GetFileInformationByHandle(HandleOf(file), &information))
        return LastErrno();
    return information.nNumberOfLinks == 0 ? ENOENT : 0;
}

int RemoveFile(const std::string& path)
{
    return DeleteFileW(WidePathFromUtf8(path).c_str()) ? 0 : LastErrno();
}

bool MakeFolder(const std::string& path)
{
    return SucceededOrSetErrno(CreateDirectoryW(WidePathFromUtf8(path).c_str(), nullptr));
}

int SyncFolder(const std::string&)
{
    // Windows cannot sync a folder: a new name goes into NTFS's journal, which
    // the FlushFileBuffers of the file made under it writes out as well.
    return 0;
}

bool SetCurrentFolder(const std::string& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // The plain form: the system holds the current folder to MAX_PATH unless
    // long paths are enabled, in either form; a base folder within
    // MAX_BASE_FOLDER_BYTES leaves its day folders inside that bound.
    return SucceededOrSetErrno(SetCurrentDirectoryW(WideFromUtf8(path).c_str()));
}

std::size_t NarrowPathBytes(const std::string& path)
{
    const std::wstring widePath = WideFromUtf8(path);
    if (widePath.empty())
        return 0;
    const int bytes = WideCharToMultiByte(
        CP_ACP, 0, widePath.data(), static_cast<int>(widePath.size()), nullptr, 0, nullptr, nullptr);
    return static_cast<std::size_t>(bytes);
}
