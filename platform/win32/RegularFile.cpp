#include "platform/RegularFile.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/win32/WideText.h"

namespace {

// Windows opens no file in a way that waits, but reads from a console or a
// pipe would: the runtime tells them by the handle's type.
std::string KindOf(unsigned short mode)
{
    if ((mode & _S_IFMT) == _S_IFDIR)
        return "a directory";
    if ((mode & _S_IFMT) == _S_IFCHR)
        return "a device";
    if ((mode & _S_IFMT) == _S_IFIFO)
        return "a pipe";
    return "a file of another kind";
}

bool SameFile(int first, int second)
{
    BY_HANDLE_FILE_INFORMATION one {};
    BY_HANDLE_FILE_INFORMATION other {};
    return GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(first)), &one)
        && GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(second)), &other)
        && one.dwVolumeSerialNumber == other.dwVolumeSerialNumber
        && one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

// The runtime's positioned transfer: seek, then read or write what is left.
template <typename Transfer>
int TransferAt(int file, std::uint64_t offset, std::size_t count, Transfer transfer)
{
    if (_lseeki64(file, static_cast<__int64>(offset), SEEK_SET) < 0)
        return errno;
    std::size_t done = 0;
    while (done < count) {
        const int step = transfer(done, static_cast<unsigned>(count - done));
        if (step < 0)
            return errno;
        if (step == 0)
            return EIO;
        done += static_cast<std::size_t>(step);
    }
    return 0;
}

}

RegularFile::~RegularFile()
{
    static_cast<void>(Close());
}

int RegularFile::Open(const std::string& name)
{
    path = name;
    reading = _wopen(WidePathFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (reading < 0) {
        const int error = errno;
        // A folder cannot be opened as a file at all: it is refused as access denied.
        struct _stati64 status { };
        // The runtime's stat is given the plain form: it takes '?' for a wildcard.
        if (error == EACCES && _wstati64(WideFromUtf8(path).c_str(), &status) == 0
            && (status.st_mode & _S_IFMT) != _S_IFREG) {
            otherKind = KindOf(status.st_mode);
            return 0;
        }
        return error;
    }
    struct _stati64 status { };
    if (_fstati64(reading, &status) != 0)
        return errno;
    if ((status.st_mode & _S_IFMT) != _S_IFREG) {
        otherKind = KindOf(status.st_mode);
        _close(reading);
        reading = -1;
        return 0;
    }
    fileBytes = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

int RegularFile::ReadAt(std::uint64_t offset, void* bytes, std::size_t count)
{
    return TransferAt(reading, offset, count, [this, bytes](std::size_t done, unsigned step) {
        return _read(reading, static_cast<char*>(bytes) + done, step);
    });
}

int RegularFile::OpenForWriting()
{
    writing = _wopen(WidePathFromUtf8(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (writing < 0)
        return errno;
    return SameFile(reading, writing) ? 0 : FILE_REPLACED;
}

int RegularFile::WriteAt(std::uint64_t offset, const void* bytes, std::size_t count)
{
    return TransferAt(writing, offset, count, [this, bytes](std::size_t done, unsigned step) {
        return _write(writing, static_cast<const char*>(bytes) + done, step);
    });
}

int RegularFile::Close()
{
    int error = 0;
    if (writing >= 0 && _close(writing) != 0)
        error = errno;
    if (reading >= 0 && _close(reading) != 0 && error == 0)
        error = errno;
    writing = -1;
    reading = -1;
    return error;
}
