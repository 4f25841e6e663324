// platform/win32/FileTime.h - the system's FILETIME counts.
#pragma once

#include <windows.h>

#include <cstdint>

// A FILETIME counts 100-nanosecond steps; a moment counts them from 1601-01-01,
// EPOCH_FILETIME_SECONDS before the epoch.
inline constexpr std::int64_t FILETIME_STEPS_PER_SECOND = 10'000'000;
inline constexpr std::int64_t EPOCH_FILETIME_SECONDS = 11'644'473'600;

[[nodiscard]] inline std::uint64_t StepsOf(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
