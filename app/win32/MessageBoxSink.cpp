#include "app/win32/MessageBoxSink.h"

#include <vector>

namespace {

int openBoxCount = 0;
HWND boxOwner = nullptr;

std::wstring WideOfUtf8(std::string_view text)
{
    const int length
        = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

}

void SetMessageBoxOwner(HWND owner)
{
    boxOwner = owner;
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
    // Owned by the tray window, whichever window was active when it opened, and
    // brought to the front above every other program's: a box from a block opens
    // while the user works elsewhere, and recording waits on what it reports.
    // Task-modal keeps the recorder's windows from taking input while none owns it.
    const UINT iconFlag = icon == MessageIcon::Error ? MB_ICONERROR : MB_ICONWARNING;
    const HWND owner = IsWindow(boxOwner) ? boxOwner : nullptr;
    ++openBoxCount;
    MessageBoxW(owner, WideOfUtf8(text).c_str(), ApplicationTitle().c_str(),
        MB_OK | iconFlag | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST);
    --openBoxCount;
}
