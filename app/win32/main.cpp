// vosgrave: the sound-activated recorder in the notification area.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <string_view>

#include "app/win32/MessageBoxSink.h"
#include "app/win32/RecorderApp.h"

namespace {

bool AskedForVersion()
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    bool asked = false;
    for (int i = 1; arguments && i < count; ++i)
        asked = asked || std::wstring_view(arguments[i]) == L"--version";
    LocalFree(arguments);
    return asked;
}

// A program without a console of its own writes to the standard output it
// was given (a redirection), else to the console of the one that started it.
int TellVersion()
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        AttachConsole(ATTACH_PARENT_PROCESS);
        output = GetStdHandle(STD_OUTPUT_HANDLE);
    }
    const std::string text = std::string("vosgrave ") + VOSGRAVE_VERSION + "\r\n";
    DWORD written = 0;
    const bool whole = output != nullptr && output != INVALID_HANDLE_VALUE
        && WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)
        && written == text.size();
    return whole ? 0 : 1;
}

}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    if (AskedForVersion())
        return TellVersion();
    MessageBoxSink messages;
    RecorderApp recorderApp(messages);
    return recorderApp.Run();
}
