// app/qt/RecorderApp.h - the application object: sets the program up and runs
// the tray window until Exit.
//
// Before the window starts: the dialog font, the application icon, keeping
// the program alive when its last window closes, the message sink and the
// wave-input backend. A quit from outside (SIGTERM, SIGINT, the session
// ending) goes through the tray window's Exit steps.
//
// The command line's settings (TrayOptions) replace the defaults once the
// tray window has loaded them; with --open the program then listens at once,
// as the Setup dialog's Open does, with its checks of the base folder and its
// messages, and with --reconnect it waits for a lost input, or one that did
// not open, and listens again once it answers. With --on-close its program
// runs on each recording closed complete (TrayOnCloseCommands.h).
#pragma once

#include "app/qt/TrayWindow.h"
#include "options/TrayOptions.h"

class MessageSink;
class WaveInput;

class RecorderApp {
public:
    RecorderApp(WaveInput& input, MessageSink& messages, NotificationArea area = NotificationArea::Detect,
        TrayOptions options = {});
    ~RecorderApp();
    RecorderApp(const RecorderApp&) = delete;
    RecorderApp& operator=(const RecorderApp&) = delete;

    // Needs the QApplication. 0 after Exit; 1 when start-up failed (the
    // message has been shown).
    [[nodiscard]] int Run();

private:
    WaveInput& input;
    MessageSink& messages;
    NotificationArea area;
    TrayOptions options;
};
