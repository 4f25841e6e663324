// cli/FileTimes.h - when a file was last written.
#pragma once

#include <optional>
#include <string>

#include "cli/InputClock.h"

// The moment of the file's last write to the system's precision (nanoseconds,
// 100 ns on Windows); none when it cannot be told (standard input, a file that
// is not there).
[[nodiscard]] std::optional<InputInstant> LastWriteTime(const std::string& path);
