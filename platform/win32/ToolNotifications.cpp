/*
 * Receives wave notifications through a message-only window and hands them out one at a time. Take
 * pumps the calling thread's message queue, so it has to run on the thread that constructed the
 * object, as does the destructor's DestroyWindow.
 */
#include "platform/ToolNotifications.h"

#include <windows.h>

#include "platform/win32/NotificationWindow.h"
#include "platform/win32/ToolWindow.h"
#include "platform/winmm/WinMMWaveInput.h"
#include "platform/winmm/WindowNotifications.h"

struct ToolNotifications::System {
    // Message-only: it needs no desktop, so the tool runs without a display.
    HWND window = CreateToolWindow(L"VosgraveCliNotifications", DefWindowProcW, HWND_MESSAGE);
    // Initialised from window, so it has to stay declared after it.
    WindowNotificationTarget target { window };
};

ToolNotifications::ToolNotifications()
    : system(std::make_unique<System>())
{
}

ToolNotifications::~ToolNotifications()
{
    if (system->window)
        DestroyWindow(system->window);
}

HWND NotificationWindowOf(const ToolNotifications& notifications)
{
    return notifications.SystemParts().window;
}

bool ToolNotifications::Ready() const
{
    return system->window != nullptr;
}

WaveNotificationTarget& ToolNotifications::Target()
{
    return system->target;
}

std::optional<WaveNotification> ToolNotifications::Take(std::chrono::milliseconds timeout)
{
    // MM_WIM_DATA names the WinMM device; any other backend posts the layer's own values.
    auto* winmm = dynamic_cast<WinMMWaveInput*>(&ActiveWaveInput());
    // The deadline is fixed once, so unrelated messages cannot prolong the wait: with 200 ms asked
    // and 150 gone, the next wait is at most 50.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    for (;;) {
        MSG message;
        // The queue is emptied before the time is checked, so a timeout of zero still finds a
        // notification already posted. The null window takes in messages for the thread's other
        // windows, which are dispatched to their own procedures.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (std::optional<WaveNotification> notification
                = WaveNotificationOf(message.message, message.wParam, message.lParam, winmm))
                return notification;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return std::nullopt;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
}
