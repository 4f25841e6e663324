// vosgrave: the sound-activated recorder in the notification area.
#include <QApplication>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/qt/MessageBoxSink.h"
#include "app/qt/RecorderApp.h"
#include "cli/ConsoleText.h"
#include "options/TrayOptions.h"
#include "platform/portaudio/PortAudioWaveInput.h"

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
    TrayOptions options;
    PortAudioWaveInput input;
    try {
        options = ParseTrayOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.version)
            return Tell("vosgrave " VOSGRAVE_VERSION "\n");
        if (options.help)
            return Tell(TrayHelp());
        SettleTrayOptions(options, [&input] { return ListedDevices(input); });
    } catch (const UsageError& error) {
        return BadUsage(error);
    }
    QApplication application(argc, argv);
    MessageBoxSink messages;
    RecorderApp recorderApp(input, messages, NotificationArea::Detect, std::move(options));
    return recorderApp.Run();
}
