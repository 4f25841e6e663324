#include "cli/LocalTimeSeconds.h"

#include <ctime>

std::optional<std::int64_t> SecondsAtLocalTime(const LocalTime& time)
{
    std::tm parts {};
    parts.tm_year = time.year - 1900;
    parts.tm_mon = time.month - 1;
    parts.tm_mday = time.day;
    parts.tm_hour = time.hour;
    parts.tm_min = time.minute;
    parts.tm_sec = time.second;
    parts.tm_isdst = -1; // whichever of standard and daylight time holds then
    // A 64-bit time_t holds every year of the calendar.
    return static_cast<std::int64_t>(std::mktime(&parts));
}
