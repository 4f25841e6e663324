// options/TrayOptions.h - the tray program's command line: the tool's settings
// for the recorder, its input device, and whether it listens at once.
//
//   vosgrave [--device ID|NAME] [--out DIR] [--mode peak|sn] [--limit N|LEVELdB]
//            [--pre N] [--post N] [--filter] [--high-quality] [--format wav|flac|opus]
//            [--open] [--reconnect] [--keep-days N] [--keep-free SIZE] [--allow-second]
//            [--on-close PROGRAM] [--on-close-limit SECONDS]
//            [--audio pulse|portaudio]   (Linux only)
//   vosgrave --help | --version
//
// The settings stand in for the defaults as if chosen in the Setup dialog;
// nothing is kept for the next start. Without any option the program starts
// as it always has, from the defaults with the device closed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "options/AudioSystemOption.h"
#include "options/DeviceNames.h"
#include "options/GateOptions.h"
#include "options/KeepOptions.h"
#include "options/OnCloseOptions.h"

struct TrayOptions {
    GateOptions gate;
    KeepRule keep; // none: nothing is ever removed
    bool outGiven = false; // else the default base folder stays
    std::optional<std::string> deviceText; // as given, settled into deviceId
    std::int32_t deviceId = WAVE_MAPPER;
    AudioSystem audio = AudioSystem::Automatic; // the program records through it
    bool open = false; // press Open at once
    bool reconnect = false; // come back by itself after a lost input (Reconnection.h)
    bool allowSecond = false; // run beside a copy that already runs
    OnCloseOptions onClose; // run by the program's TrayOnCloseCommands
    bool help = false;
    bool version = false;
};

// Reads the arguments after the program's name; --help and --version end the
// reading. Throws UsageError, naming the argument.
[[nodiscard]] TrayOptions ParseTrayOptions(const std::vector<std::string>& arguments);

// After a parse without --help or --version: a device name becomes its number
// from listDevices' list, which is asked only for a name, and a --limit level
// its Limit (said in one line on stderr). Throws UsageError.
void SettleTrayOptions(TrayOptions& options, const std::function<std::vector<ListedDevice>()>& listDevices);

// Once the tray window has started (after LoadDefaults), from the program's
// loop: writes the settled options into recorder.settings, the output folder,
// made absolute, only when --out was given, and the rule that keeps the disk
// (DiskKeeping.h), and SetReconnecting for --reconnect, on or off. With --open
// it then presses Open as the Setup dialog does: the base folder entered
// (EnterBaseFolder, with its messages), then the device opened ("ERROR :
// Device Open." when it fails). A failed open with --reconnect leaves the
// input awaited (AwaitInput): the caller's timer then tries it again, and
// should be running before the message opens, so the caller holds it
// (MessageHold) until then.
void ApplyTrayOptions(const TrayOptions& options);

// How a start goes on when another copy already runs in the session
// (ClaimSingleInstance refused it): beside that copy with --allow-second;
// else it ends with TRAY_EXIT_ALREADY_RUNNING after "WARNING : Already
// Running.", in the program's message box, or with --open on stderr alone:
// started at login (--open --reconnect), a box about a copy that runs already
// is noise, where a user who starts the program by hand must be told.
enum class BesideRunningCopy {
    Run,
    EndWithBox,
    EndOnStderr,
};
[[nodiscard]] BesideRunningCopy BesideRunningCopyFor(const TrayOptions& options);

// The text of --help, and the lines that follow a usage error's message.
[[nodiscard]] const char* TrayHelp();
[[nodiscard]] const char* TrayUsage();

// The program's exit status for bad usage, as for the tool.
inline constexpr int TRAY_EXIT_USAGE = 2;
// Another copy ran, and nothing was started.
inline constexpr int TRAY_EXIT_ALREADY_RUNNING = 3;
