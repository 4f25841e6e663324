#include "platform/LocalClock.h"

LocalTime LocalTimeAt(std::time_t seconds)
{
    std::tm parts {};
    LocalTime time;
    if (!localtime_r(&seconds, &parts))
        return time;
    time.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    time.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    time.day = static_cast<std::uint16_t>(parts.tm_mday);
    time.hour = static_cast<std::uint16_t>(parts.tm_hour);
    time.minute = static_cast<std::uint16_t>(parts.tm_min);
    time.second = static_cast<std::uint16_t>(parts.tm_sec);
    time.utcOffsetSeconds = static_cast<std::int32_t>(parts.tm_gmtoff);
    return time;
}

LocalTime SystemLocalTime()
{
    return LocalTimeAt(std::time(nullptr));
}
