// platform/win32/NotificationWindow.h - the window behind the tool's notifications on Windows.
#pragma once

#include <windows.h>

#include "platform/ToolNotifications.h"

// The message-only window that receives the notifications: the window a WinMM
// device is opened with.
[[nodiscard]] HWND NotificationWindowOf(const ToolNotifications& notifications);
