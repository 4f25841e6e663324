#include "cli/LocalTimeSeconds.h"

#include "platform/win32/FileTime.h"

std::optional<std::int64_t> SecondsAtLocalTime(const LocalTime& time)
{
    // The system's zone, as LocalTimeAt reads it, not the C runtime's reading
    // of the TZ variable.
    SYSTEMTIME local {};
    local.wYear = time.year;
    local.wMonth = time.month;
    local.wDay = time.day;
    local.wHour = time.hour;
    local.wMinute = time.minute;
    local.wSecond = time.second;
    SYSTEMTIME utc {};
    FILETIME steps {};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &steps))
        return std::nullopt;
    return static_cast<std::int64_t>(StepsOf(steps)) / FILETIME_STEPS_PER_SECOND - EPOCH_FILETIME_SECONDS;
}
