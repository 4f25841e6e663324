/*
 * Reports this process's own processor time, user and system together, and its peak resident
 * memory, which Linux counts in kibibytes.
 */
#include "platform/ProcessUsage.h"

#include <sys/resource.h>

double CpuSecondsUsed()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::uint64_t PeakMemoryKibibytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss);
}
