/*
 * Answers time queries through a replaceable, unowned pointer, so an installed clock must outlive
 * its use.
 */
#include "platform/LocalClock.h"

namespace {

class SystemLocalClock final : public LocalClock {
public:
    LocalTime Now() override { return SystemLocalTime(); }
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
