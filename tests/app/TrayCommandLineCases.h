// tests/app/TrayCommandLineCases.h - the command lines both tray programs are
// started with in their tests, and what the running recorder must then hold;
// for the Qt and the Win32 program alike.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/Reconnection.h"
#include "core/RecorderState.h"
#include "dsp/ThresholdLevel.h"
#include "tests/support/TestSupport.h"

inline constexpr int TRAY_ICON_CLOSED_NUMBER = 147;
inline constexpr int TRAY_ICON_ARMED_NUMBER = 148;

// What a program started with a command line showed once it ran, after one
// block arrived when its device was open.
struct TrayRunOutcome {
    std::string folder; // what "@" stood for
    RecorderSettings settings; // as the running program holds them
    std::int32_t armedAtStart = 0;
    bool reconnecting = false; // at start
    bool awaitingInput = false; // at start
    int iconAfterFirstBlock = 0;
    std::vector<std::string> messages;
    bool deviceOpenAfterExit = false;
};

// The arguments with the folder where they hold "@".
inline std::vector<std::string> WithFolder(std::vector<std::string> arguments, const std::string& folder)
{
    for (std::string& argument : arguments) {
        if (const std::size_t at = argument.find('@'); at != std::string::npos)
            argument.replace(at, 1, folder);
    }
    return arguments;
}

// Starts the program with the arguments (WithFolder the fixture's folder) on a device list of "Line In", "USB
// Microphone" and "Refuses Format" (which refuses the capture format) and a folder of its own, and ends it as
// from outside.
using TrayRun = std::function<TrayRunOutcome(const std::vector<std::string>& arguments)>;

struct TraySettingsCase {
    const char* name;
    std::vector<std::string> arguments;
    bool outGiven; // the base folder is the fixture's folder, else the default
    std::function<void(RecorderSettings&)> change; // from the defaults
};

inline const std::vector<TraySettingsCase>& TraySettingsCases()
{
    static const std::vector<TraySettingsCase> cases = {
        { "no options: the defaults, beside the program", {}, false, [](RecorderSettings&) {} },
        { "every setting",
            { "--device", "USB", "--out", "@", "--mode", "sn", "--limit", "30", "--pre", "3", "--post", "4",
                "--filter", "--high-quality", "--format", "opus" },
            true,
            [](RecorderSettings& settings) {
                settings.deviceId = 1;
                settings.mode = SignalToNoise;
                settings.limit = 30;
                settings.preSeconds = 3;
                settings.postSeconds = 4;
                settings.filterOn = 1;
                settings.highQuality = 1;
                settings.format = RecordingFormat::Opus;
            } },
        { "values after '=', a level for the Limit, a device by number",
            { "--limit=-20dB", "--device=0", "--pre=0", "--post=5", "--out=@" }, true,
            [](RecorderSettings& settings) {
                settings.limit = *SmallestLimitReaching(-20, Peak);
                settings.deviceId = 0;
                settings.preSeconds = 0;
                settings.postSeconds = 5;
            } },
    };
    return cases;
}

// The settings stand in for the defaults; the device stays closed.
inline void CheckTraySettings(const TrayRun& run)
{
    for (const TraySettingsCase& row : TraySettingsCases()) {
        SCOPED_TRACE(row.name);

        const TrayRunOutcome outcome = run(row.arguments);

        LoadDefaults();
        RecorderSettings expected = recorder.settings;
        if (row.outGiven)
            expected.baseFolder = outcome.folder;
        row.change(expected);
        EXPECT_EQ(DifferingSettings(expected, outcome.settings), std::vector<std::string>())
            << "base folder " << outcome.settings.baseFolder;
        EXPECT_EQ(outcome.armedAtStart, 0) << "listened without --open";
        EXPECT_EQ(outcome.iconAfterFirstBlock, TRAY_ICON_CLOSED_NUMBER);
        EXPECT_TRUE(outcome.messages.empty());
    }
}

// --open listens at once, or shows why not.
inline void CheckTrayOpen(const TrayRun& run)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::int32_t armed;
        int icon;
        std::vector<std::string> messages;
    };
    const Row rows[] = {
        { "the device opens: green after the first block", { "--open", "--out", "@" }, 1,
            TRAY_ICON_ARMED_NUMBER, {} },
        { "the chosen device opens", { "--device", "Line", "--out", "@", "--open" }, 1,
            TRAY_ICON_ARMED_NUMBER, {} },
        { "a device that refuses the format", { "--open", "--device", "Refuses", "--out", "@" }, 0,
            TRAY_ICON_CLOSED_NUMBER, { "ERROR : Device Open." } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TrayRunOutcome outcome = run(row.arguments);
        EXPECT_EQ(outcome.armedAtStart, row.armed);
        EXPECT_EQ(outcome.iconAfterFirstBlock, row.icon);
        EXPECT_EQ(outcome.messages, row.messages);
        EXPECT_FALSE(outcome.deviceOpenAfterExit) << "the Exit steps left the device open";
    }
}

// --reconnect turns the mode on; with --open, a device that does not open is
// awaited as a lost one would be, its message shown once.
inline void CheckTrayReconnect(const TrayRun& run)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        bool reconnecting;
        std::int32_t armed;
        bool awaiting;
        std::vector<std::string> messages;
    };
    const Row rows[] = {
        { "--reconnect alone: the mode, the device closed", { "--reconnect", "--out", "@" }, true, 0, false,
            {} },
        { "with --open: listening, nothing awaited", { "--open", "--reconnect", "--out", "@" }, true, 1,
            false, {} },
        { "a device that refuses the format: awaited",
            { "--reconnect", "--open", "--device", "Refuses", "--out", "@" }, true, 0, true,
            { "ERROR : Device Open." } },
        { "the same without --reconnect: given up", { "--open", "--device", "Refuses", "--out", "@" }, false,
            0, false, { "ERROR : Device Open." } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TrayRunOutcome outcome = run(row.arguments);
        // The mode is the process's: the next run starts without it.
        SetReconnecting(false);
        EXPECT_EQ(outcome.reconnecting, row.reconnecting);
        EXPECT_EQ(outcome.armedAtStart, row.armed);
        EXPECT_EQ(outcome.awaitingInput, row.awaiting);
        EXPECT_EQ(outcome.messages, row.messages);
        EXPECT_FALSE(outcome.deviceOpenAfterExit) << "the Exit steps left the device open";
    }
}
