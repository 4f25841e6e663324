// platform/Utf8Path.h - the program's UTF-8 paths as std::filesystem paths and back.
//
// A std::string given to std::filesystem is read in the system's narrow
// encoding, which on Windows is the ANSI code page, not UTF-8: these two go
// through char8_t instead, so a name outside that code page stays whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

[[nodiscard]] inline std::filesystem::path PathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// In the system's own separators: backslashes on Windows.
[[nodiscard]] inline std::string Utf8FromPath(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
