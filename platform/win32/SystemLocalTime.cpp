#include "platform/LocalClock.h"

#include <windows.h>

#include "platform/win32/FileTime.h"

namespace {

// The local time at the moment utc, the zone's offset from the difference of
// the two counts; all fields 0 when the system cannot convert it.
LocalTime LocalTimeOfUtc(const FILETIME& utc)
{
    SYSTEMTIME utcParts {};
    SYSTEMTIME localParts {};
    FILETIME local {};
    if (!FileTimeToSystemTime(&utc, &utcParts)
        || !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts)
        || !SystemTimeToFileTime(&localParts, &local))
        return {};
    LocalTime time;
    time.year = localParts.wYear;
    time.month = localParts.wMonth;
    time.day = localParts.wDay;
    time.hour = localParts.wHour;
    time.minute = localParts.wMinute;
    time.second = localParts.wSecond;
    const auto aheadSteps = static_cast<std::int64_t>(StepsOf(local) - StepsOf(utc));
    time.utcOffsetSeconds = static_cast<std::int32_t>(aheadSteps / FILETIME_STEPS_PER_SECOND);
    return time;
}

}

LocalTime LocalTimeAt(std::time_t seconds)
{
    const std::int64_t fileTimeSeconds = static_cast<std::int64_t>(seconds) + EPOCH_FILETIME_SECONDS;
    if (fileTimeSeconds < 0 || fileTimeSeconds > INT64_MAX / FILETIME_STEPS_PER_SECOND)
        return {};
    const auto steps = static_cast<std::uint64_t>(fileTimeSeconds * FILETIME_STEPS_PER_SECOND);
    FILETIME utc {};
    utc.dwLowDateTime = static_cast<DWORD>(steps & 0xffffffffu);
    utc.dwHighDateTime = static_cast<DWORD>(steps >> 32);
    return LocalTimeOfUtc(utc);
}

LocalTime SystemLocalTime()
{
    FILETIME utc {};
    GetSystemTimeAsFileTime(&utc);
    return LocalTimeOfUtc(utc);
}
