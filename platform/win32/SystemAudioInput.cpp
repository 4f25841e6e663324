/*
 * Supplies the recorder's wave input from WinMM. The notification window is read once, at
 * construction, and handed to the input, so the notifications have to be set up first.
 */
#include "platform/SystemAudioInput.h"

#include "platform/win32/NotificationWindow.h"
#include "platform/winmm/WinMMWaveInput.h"

struct SystemAudioInput::Backend {
    explicit Backend(HWND window)
        : input(window)
    {
    }
    WinMMWaveInput input;
};

// The requested audio system is ignored: the backend is WinMM whatever the caller names.
SystemAudioInput::SystemAudioInput(ToolNotifications& notifications, AudioSystem)
    : backend(std::make_unique<Backend>(NotificationWindowOf(notifications)))
{
}

SystemAudioInput::~SystemAudioInput() = default;

WaveInput& SystemAudioInput::Input()
{
    return backend->input;
}

std::optional<std::chrono::steady_clock::time_point> SystemAudioInput::CompletedAt(const WaveHeader*) const
{
    // WinMM says when a buffer was returned by no other means than its message.
    return std::nullopt;
}

void SystemAudioInput::PrintStatistics(std::FILE*) const { }
