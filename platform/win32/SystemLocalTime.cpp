#include "platform/LocalClock.h"

#include <windows.h>

#include "platform/win32/FileTime.h"

namespace {

// The calendar fields of a SYSTEMTIME as those of a local time, and back; a
// SYSTEMTIME holds no offset from UTC.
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

SYSTEMTIME SystemTimeOf(const LocalTime& time)
{
    SYSTEMTIME parts {};
    parts.wYear = time.year;
    parts.wMonth = time.month;
    parts.wDay = time.day;
    parts.wHour = time.hour;
    parts.wMinute = time.minute;
    parts.wSecond = time.second;
    return parts;
}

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
    LocalTime time = LocalTimeOf(localParts);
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

std::optional<std::int64_t> SecondsAtLocalTime(const LocalTime& time)
{
    // The system's zone, as LocalTimeAt reads it, not the C runtime's reading
    // of the TZ variable.
    const SYSTEMTIME local = SystemTimeOf(time);
    SYSTEMTIME utcParts {};
    FILETIME utc {};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utcParts)
        || !SystemTimeToFileTime(&utcParts, &utc))
        return std::nullopt;
    return static_cast<std::int64_t>(StepsOf(utc)) / FILETIME_STEPS_PER_SECOND - EPOCH_FILETIME_SECONDS;
}

LocalTime SystemLocalTime()
{
    FILETIME utc {};
    GetSystemTimeAsFileTime(&utc);
    return LocalTimeOfUtc(utc);
}
