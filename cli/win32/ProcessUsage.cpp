/*
 * Asks Windows for this process's CPU time and peak working set. Both queries answer 0 when the
 * system call fails, so a caller cannot tell failure from no use.
 */
#include "cli/ProcessUsage.h"

#include <windows.h>

#include <psapi.h>

namespace {

// FILETIME durations count 100-nanosecond steps.
std::uint64_t StepsOf(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}

double CpuSecondsUsed()
{
    FILETIME created {};
    FILETIME ended {};
    FILETIME kernel {};
    FILETIME user {};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return 0;
    // Steps to seconds: 15,000,000 steps give 1.5. Time on several threads adds up and can exceed
    // the time elapsed.
    return static_cast<double>(StepsOf(kernel) + StepsOf(user)) / 1e7;
}

std::uint64_t PeakMemoryKibibytes()
{
    PROCESS_MEMORY_COUNTERS counters {};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize / 1024;
}
