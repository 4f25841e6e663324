/*
 * Breaks a given moment or the current time into local calendar fields, both through LocalTimeOf;
 * a moment that cannot be converted gives a default LocalTime.
 */
#include "platform/LocalClock.h"

#include <windows.h>

#include "platform/win32/FileTime.h"

namespace {

LocalTime LocalTimeOf(const SYSTEMTIME& parts)
{
    LocalTime time;
    time.year = parts.wYear;
    time.month = parts.wMonth;
    time.day = parts.wDay;
    time.hour = parts.wHour;
    time.minute = parts.wMinute;
    time.second = parts.wSecond;
    return time;
}

}

LocalTime LocalTimeAt(std::time_t seconds)
{
    const std::int64_t fileTimeSeconds = static_cast<std::int64_t>(seconds) + EPOCH_FILETIME_SECONDS;
    // Checked before multiplying, as the product would overflow a signed 64-bit integer. Second 0
    // becomes 11,644,473,600 here and 116,444,736,000,000,000 steps below.
    if (fileTimeSeconds < 0 || fileTimeSeconds > INT64_MAX / FILETIME_STEPS_PER_SECOND)
        return {};
    const auto steps = static_cast<std::uint64_t>(fileTimeSeconds * FILETIME_STEPS_PER_SECOND);
    FILETIME utc {};
    utc.dwLowDateTime = static_cast<DWORD>(steps & 0xffffffffu);
    utc.dwHighDateTime = static_cast<DWORD>(steps >> 32);
    SYSTEMTIME utcParts {};
    SYSTEMTIME localParts {};
    // The null time zone means the system's current one.
    if (!FileTimeToSystemTime(&utc, &utcParts)
        || !SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts))
        return {};
    return LocalTimeOf(localParts);
}

LocalTime SystemLocalTime()
{
    SYSTEMTIME parts {};
    ::GetLocalTime(&parts);
    return LocalTimeOf(parts);
}
