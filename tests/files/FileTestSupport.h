// tests/files/FileTestSupport.h - breaking the file system under the writer on
// demand, and checking that nothing was left open.
#pragma once

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <sys/resource.h>

// While it lives, no file of the process may grow beyond maximumBytes: a write
// that would goes short, and the next one fails with EFBIG instead of raising
// SIGXFSZ. The limit and the signal's disposition are put back at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t maximumBytes)
    {
        getrlimit(RLIMIT_FSIZE, &previousLimit);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previousLimit;
        limit.rlim_cur = maximumBytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previousLimit);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previousLimit {};
    void (*previousHandler)(int) = SIG_DFL;
};

inline std::size_t OpenFileDescriptorCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}
