// vosgrave: the sound-activated recorder in the notification area.
#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/qt/ApplicationStart.h"
#include "app/qt/MessageBoxSink.h"
#include "app/qt/RecorderApp.h"
#include "app/qt/ToolkitArguments.h"
#include "core/Messages.h"
#include "options/TrayOptions.h"
#include "platform/ConsoleText.h"
#include "platform/SingleInstance.h"
#include "platform/portaudio/PortAudioWaveInput.h"
#include "platform/pulse/PulseWaveInput.h"

namespace {

int BadUsage(const UsageError& error)
{
    PrintText(stderr, "vosgrave: %s\n%s", error.what(), TrayUsage());
    return TRAY_EXIT_USAGE;
}

// 1 when standard output cannot take the text.
int Tell(const char* text)
{
    WriteText(stdout, text);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    // Everything about the command line is settled before any window or
    // display is needed.
    PartedArguments arguments = PartToolkitArguments(std::vector<std::string>(argv + 1, argv + argc));
    TrayOptions options;
    std::unique_ptr<WaveInput> input;
    try {
        options = ParseTrayOptions(arguments.recorder);
        if (options.version)
            return Tell("vosgrave " VOSGRAVE_VERSION "\n");
        if (options.help)
            return Tell(TrayHelp());
        // The sound server's sources when one is meant, else PortAudio's devices.
        if (options.audio == AudioSystem::Pulse
            || (options.audio == AudioSystem::Automatic && PulseWaveInput::ServerMeant()))
            input = std::make_unique<PulseWaveInput>();
        else
            input = std::make_unique<PortAudioWaveInput>();
        SettleTrayOptions(options, [&input] { return ListedDevices(*input); });
    } catch (const UsageError& error) {
        return BadUsage(error);
    }
    // Claimed even with --allow-second: a copy started after this one is told.
    const BesideRunningCopy beside
        = ClaimSingleInstance() ? BesideRunningCopy::Run : BesideRunningCopyFor(options);
    if (beside == BesideRunningCopy::EndOnStderr) {
        ShowMessage(Message::AlreadyRunning);
        return TRAY_EXIT_ALREADY_RUNNING;
    }
    // The application object keeps the count and the array for its life.
    std::vector<char*> toolkitArgv { argv[0] };
    for (std::string& argument : arguments.toolkit)
        toolkitArgv.push_back(argument.data());
    toolkitArgv.push_back(nullptr);
    int toolkitArgc = static_cast<int>(toolkitArgv.size()) - 1;
    const std::unique_ptr<QApplication> application
        = StartApplication(toolkitArgc, toolkitArgv.data(), arguments.toolkit);
    // Ties the windows to the installed desktop entry (Wayland's app id).
    QGuiApplication::setDesktopFileName(QStringLiteral(VOSGRAVE_APP_ID));
    MessageBoxSink messages;
    if (beside == BesideRunningCopy::EndWithBox) {
        InstallMessageSink(&messages);
        ShowMessage(Message::AlreadyRunning);
        InstallMessageSink(nullptr);
        return TRAY_EXIT_ALREADY_RUNNING;
    }
    RecorderApp recorderApp(*input, messages, NotificationArea::Detect, std::move(options));
    return recorderApp.Run();
}
