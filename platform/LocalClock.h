// platform/LocalClock.h - the local time that names recordings.
#pragma once

#include <cstdint>

struct LocalTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
};

class LocalClock {
public:
    virtual ~LocalClock() = default;
    virtual LocalTime Now() = 0;
};

// nullptr puts back the system's local time.
void InstallLocalClock(LocalClock* clock);
// The installed clock's time: by default the system's local time.
LocalTime GetLocalTime();
