#include "platform/win32/ToolWindow.h"

HWND CreateToolWindow(const wchar_t* className, WNDPROC procedure, HWND parent)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    // A second window of the same process finds its class registered already.
    RegisterClassW(&windowClass);
    return CreateWindowExW(
        0, className, L"vosgrave-cli", WS_POPUP, 0, 0, 0, 0, parent, nullptr, instance, nullptr);
}
