/*
 * Turns a file's last write time on Windows into seconds since 1970 and nanoseconds, or nothing
 * when the attributes cannot be read.
 */
#include "cli/FileTimes.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace {

// FILETIME counts 100-nanosecond steps from 1601-01-01, the epoch 11644473600 s earlier.
constexpr std::int64_t FILETIME_STEPS_PER_SECOND = 10'000'000;
constexpr std::int64_t EPOCH_FILETIME_SECONDS = 11'644'473'600;

}

std::optional<InputInstant> LastWriteTime(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes {};
    if (!GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &attributes))
        return std::nullopt;
    const FILETIME& written = attributes.ftLastWriteTime;
    const auto steps = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    // 116444736005000000 steps are 11644473600 s and 5000000 steps over: second 0 and, at 100 ns a
    // step, 500000000 ns.
    return InputInstant { steps / FILETIME_STEPS_PER_SECOND - EPOCH_FILETIME_SECONDS,
        steps % FILETIME_STEPS_PER_SECOND * (NANOSECONDS_PER_SECOND / FILETIME_STEPS_PER_SECOND) };
}
