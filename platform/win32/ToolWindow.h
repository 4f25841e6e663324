// platform/win32/ToolWindow.h - a window of the tool's own, never shown.
#pragma once

#include <windows.h>

// A window of the class named, whose messages go to procedure, on the calling
// thread: message-only under HWND_MESSAGE, else top-level (and hidden). Null
// when the system makes none (a top-level one without a desktop).
[[nodiscard]] HWND CreateToolWindow(const wchar_t* className, WNDPROC procedure, HWND parent);
