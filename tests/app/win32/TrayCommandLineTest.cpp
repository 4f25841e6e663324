// The Win32 tray program started with the command line's settings: they stand
// in for the defaults in the running recorder, and --open listens at once as
// Setup's Open does, on its real windows and the scriptable device.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/win32/RecorderApp.h"
#include "core/RecorderState.h"
#include "options/TrayOptions.h"
#include "tests/app/win32/Win32TestSupport.h"

namespace {

constexpr int TRAY_ICON_ARMED = 148;
constexpr int TRAY_ICON_CLOSED = 147;

struct RunOutcome {
    RecorderSettings settings; // as the running program holds them
    std::int32_t armedAtStart = 0;
    int iconAfterFirstBlock = 0;
    std::vector<std::string> messages;
};

// Starts the program with arguments ("@" for the fixture's folder) on the
// fixture's device, lets one block arrive when the device is open, and ends
// it as from outside.
RunOutcome RunWith(RecorderFixture& recorderFixture, std::vector<std::string> arguments)
{
    for (std::string& argument : arguments) {
        if (argument == "@")
            argument = Utf8Path(recorderFixture.folder.path());
    }
    TrayOptions options = ParseTrayOptions(arguments);
    SettleTrayOptions(options, [&recorderFixture] { return ListedDevices(recorderFixture.input); });
    RecorderApp app(recorderFixture.messages, WaveBackend::Installed, options);
    RunOutcome outcome;
    // The settings come before any other message of the run, so before this.
    Poller inProgram([&] {
        TrayWindow* tray = RunningTrayWindow();
        if (!tray || !tray->window())
            return false;
        outcome.settings = recorder.settings;
        outcome.armedAtStart = recorder.state.armed;
        if (recorder.state.armed == 1)
            static_cast<void>(recorderFixture.DeliverBlock(QuietBlock()));
        outcome.iconAfterFirstBlock = tray->lastTrayIconNumber();
        tray->RequestExitFromOutside();
        return true;
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(inProgram.finished());
    InstallMessageSink(&recorderFixture.messages);
    outcome.messages = recorderFixture.messages.texts();
    return outcome;
}

}

TEST(TrayCommandLineTest, SettingsGivenStandInForTheDefaults)
{
    RecorderFixture recorderFixture;
    LoadDefaults();
    RecorderSettings expected = recorder.settings;
    expected.deviceId = 1;
    expected.baseFolder = Utf8Path(recorderFixture.folder.path());
    expected.mode = SignalToNoise;
    expected.limit = 30;
    expected.preSeconds = 3;
    expected.postSeconds = 4;
    expected.filterOn = 1;
    expected.highQuality = 1;

    const RunOutcome outcome = RunWith(recorderFixture,
        { "--device=USB", "--out", "@", "--mode", "sn", "--limit", "30", "--pre", "3", "--post=4", "--filter",
            "--high-quality" });

    EXPECT_EQ(DifferingSettings(expected, outcome.settings), std::vector<std::string>())
        << "base folder " << outcome.settings.baseFolder;
    EXPECT_EQ(outcome.armedAtStart, 0) << "listened without --open";
    EXPECT_TRUE(outcome.messages.empty());
}

TEST(TrayCommandLineTest, OpenListensAtOnceOrSaysWhyNot)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::int32_t armed;
        int icon;
        std::vector<std::string> messages;
    };
    const Row rows[] = {
        { "the device opens: green after the first block", { "--open", "--out", "@" }, 1, TRAY_ICON_ARMED,
            {} },
        { "a device that refuses the format", { "--open", "--device", "Refuses", "--out", "@" }, 0,
            TRAY_ICON_CLOSED, { "ERROR : Device Open." } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecorderFixture recorderFixture({ { "Line In", true }, { "Refuses Format", false } });

        const RunOutcome outcome = RunWith(recorderFixture, row.arguments);

        EXPECT_EQ(outcome.armedAtStart, row.armed);
        EXPECT_EQ(outcome.iconAfterFirstBlock, row.icon);
        EXPECT_EQ(outcome.messages, row.messages);
        EXPECT_FALSE(recorderFixture.input.IsOpen()) << "the Exit steps left the device open";
    }
}
