#include "fuzz/FuzzFailure.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

// The sanitizers' own: where their reports go. Weak, so that a fuzz build
// without them links too.
extern "C" [[gnu::weak]] void __sanitizer_set_report_fd(void* fd);

namespace {

int failureFd = STDERR_FILENO;

}

void KeepStandardErrorForFailures()
{
    failureFd = dup(STDERR_FILENO);
    if (__sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(failureFd)));
}

void Fail(const std::string& problem)
{
    const std::string line = "vosgrave fuzz: " + problem + "\n";
    [[maybe_unused]] const ssize_t written = write(failureFd, line.data(), line.size());
    std::abort();
}
