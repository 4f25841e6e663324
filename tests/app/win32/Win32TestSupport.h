// tests/app/win32/Win32TestSupport.h - driving the Win32 program's real windows
// under wine, and a recorder on the scriptable device behind a real tray window.
//
// Every dialog of the program runs modally, so a test does its work from
// inside their loops: a Poller's step runs on a thread timer, which every
// message loop of the thread (the tray window's, a dialog's, the menu's, a
// message box's) dispatches.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/win32/TrayWindow.h"
#include "capture/Reconnection.h"
#include "core/RecorderState.h"
#include "platform/scripted/ScriptedWaveInput.h"
#include "tests/support/TestBlocks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaveFileCheck.h"

// Runs step every 10 ms in whatever message loop is running until it returns
// true. Its step never runs inside itself (a nested loop inside the step
// dispatches the timer too). A watchdog closes every window of the thread
// after timeoutMs, and finished() stays false, so a window that never opens or
// never closes fails the test instead of hanging it.
class Poller {
public:
    explicit Poller(std::function<bool()> step, UINT timeoutMs = 10000);
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;
    [[nodiscard]] bool finished() const { return done; }
    [[nodiscard]] bool timedOut() const { return expired; }
    // Dispatches the thread's messages until finished or timed out.
    [[nodiscard]] bool WaitUntilFinished();

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR timer, DWORD);
    void Stop();

    std::function<bool()> step;
    UINT_PTR timer = 0;
    DWORD deadline = 0;
    bool running = false;
    bool done = false;
    bool expired = false;
};

// Dispatches every message waiting for this thread, and those they post in
// turn, until none is left.
void DispatchPendingMessages();

// What is open on this thread besides the tray window.
enum class OpenWindow {
    None,
    Setup, // caption "Setup"
    About, // caption "About Vosgrave"
    MessageBox, // captioned with the application title
    Menu, // the tray menu
};
[[nodiscard]] OpenWindow TopOpenWindow();
[[nodiscard]] const char* OpenWindowName(OpenWindow window);
// The visible top-level window of this thread with the caption, or null.
[[nodiscard]] HWND FindThreadWindow(const wchar_t* caption);
// The open popup menu's window, or null.
[[nodiscard]] HWND FindMenuWindow();
// Ends the menu and asks every dialog and box of this thread to close.
void CloseThreadWindows();
// The items of the open menu, a separator as "-".
[[nodiscard]] std::vector<std::string> OpenMenuItems();
// Chooses the open menu's item with the keyboard, as a user does.
void ChooseMenuItem(int position);

// Whether the shell holds a tray icon of the window (asked by modifying its tip
// to the same text).
[[nodiscard]] bool TrayIconRegistered(HWND window);

// The recorder as --reconnect starts it, for the guard's life; the plain one
// afterwards, so that no later test inherits the mode or its shown messages.
class ReconnectingRecorder {
public:
    ReconnectingRecorder() { SetReconnecting(true); }
    ~ReconnectingRecorder() { SetReconnecting(false); }
    ReconnectingRecorder(const ReconnectingRecorder&) = delete;
    ReconnectingRecorder& operator=(const ReconnectingRecorder&) = delete;
};

// The recorder as the program starts it, on the scriptable device and a real
// tray window: messages recorded, recordings into a temporary folder at a
// fixed time. The tray window runs modally inside RunTray.
class RecorderFixture {
public:
    explicit RecorderFixture(
        std::vector<ScriptedDevice> devices = { { "Line In", true }, { "USB Microphone", true } });
    ~RecorderFixture();
    RecorderFixture(const RecorderFixture&) = delete;
    RecorderFixture& operator=(const RecorderFixture&) = delete;

    using Step = std::function<void(TrayWindow&)>;
    // Runs the tray window (its initialisation, then its modal loop) and calls
    // each step once from that loop, one per tick so that the window's own
    // loop runs in between, with the base folder set to the temporary one.
    // Afterwards, unless a step ended the run, chooses Exit. The run's result
    // (true after Exit).
    bool RunTray(const std::vector<Step>& steps, TrayWindow::CaptureInitializer initializeCapture = nullptr);

    // Opens the device the way the Setup dialog's button does (the folder
    // entered first) and checks that it worked.
    [[nodiscard]] bool OpenDevice();
    // Hands the block to the device's oldest queued buffer and lets the tray
    // window process the notification. False when the device held no buffer.
    bool DeliverBlock(const std::vector<std::uint8_t>& block);
    // The recording the fixed clock names: BASE/20260105/093000.wav.
    [[nodiscard]] std::filesystem::path RecordingPath() const;

    TemporaryDirectory folder;
    RecordingMessageSink messages;
    FixedLocalClock clock { { 2026, 1, 5, 9, 30, 0 } };
    ScriptedWaveInput input;
};
