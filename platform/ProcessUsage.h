// platform/ProcessUsage.h - what the process has used so far, for listen --stats.
#pragma once

#include <cstdint>

// User and system time of all the process's threads, in seconds.
[[nodiscard]] double CpuSecondsUsed();
// The most memory the process has held at once (resident set; on Windows
// working set), in KiB.
[[nodiscard]] std::uint64_t PeakMemoryKibibytes();
