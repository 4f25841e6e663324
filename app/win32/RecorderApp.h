// app/win32/RecorderApp.h - the application object: sets the program up and
// runs the tray window until Exit.
//
// Before the window starts: the common controls of the dialogs, the message
// sink, and the handler that turns the console going away (its window closed,
// Ctrl+C, the user logging off) into the tray window's Exit steps.
//
// The command line's settings (TrayOptions) replace the defaults once the
// tray window has started; with --open the program then listens at once, and
// with --on-close its program runs on each recording closed complete
// (TrayOnCloseCommands.h).
#pragma once

#include "app/win32/TrayWindow.h"
#include "options/TrayOptions.h"

class MessageSink;

class RecorderApp {
public:
    RecorderApp(MessageSink& messages, WaveBackend backend = WaveBackend::WinMM, TrayOptions options = {});
    ~RecorderApp();
    RecorderApp(const RecorderApp&) = delete;
    RecorderApp& operator=(const RecorderApp&) = delete;

    // 0 after Exit; 1 when start-up failed (the message has been shown).
    [[nodiscard]] int Run();

private:
    MessageSink& messages;
    WaveBackend backend;
    TrayOptions options;
};

// The tray window of the program that runs right now, or null.
[[nodiscard]] TrayWindow* RunningTrayWindow();

// What the system calls on its own thread when the console goes away: asks
// for the Exit steps and waits for them, as the process may end once it
// returns. False for an event without a running tray window.
BOOL WINAPI ConsoleQuitHandler(DWORD controlEvent);
