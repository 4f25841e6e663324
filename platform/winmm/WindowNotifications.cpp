/*
 * Carries capture notifications through a window's message queue: the target packs the device
 * handle and header pointer into wParam and lParam, and WaveNotificationOf unpacks them again on
 * the thread that handles the message.
 */
#include "platform/winmm/WindowNotifications.h"

#include "platform/winmm/MMSystem.h"
#include "platform/winmm/WinMMWaveInput.h"

WindowNotificationTarget::WindowNotificationTarget(HWND window)
    : window(window)
{
}

void WindowNotificationTarget::PostBufferDone(WaveInHandle device, WaveHeader* header)
{
    // Only the pointer travels and the post does not wait, so the header must stay alive until the
    // message is handled.
    PostMessageW(window, WM_WAVE_BUFFER_DONE, static_cast<WPARAM>(device), reinterpret_cast<LPARAM>(header));
}

void WindowNotificationTarget::PostDeviceLost(WaveInHandle device)
{
    PostMessageW(window, WM_WAVE_DEVICE_LOST, static_cast<WPARAM>(device), 0);
}

std::optional<WaveNotification> WaveNotificationOf(
    UINT message, WPARAM wParam, LPARAM lParam, WinMMWaveInput* winmm)
{
    switch (message) {
    case WINMM_DATA_MESSAGE:
        // These parameters are the system's own handle and header, so they cannot be cast as
        // below; without a backend to translate them the message yields none.
        if (!winmm)
            return std::nullopt;
        return winmm->DataNotification(wParam, lParam);
    case WM_WAVE_BUFFER_DONE:
        return WaveNotification { WaveNotification::Kind::BufferDone, static_cast<WaveInHandle>(wParam),
            reinterpret_cast<WaveHeader*>(lParam) };
    case WM_WAVE_DEVICE_LOST:
        return WaveNotification { WaveNotification::Kind::DeviceLost, static_cast<WaveInHandle>(wParam),
            nullptr };
    default:
        return std::nullopt;
    }
}
