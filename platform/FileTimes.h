// platform/FileTimes.h - when a file was last written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

inline constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

// A moment as whole seconds since the epoch and the nanoseconds past them
// (0..999999999). Apart, so that every year of the calendar fits: a single
// count of nanoseconds would not reach beyond 1677..2262.
struct InputInstant {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

// The moment of the file's last write to the system's precision (nanoseconds,
// 100 ns on Windows); none when it cannot be told (standard input, a file that
// is not there).
[[nodiscard]] std::optional<InputInstant> LastWriteTime(const std::string& path);
