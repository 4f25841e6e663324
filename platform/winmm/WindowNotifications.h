// platform/winmm/WindowNotifications.h - capture notifications as messages of a window.
//
// On Windows the processing thread is the thread of a window (the tray window,
// or the command-line tool's message-only window), and whatever message loop
// runs there delivers the capture device's notifications:
//   - MM_WIM_DATA, posted by the system itself to the window a WinMM device was
//     opened with (CALLBACK_WINDOW): wParam the HWAVEIN, lParam the WAVEHDR*;
//   - WM_WAVE_BUFFER_DONE and WM_WAVE_DEVICE_LOST, posted by a
//     WindowNotificationTarget for every other backend (the file-fed and the
//     scriptable device), and for the WinMM backend's lost device and the
//     buffers it takes back empty when the system's reset fails.
// The window procedure asks WaveNotificationOf whether a message is one of these
// and hands the result to the recorder.
//
// Include <windows.h> lean (WIN32_LEAN_AND_MEAN, set for every user of the
// WinMM library): the full header brings in <mmsystem.h>, whose macros carry the
// names of the wave-input layer's constants.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/NotificationQueue.h"
#include "platform/WaveInput.h"

class WinMMWaveInput;

inline constexpr UINT WM_WAVE_BUFFER_DONE = WM_APP + 1; // wParam device, lParam WaveHeader*
inline constexpr UINT WM_WAVE_DEVICE_LOST = WM_APP + 2; // wParam device

// Posts every notification to one window; safe from any thread.
class WindowNotificationTarget final : public WaveNotificationTarget {
public:
    explicit WindowNotificationTarget(HWND window);
    void PostBufferDone(WaveInHandle device, WaveHeader* header) override;
    void PostDeviceLost(WaveInHandle device) override;

private:
    HWND window;
};

// The notification a window message carries, or none for any other message.
// winmm (may be null) translates MM_WIM_DATA into the layer's device and header.
[[nodiscard]] std::optional<WaveNotification> WaveNotificationOf(
    UINT message, WPARAM wParam, LPARAM lParam, WinMMWaveInput* winmm);
