// vosgrave: the sound-activated recorder in the notification area.
#include <windows.h>

#include "app/win32/MessageBoxSink.h"
#include "app/win32/RecorderApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    MessageBoxSink messages;
    RecorderApp recorderApp(messages);
    return recorderApp.Run();
}
