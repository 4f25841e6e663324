#include "platform/LocalClock.h"

namespace {

// The C library's broken-down time as the fields of a local time, its offset
// from UTC included.
LocalTime LocalTimeOf(const std::tm& parts)
{
    LocalTime time;
    time.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    time.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    time.day = static_cast<std::uint16_t>(parts.tm_mday);
    time.hour = static_cast<std::uint16_t>(parts.tm_hour);
    time.minute = static_cast<std::uint16_t>(parts.tm_min);
    time.second = static_cast<std::uint16_t>(parts.tm_sec);
    time.utcOffsetSeconds = static_cast<std::int32_t>(parts.tm_gmtoff);
    return time;
}

// The other way, for mktime, which finds the offset itself.
std::tm PartsOf(const LocalTime& time)
{
    std::tm parts {};
    parts.tm_year = time.year - 1900;
    parts.tm_mon = time.month - 1;
    parts.tm_mday = time.day;
    parts.tm_hour = time.hour;
    parts.tm_min = time.minute;
    parts.tm_sec = time.second;
    parts.tm_isdst = -1; // whichever of standard and daylight time holds then
    return parts;
}

}

LocalTime LocalTimeAt(std::time_t seconds)
{
    std::tm parts {};
    if (!localtime_r(&seconds, &parts))
        return {};
    return LocalTimeOf(parts);
}

std::optional<std::int64_t> SecondsAtLocalTime(const LocalTime& time)
{
    std::tm parts = PartsOf(time);
    // A 64-bit time_t holds every year of the calendar.
    return static_cast<std::int64_t>(std::mktime(&parts));
}

LocalTime SystemLocalTime()
{
    return LocalTimeAt(std::time(nullptr));
}
