// The tray program started with the command line's settings: they stand in
// for the defaults in the running recorder, and --open listens at once as
// Setup's Open does, on real widgets and the scriptable device.
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/qt/RecorderApp.h"
#include "files/DiskKeeping.h"
#include "options/TrayOptions.h"
#include "tests/app/TrayCommandLineCases.h"
#include "tests/app/qt/UiTestSupport.h"

namespace {

// Lets one block arrive once --open's press of the button, queued before it,
// has come, and ends the program through Exit.
TrayRunOutcome RunWith(const std::vector<std::string>& arguments)
{
    RecorderFixture recorderFixture(
        { { "Line In", true }, { "USB Microphone", true }, { "Refuses Format", false } },
        NotificationArea::Present, false);
    TrayRunOutcome outcome;
    outcome.folder = recorderFixture.folder.path().string();
    TrayOptions options = ParseTrayOptions(WithFolder(arguments, outcome.folder));
    SettleTrayOptions(options, [&recorderFixture] { return ListedDevices(recorderFixture.input); });
    RecorderApp app(recorderFixture.input, recorderFixture.messages, NotificationArea::Present, options);
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            TrayWindow* tray = RunningTrayWindow();
            if (!tray) {
                ADD_FAILURE() << "no running tray window";
                QCoreApplication::exit(99);
                return;
            }
            outcome.settings = recorder.settings;
            outcome.armedAtStart = recorder.state.armed;
            outcome.reconnecting = Reconnecting();
            outcome.awaitingInput = AwaitingInput();
            if (recorder.state.armed == 1)
                static_cast<void>(recorderFixture.DeliverBlock(QuietBlock()));
            outcome.iconAfterFirstBlock = tray->lastTrayIconNumber();
            tray->RunExitCommand();
        });
    });
    EXPECT_EQ(app.Run(), 0);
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

TEST(TrayCommandLineTest, KeepOptionsReachTheRecorder)
{
    static_cast<void>(RunWith({ "--keep-days", "3", "--keep-free", "10%" }));
    const KeepRule& rule = CurrentKeepRule();
    EXPECT_EQ(rule.keepDays, 3);
    ASSERT_TRUE(rule.keepFree);
    EXPECT_EQ(rule.keepFree->percent, 10);
    SetKeepRule({});
}
