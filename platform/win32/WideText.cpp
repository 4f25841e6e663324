#include "platform/win32/WideText.h"

#include <windows.h>

std::wstring WideFromUtf8(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8FromWide(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

namespace {

// CreateDirectoryW's bound, the lowest of the file calls': MAX_PATH less room
// for an 8.3 name, the others' less their terminating zero.
constexpr std::size_t LONGEST_PLAIN_PATH = MAX_PATH - 12;
constexpr std::wstring_view EXTENDED = L"\\\\?\\";
constexpr std::wstring_view DEVICE = L"\\\\.\\";

bool StartsWith(std::wstring_view text, std::wstring_view start)
{
    return text.substr(0, start.size()) == start;
}

// The absolute path the system reads path as; empty when it cannot say.
std::wstring FullPathOf(const std::wstring& path)
{
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return {};
    full.resize(length);
    return full;
}

}

std::wstring WidePathFromUtf8(std::string_view path)
{
    std::wstring wide = WideFromUtf8(path);
    if (StartsWith(wide, EXTENDED) || StartsWith(wide, DEVICE))
        return wide;
    const std::wstring full = FullPathOf(wide);
    if (full.size() < LONGEST_PLAIN_PATH)
        return wide;
    // Against a current folder that is itself in such a form.
    if (StartsWith(full, EXTENDED) || StartsWith(full, DEVICE))
        return full;
    // "\\server\share\..." becomes "\\?\UNC\server\share\...".
    if (StartsWith(full, L"\\\\"))
        return std::wstring(EXTENDED) + L"UNC" + full.substr(1);
    return std::wstring(EXTENDED) + full;
}
