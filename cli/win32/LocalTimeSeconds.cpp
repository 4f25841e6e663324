#include "cli/LocalTimeSeconds.h"

#include <windows.h>

namespace {

constexpr std::int64_t FILETIME_STEPS_PER_SECOND = 10'000'000;
constexpr std::int64_t EPOCH_FILETIME_SECONDS = 11'644'473'600;

}

std::optional<std::int64_t> SecondsAtLocalTime(const LocalTime& time)
{
    // The system's zone, as LocalTimeAt reads it, not the C runtime's reading
    // of the TZ variable.
    SYSTEMTIME local {};
    local.wYear = time.year;
    local.wMonth = time.month;
    local.wDay = time.day;
    local.wHour = time.hour;
    local.wMinute = time.minute;
    local.wSecond = time.second;
    SYSTEMTIME utc {};
    FILETIME steps {};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &steps))
        return std::nullopt;
    const auto count = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(steps.dwHighDateTime) << 32) | steps.dwLowDateTime);
    return count / FILETIME_STEPS_PER_SECOND - EPOCH_FILETIME_SECONDS;
}
