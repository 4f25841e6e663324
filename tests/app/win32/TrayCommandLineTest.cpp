// The Win32 tray program started with the command line's settings: they stand
// in for the defaults in the running recorder, and --open listens at once as
// Setup's Open does, on its real windows and the scriptable device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/win32/RecorderApp.h"
#include "options/TrayOptions.h"
#include "tests/app/TrayCommandLineCases.h"
#include "tests/app/win32/Win32TestSupport.h"

namespace {

// Lets one block arrive once the window runs (the settings and --open come
// before any other message of the run) and ends the program as from outside.
TrayRunOutcome RunWith(const std::vector<std::string>& arguments)
{
    RecorderFixture recorderFixture(
        { { "Line In", true }, { "USB Microphone", true }, { "Refuses Format", false } });
    TrayRunOutcome outcome;
    outcome.folder = Utf8Path(recorderFixture.folder.path());
    TrayOptions options = ParseTrayOptions(WithFolder(arguments, outcome.folder));
    SettleTrayOptions(options, [&recorderFixture] { return ListedDevices(recorderFixture.input); });
    RecorderApp app(recorderFixture.messages, WaveBackend::Installed, options);
    Poller inProgram([&] {
        TrayWindow* tray = RunningTrayWindow();
        if (!tray || !tray->window())
            return false;
        outcome.settings = recorder.settings;
        outcome.armedAtStart = recorder.state.armed;
        outcome.reconnecting = Reconnecting();
        outcome.awaitingInput = AwaitingInput();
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
    outcome.deviceOpenAfterExit = recorderFixture.input.IsOpen();
    return outcome;
}

}

TEST(TrayCommandLineTest, SettingsGivenStandInForTheDefaults)
{
    CheckTraySettings(RunWith);
}

TEST(TrayCommandLineTest, OpenListensAtOnceOrSaysWhyNot)
{
    CheckTrayOpen(RunWith);
}

TEST(TrayCommandLineTest, ReconnectWaitsForAnInputThatDidNotOpen)
{
    CheckTrayReconnect(RunWith);
}
