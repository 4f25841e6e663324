// platform/LocalClock.h - the local time that names recordings.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

struct LocalTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    // How far the local time is ahead of UTC at that moment, daylight saving
    // included: +3600 for 10:00 local at 09:00 UTC.
    std::int32_t utcOffsetSeconds = 0;
};

class LocalClock {
public:
    virtual ~LocalClock() = default;
    virtual LocalTime Now() = 0;
};

// The local time, daylight saving included, at seconds since the epoch; all
// fields 0 for a time the system cannot convert. The zone is the system's own:
// on Windows that of the system settings, never the TZ variable, which the C
// runtime there would read in a syntax of its own.
[[nodiscard]] LocalTime LocalTimeAt(std::time_t seconds);
// The other way: seconds since the epoch at which the local time is the one
// given, in the same zone, with whichever of standard and daylight time holds
// then (utcOffsetSeconds is not read); none when the system cannot convert it
// (on Windows a year before 1601). The fields must form a date of the calendar
// and a time of day.
[[nodiscard]] std::optional<std::int64_t> SecondsAtLocalTime(const LocalTime& time);
// The system's local time now, by the same rule.
[[nodiscard]] LocalTime SystemLocalTime();

// nullptr puts back the system's local time.
void InstallLocalClock(LocalClock* clock);
// The installed clock's time: by default the system's local time.
LocalTime GetLocalTime();
