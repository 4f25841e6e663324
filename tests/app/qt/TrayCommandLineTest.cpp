// The tray program started with the command line's settings: they stand in
// for the defaults in the running recorder, and --open listens at once as
// Setup's Open does, on real widgets and the scriptable device.
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/qt/RecorderApp.h"
#include "core/RecorderState.h"
#include "dsp/ThresholdLevel.h"
#include "options/TrayOptions.h"
#include "tests/app/qt/UiTestSupport.h"

namespace {

constexpr int TRAY_ICON_ARMED = 148;
constexpr int TRAY_ICON_CLOSED = 147;

struct RunOutcome {
    RecorderSettings settings; // as the running program holds them
    std::int32_t armedAtStart = 0;
    int iconAfterFirstBlock = 0;
    std::vector<std::string> messages;
};

// Starts the program with arguments on the fixture's device, lets one block
// arrive when the device is open, and ends it through Exit.
RunOutcome RunWith(RecorderFixture& recorderFixture, const std::vector<std::string>& arguments)
{
    TrayOptions options = ParseTrayOptions(arguments);
    SettleTrayOptions(options, [&recorderFixture] { return ListedDevices(recorderFixture.input); });
    RecorderApp app(recorderFixture.input, recorderFixture.messages, NotificationArea::Present, options);
    RunOutcome outcome;
    QTimer::singleShot(0, [&] {
        // Queued behind --open's press of the button.
        QTimer::singleShot(0, [&] {
            TrayWindow* tray = RunningTrayWindow();
            if (!tray) {
                ADD_FAILURE() << "no running tray window";
                QCoreApplication::exit(99);
                return;
            }
            outcome.settings = recorder.settings;
            outcome.armedAtStart = recorder.state.armed;
            if (recorder.state.armed == 1)
                static_cast<void>(recorderFixture.DeliverBlock(QuietBlock()));
            outcome.iconAfterFirstBlock = tray->lastTrayIconNumber();
            tray->RunExitCommand();
        });
    });
    EXPECT_EQ(app.Run(), 0);
    outcome.messages = recorderFixture.messages.texts();
    return outcome;
}

}

TEST(TrayCommandLineTest, SettingsGivenStandInForTheDefaults)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments; // "@" stands for the fixture's folder
        std::function<void(RecorderSettings&)> expectedChange; // from the defaults
    };
    const Row rows[] = {
        { "no options: the defaults, beside the program", {}, [](RecorderSettings&) {} },
        { "every setting",
            { "--device", "USB", "--out", "@", "--mode", "sn", "--limit", "30", "--pre", "3", "--post", "4",
                "--filter", "--high-quality" },
            [](RecorderSettings& settings) {
                settings.deviceId = 1;
                settings.mode = SignalToNoise;
                settings.limit = 30;
                settings.preSeconds = 3;
                settings.postSeconds = 4;
                settings.filterOn = 1;
                settings.highQuality = 1;
            } },
        { "values after '=', a level for the Limit, a device by number",
            { "--limit=-20dB", "--device=0", "--pre=0", "--post=5" },
            [](RecorderSettings& settings) {
                settings.limit = *SmallestLimitReaching(-20, Peak);
                settings.deviceId = 0;
                settings.preSeconds = 0;
                settings.postSeconds = 5;
            } },
        { "a relative --out is taken from where the program starts", { "--out", "." },
            [](RecorderSettings&) {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecorderFixture recorderFixture(
            { { "Line In", true }, { "USB Microphone", true } }, NotificationArea::Present, false);
        const std::string folder = recorderFixture.folder.path().string();
        std::vector<std::string> arguments = row.arguments;
        bool outGiven = false;
        for (std::string& argument : arguments) {
            if (argument == "@")
                argument = folder;
            outGiven = outGiven || argument == "--out";
        }
        std::filesystem::current_path(folder);
        LoadDefaults();
        RecorderSettings expected = recorder.settings;
        if (outGiven)
            expected.baseFolder = folder;
        row.expectedChange(expected);

        const RunOutcome outcome = RunWith(recorderFixture, arguments);

        EXPECT_EQ(DifferingSettings(expected, outcome.settings), std::vector<std::string>())
            << "base folder " << outcome.settings.baseFolder;
        EXPECT_EQ(outcome.armedAtStart, 0) << "listened without --open";
        EXPECT_EQ(outcome.iconAfterFirstBlock, TRAY_ICON_CLOSED);
        EXPECT_TRUE(outcome.messages.empty());
    }
}

TEST(TrayCommandLineTest, OpenListensAtOnceOrSaysWhyNot)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments; // "@" stands for the fixture's folder
        std::int32_t armed;
        int icon;
        std::vector<std::string> messages;
    };
    const Row rows[] = {
        { "the device opens: green after the first block", { "--open", "--out", "@" }, 1, TRAY_ICON_ARMED,
            {} },
        { "the chosen device opens", { "--device", "Line", "--out", "@", "--open" }, 1, TRAY_ICON_ARMED, {} },
        { "a device that refuses the format", { "--open", "--device", "Refuses", "--out", "@" }, 0,
            TRAY_ICON_CLOSED, { "ERROR : Device Open." } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecorderFixture recorderFixture(
            { { "Line In", true }, { "Refuses Format", false } }, NotificationArea::Present, false);
        std::vector<std::string> arguments = row.arguments;
        for (std::string& argument : arguments) {
            if (argument == "@")
                argument = recorderFixture.folder.path().string();
        }

        const RunOutcome outcome = RunWith(recorderFixture, arguments);

        EXPECT_EQ(outcome.armedAtStart, row.armed);
        EXPECT_EQ(outcome.iconAfterFirstBlock, row.icon);
        EXPECT_EQ(outcome.messages, row.messages);
        EXPECT_FALSE(recorderFixture.input.IsOpen()) << "Exit left the device open";
    }
}
