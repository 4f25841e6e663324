// app/win32/TrayWindow.h - the hidden main window: tray icon, menu, blocks, Exit.
//
// Dialog template IDD_TRAY_WINDOW (102) runs modally for the whole life of the
// recorder; its initialisation hides it (moved to the corner, 0 x 0, no
// taskbar button) and adds the tray icon. It is the capture device's window:
// WinMM devices send MM_WIM_DATA to it, every other backend posts through its
// WindowNotificationTarget, and whichever message loop runs at that moment
// (its own, Setup's, About's, the menu's, a message box's) dispatches the
// block to it. After every block the tray icon and, while Setup is open, its
// lamp show the new DeviceState.
//
// Reconnecting (Reconnection.h), a lost input is tried again on the window's
// own timer every RECONNECT_INTERVAL until it answers or the user decides.
// Every loop dispatches the timer too, so the loss's box waits for the user
// while the recorder does not; the icon is blue while the input is awaited
// and green once it is back.
//
// Enter, Escape and close requests on the hidden window end nothing: only
// Exit does. The session ending (WM_ENDSESSION) and the program's console
// going away run the Exit steps, so an open recording ends as a complete file.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/winmm/WindowNotifications.h"

// Where the recorder's audio comes from.
enum class WaveBackend {
    Installed, // whatever UseWaveInput installed before the run (tests: the scriptable device)
    WinMM, // the system's wave input, made for this window when it starts and installed
};

class TrayWindow final {
public:
    using CaptureInitializer = bool (*)();

    // initializeCapture is the start-up of the audio path (InitializeCapture);
    // a test may put a failing one in its place.
    explicit TrayWindow(
        WaveBackend backend = WaveBackend::Installed, CaptureInitializer initializeCapture = nullptr);
    // Finishes the Exit steps if the run ended some other way (WM_QUIT), and
    // takes back the WinMM backend it installed.
    ~TrayWindow();
    TrayWindow(const TrayWindow&) = delete;
    TrayWindow& operator=(const TrayWindow&) = delete;

    // What runs once from the window's own loop after a start that worked,
    // before any other message of the run: the command line's settings. Its
    // messages open once it has returned and the tries for an input it left
    // awaited are under way.
    void RunAfterStart(std::function<void()> action) { afterStart = std::move(action); }

    // The modal run, on the processing thread. True once Exit has ended it;
    // false when start-up failed ("ERROR : Memory Allocate." was shown and the
    // icon removed) or the window could not be made.
    [[nodiscard]] bool Run();

    // From any thread: a quit from outside. Closes the menu and every dialog
    // and box of the recorder and runs the Exit steps as soon as no capture
    // sequence is under way (none is waiting in a message box, no block is
    // being processed). Returns at once.
    void RequestExitFromOutside();
    // From any other thread: waits until the Exit steps are done; false when
    // timeoutMilliseconds passed first.
    [[nodiscard]] bool WaitForExitSteps(DWORD timeoutMilliseconds);

    // While the run lasts; null before and after.
    [[nodiscard]] HWND window() const { return handle.load(); }
    // The icon number (147, 148, 149) last put on the tray icon.
    [[nodiscard]] int lastTrayIconNumber() const { return lastTrayIcon; }
    // How often the tray icon's picture has been changed since start.
    [[nodiscard]] int trayIconChanges() const { return iconChanges; }
    [[nodiscard]] bool exitStepsDone() const { return exited; }

private:
    static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);

    void Initialize(HWND dialog);
    void OnWaveNotification(const WaveNotification& notification);
    void ShowDeviceState();
    void RetryWhileAwaited();
    void OnReconnectTimer();
    void OnTrayNotify(UINT mouseMessage);
    void OnCommand(WORD command);
    void RunSetup();
    void RunExitSteps();
    void QuitFromOutside();
    void ExitIfQuitRequested();
    void PaintMinimised();
    // Loads tray icon lastTrayIcon at the current small-icon size and hands
    // it to the shell with shellMessage (NIM_ADD, NIM_MODIFY); the icon it
    // replaces is destroyed.
    void PutTrayIcon(DWORD shellMessage);

    WaveBackend backend;
    CaptureInitializer initializeCapture;
    std::function<void()> afterStart;
    std::unique_ptr<WinMMWaveInput> winmm; // with WaveBackend::WinMM, once the window exists
    HICON mainIcon = nullptr;
    NOTIFYICONDATAW notifyIcon {}; // its hIcon is ours to destroy
    std::optional<WindowNotificationTarget> notifications;
    std::atomic<HWND> handle { nullptr };
    HANDLE exitDone = nullptr; // manual-reset event, set by the Exit steps

    int lastTrayIcon = 0;
    int lastLampIndex = -1; // none
    int iconChanges = 0;
    int blockStepDepth = 0; // block steps on the stack, under nested loops
    bool initialized = false;
    bool quitRequested = false;
    bool exiting = false;
    bool exited = false;
};
