/*
 * Reads a file's last write time and splits its FILETIME count into whole seconds from the epoch
 * and nanoseconds.
 */
#include "platform/FileTimes.h"

#include <windows.h>

#include "platform/win32/FileTime.h"
#include "platform/win32/WideText.h"

std::optional<InputInstant> LastWriteTime(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes {};
    if (!GetFileAttributesExW(WidePathFromUtf8(path).c_str(), GetFileExInfoStandard, &attributes))
        return std::nullopt;
    const auto steps = static_cast<std::int64_t>(StepsOf(attributes.ftLastWriteTime));
    // A count of 116'444'736'015'000'000 steps gives second 1 and 500'000'000 nanoseconds.
    return InputInstant { steps / FILETIME_STEPS_PER_SECOND - EPOCH_FILETIME_SECONDS,
        steps % FILETIME_STEPS_PER_SECOND * (NANOSECONDS_PER_SECOND / FILETIME_STEPS_PER_SECOND) };
}
