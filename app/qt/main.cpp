// vosgrave: the sound-activated recorder in the notification area.
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "app/qt/MessageBoxSink.h"
#include "app/qt/RecorderApp.h"
#include "platform/portaudio/PortAudioWaveInput.h"

int main(int argc, char** argv)
{
    // Told before any window or display is needed; 1 when it cannot be written.
    if (std::any_of(argv + 1, argv + argc,
            [](const char* argument) { return std::string_view(argument) == "--version"; })) {
        std::printf("vosgrave %s\n", VOSGRAVE_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    QApplication application(argc, argv);
    PortAudioWaveInput input;
    MessageBoxSink messages;
    RecorderApp recorderApp(input, messages);
    return recorderApp.Run();
}
