#include "app/win32/MessageBoxSink.h"

#include <windows.h>

#include <vector>

namespace {

int openBoxCount = 0;

std::wstring WideOfUtf8(std::string_view text)
{
    const int length
        = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

}

int OpenMessageBoxCount()
{
    return openBoxCount;
}

std::wstring ApplicationTitle()
{
    // Long enough for any path the system hands out; grown when it is not.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::wstring name(path.begin(), path.end());
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot != 0)
        name.erase(dot);
    return name;
}

void MessageBoxSink::Show(std::string_view text, MessageIcon icon)
{
    // No owner: a box raised from a block may outlive whichever window was
    // active when it opened. Task-modal keeps the recorder's other windows
    // from taking input meanwhile, as an owned box would.
    const UINT iconFlag = icon == MessageIcon::Error ? MB_ICONERROR : MB_ICONWARNING;
    ++openBoxCount;
    MessageBoxW(
        nullptr, WideOfUtf8(text).c_str(), ApplicationTitle().c_str(), MB_OK | iconFlag | MB_TASKMODAL);
    --openBoxCount;
}
