#include "platform/LocalClock.h"

#include <ctime>

namespace {

class SystemLocalClock final : public LocalClock {
public:
    LocalTime Now() override
    {
        const std::time_t now = std::time(nullptr);
        std::tm parts{};
        localtime_r(&now, &parts);
        LocalTime time;
        time.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
        time.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
        time.day = static_cast<std::uint16_t>(parts.tm_mday);
        time.hour = static_cast<std::uint16_t>(parts.tm_hour);
        time.minute = static_cast<std::uint16_t>(parts.tm_min);
        time.second = static_cast<std::uint16_t>(parts.tm_sec);
        return time;
    }
};

SystemLocalClock systemClock;
LocalClock* installedClock = &systemClock;

}

void InstallLocalClock(LocalClock* clock)
{
    installedClock = clock ? clock : &systemClock;
}

LocalTime GetLocalTime()
{
    return installedClock->Now();
}
