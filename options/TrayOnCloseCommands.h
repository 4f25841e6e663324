// options/TrayOnCloseCommands.h - a tray program's --on-close, from the start
// of its window to its Exit.
//
// While one lives it is the closed-file listener (RecordingFiles.h): each
// recording file closed complete goes to the program (OnCloseCommands.h). The
// window's thread, which processes the blocks, calls Poll from a timer every
// ON_CLOSE_POLL_INTERVAL, so the program's end is looked for without the window
// or the blocks ever waiting. Every program that fails is said on stderr as
// "vosgrave: --on-close: PATH: WHAT", and the first one of the run shows
// "WARNING : On Close Command." through the message sink. Only the first: the
// same program runs on every file, so what broke one (a missing script, a
// server that does not answer) breaks the next ones too, and a box at every
// recording would stand in the user's way while recording goes on as it
// should. Its end waits TRAY_COMMANDS_WAIT_AT_END for the programs still
// running or waiting and says on stderr those it leaves. Processing thread only.
#pragma once

#include <chrono>
#include <string>

#include "files/OnCloseCommands.h"
#include "options/OnCloseOptions.h"

inline constexpr std::chrono::milliseconds ON_CLOSE_POLL_INTERVAL { 200 };
// How long Exit waits for the programs still running or waiting: a user who
// chose Exit expects the recorder gone, and a program left goes on by itself.
inline constexpr std::chrono::seconds TRAY_COMMANDS_WAIT_AT_END { 1 };

class TrayOnCloseCommands {
public:
    // options.program must be given.
    explicit TrayOnCloseCommands(const OnCloseOptions& options);
    ~TrayOnCloseCommands();
    TrayOnCloseCommands(const TrayOnCloseCommands&) = delete;
    TrayOnCloseCommands& operator=(const TrayOnCloseCommands&) = delete;

    // Looks for the programs' ends and shows the warning when the first
    // failure has come since. The warning's box may run a nested loop that
    // calls Poll again: that finds nothing left to show.
    void Poll();

private:
    void Report(const std::string& path, const std::string& what);

    OnCloseCommands commands;
    std::string firstFailure; // "PATH: WHAT" until its warning is shown
    bool warningShown = false;
};
