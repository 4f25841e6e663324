/*
 * Reports the processor time and the peak memory of the running process, or 0 when the system
 * refuses the figures.
 */
#include "platform/ProcessUsage.h"

#include <windows.h>

#include <psapi.h>

#include "platform/win32/FileTime.h"

double CpuSecondsUsed()
{
    FILETIME created {};
    FILETIME ended {};
    FILETIME kernel {};
    FILETIME user {};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return 0;
    // These two are durations, not moments, so no epoch is subtracted: 15'000'000 steps give 1.5
    // seconds.
    return static_cast<double>(StepsOf(kernel) + StepsOf(user)) / FILETIME_STEPS_PER_SECOND;
}

std::uint64_t PeakMemoryKibibytes()
{
    PROCESS_MEMORY_COUNTERS counters {};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize / 1024;
}
