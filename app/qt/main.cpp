// vosgrave: the sound-activated recorder in the notification area.
#include <QApplication>

#include "app/qt/MessageBoxSink.h"
#include "app/qt/RecorderApp.h"
#include "platform/portaudio/PortAudioWaveInput.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    PortAudioWaveInput input;
    MessageBoxSink messages;
    RecorderApp recorderApp(input, messages);
    return recorderApp.Run();
}
