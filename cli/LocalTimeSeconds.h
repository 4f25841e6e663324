// cli/LocalTimeSeconds.h - the moment at which the system's clock shows a local time.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/LocalClock.h"

// Seconds since the epoch at which the local time is the one given, in the
// zone LocalTimeAt uses, with whichever of standard and daylight time holds
// then; none when the system cannot convert it (on Windows a year before 1601).
// The fields must form a date of the calendar and a time of day.
[[nodiscard]] std::optional<std::int64_t> SecondsAtLocalTime(const LocalTime& time);
