// tests/files/FileTestSupport.h - breaking the file system under the writer on
// demand. Windows has no per-process limit on a file's size, so these faults
// are made on POSIX systems only.
#pragma once

#ifndef _WIN32

#include <csignal>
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

#endif
