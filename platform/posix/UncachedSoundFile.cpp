#include "platform/UncachedSoundFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Direct reads want offsets, lengths and buffers in whole blocks of the
// device; 4096 bytes is a whole number of them on every disk in use.
constexpr sf_count_t DIRECT_ALIGNMENT_BYTES = 4096;
constexpr sf_count_t WINDOW_BYTES = sf_count_t { 1 } << 20;

// Whether most of the file's pages are in the page cache already, as for a
// file just written or read: read from there, which costs least; a direct
// read would go to the disk for them again.
bool MostlyCached(int descriptor, off_t sizeBytes)
{
    if (sizeBytes <= 0)
        return true;
    const auto length = static_cast<std::size_t>(sizeBytes);
    void* mapping = mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor, 0);
    if (mapping == MAP_FAILED)
        return false;
    const auto pageBytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + pageBytes - 1) / pageBytes);
    const bool known = mincore(mapping, length, resident.data()) == 0;
    munmap(mapping, length);
    const auto residentPages = static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char page) { return (page & 1) != 0; }));
    return known && residentPages * 2 >= resident.size();
}

class DirectFileReader final : public UncachedInput {
public:
    // Owns both descriptors of the same file from here on.
    DirectFileReader(int direct, int buffered, void* window)
        : direct(direct)
        , buffered(buffered)
        , window(static_cast<char*>(window))
    {
    }

    ~DirectFileReader() override
    {
        std::free(window);
        close(direct);
        close(buffered);
    }

    DirectFileReader(const DirectFileReader&) = delete;
    DirectFileReader& operator=(const DirectFileReader&) = delete;

    int ReadError() const override { return readError; }

    static SF_VIRTUAL_IO Calls()
    {
        SF_VIRTUAL_IO calls {};
        calls.get_filelen = [](void* reader) { return static_cast<DirectFileReader*>(reader)->FileBytes(); };
        calls.seek = [](sf_count_t offset, int whence, void* reader) {
            return static_cast<DirectFileReader*>(reader)->Seek(offset, whence);
        };
        calls.read = [](void* bytes, sf_count_t count, void* reader) {
            return static_cast<DirectFileReader*>(reader)->Read(static_cast<char*>(bytes), count);
        };
        calls.write = [](const void*, sf_count_t, void*) { return sf_count_t { 0 }; };
        calls.tell = [](void* reader) { return static_cast<DirectFileReader*>(reader)->position; };
        return calls;
    }

private:
    // The length now: a file still being written goes on growing, as it
    // would for the library's own reads.
    sf_count_t FileBytes() const
    {
        struct stat status { };
        return fstat(buffered, &status) == 0 ? status.st_size : 0;
    }

    sf_count_t Seek(sf_count_t offset, int whence)
    {
        const sf_count_t base = whence == SEEK_CUR ? position : whence == SEEK_END ? FileBytes() : 0;
        if (base + offset < 0)
            return -1;
        position = base + offset;
        return position;
    }

    sf_count_t Read(char* bytes, sf_count_t count)
    {
        sf_count_t copied = 0;
        while (copied < count) {
            if (position < windowStart || position >= windowStart + windowBytes) {
                if (!Fill())
                    break;
            }
            const sf_count_t offset = position - windowStart;
            const sf_count_t part = std::min(count - copied, windowBytes - offset);
            std::memcpy(bytes + copied, window + offset, static_cast<std::size_t>(part));
            copied += part;
            position += part;
        }
        return copied;
    }

    // The window that holds position: its whole blocks read directly, the
    // partial block at the end of the file through the cache. False at the
    // end of the file or after a failed read.
    bool Fill()
    {
        windowStart = position / DIRECT_ALIGNMENT_BYTES * DIRECT_ALIGNMENT_BYTES;
        windowBytes = 0;
        const sf_count_t fileBytes = FileBytes();
        const sf_count_t directEnd = fileBytes / DIRECT_ALIGNMENT_BYTES * DIRECT_ALIGNMENT_BYTES;
        if (windowStart < directEnd) {
            windowBytes = ReadWhole(direct, std::min(WINDOW_BYTES, directEnd - windowStart));
            // A file system may refuse a direct read only when it comes (EINVAL):
            // the rest of the file is read through the cache.
            if (readError == EINVAL) {
                readError = 0;
                close(direct);
                direct = dup(buffered);
                windowBytes = ReadWhole(direct, std::min(WINDOW_BYTES, directEnd - windowStart));
            }
        } else if (windowStart < fileBytes) {
            windowBytes = ReadWhole(buffered, fileBytes - windowStart);
        }
        return readError == 0 && position < windowStart + windowBytes;
    }

    // Reads up to count bytes at windowStart into the window: fewer only at
    // the end of the file or after a failure, noted in readError.
    sf_count_t ReadWhole(int descriptor, sf_count_t count)
    {
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t read = pread(
                descriptor, window + done, static_cast<std::size_t>(count - done), windowStart + done);
            if (read < 0 && errno == EINTR)
                continue;
            if (read < 0)
                readError = errno;
            if (read <= 0)
                break;
            done += read;
        }
        return done;
    }

    int direct;
    int buffered;
    char* window;
    sf_count_t windowStart = 0;
    sf_count_t windowBytes = 0;
    sf_count_t position = 0;
    int readError = 0;
};

}

SNDFILE* OpenUncachedSoundFile(const std::string& path, SF_INFO& info, std::unique_ptr<UncachedInput>& input)
{
    const int buffered = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status { };
    if (buffered < 0)
        return nullptr;
    int direct
        = fstat(buffered, &status) == 0 && S_ISREG(status.st_mode) && !MostlyCached(buffered, status.st_size)
        ? open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT)
        : -1;
    // Both opens must have found the same file, should the name have moved on between them.
    struct stat directStatus { };
    if (direct >= 0
        && (fstat(direct, &directStatus) != 0 || directStatus.st_dev != status.st_dev
            || directStatus.st_ino != status.st_ino)) {
        close(direct);
        direct = -1;
    }
    void* window = nullptr;
    if (direct < 0 || posix_memalign(&window, DIRECT_ALIGNMENT_BYTES, WINDOW_BYTES) != 0) {
        if (direct >= 0)
            close(direct);
        close(buffered);
        return nullptr;
    }
    auto reader = std::make_unique<DirectFileReader>(direct, buffered, window);
    SF_VIRTUAL_IO calls = DirectFileReader::Calls();
    SNDFILE* file = sf_open_virtual(&calls, SFM_READ, &info, reader.get());
    if (file)
        input = std::move(reader);
    return file;
}
