// vosgrave: the sound-activated recorder in the notification area.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/win32/MessageBoxSink.h"
#include "app/win32/RecorderApp.h"
#include "core/Messages.h"
#include "options/TrayOptions.h"
#include "platform/ConsoleText.h"
#include "platform/SingleInstance.h"
#include "platform/win32/WideText.h"
#include "platform/winmm/WinMMWaveInput.h"

namespace {

// The arguments after the program's name, from the wide command line: the
// narrow one holds only what the ANSI code page can.
std::vector<std::string> Arguments()
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> texts;
    for (int i = 1; arguments && i < count; ++i)
        texts.push_back(Utf8FromWide(arguments[i]));
    LocalFree(arguments);
    return texts;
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

// The help and the usage errors go to the standard stream the program was
// given (a redirection, a pipe); started without one, as from the desktop,
// they show in a message box.
void Tell(DWORD streamHandle, std::FILE* stream, const std::string& text, UINT icon)
{
    const HANDLE handle = GetStdHandle(streamHandle);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        WriteText(stream, text);
        std::fflush(stream);
        return;
    }
    MessageBoxW(nullptr, WideFromUtf8(text).c_str(), L"vosgrave", MB_OK | icon);
}

int BadUsage(const UsageError& error)
{
    Tell(STD_ERROR_HANDLE, stderr, std::string("vosgrave: ") + error.what() + "\n" + TrayUsage(),
        MB_ICONERROR);
    return TRAY_EXIT_USAGE;
}

}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // Everything about the command line is settled before any window.
    TrayOptions options;
    try {
        options = ParseTrayOptions(Arguments());
        if (options.version)
            return TellVersion();
        if (options.help) {
            Tell(STD_OUTPUT_HANDLE, stdout, TrayHelp(), MB_ICONINFORMATION);
            return 0;
        }
        // The system's list, asked with nothing opened: no window is notified.
        WinMMWaveInput devices(nullptr);
        SettleTrayOptions(options, [&devices] { return ListedDevices(devices); });
    } catch (const UsageError& error) {
        return BadUsage(error);
    }
    MessageBoxSink messages;
    // Claimed even with --allow-second: a copy started after this one is told.
    // Without a standard error given, the message on stderr goes nowhere.
    switch (ClaimSingleInstance() ? BesideRunningCopy::Run : BesideRunningCopyFor(options)) {
    case BesideRunningCopy::Run:
        break;
    case BesideRunningCopy::EndWithBox:
        InstallMessageSink(&messages);
        ShowMessage(Message::AlreadyRunning);
        InstallMessageSink(nullptr);
        return TRAY_EXIT_ALREADY_RUNNING;
    case BesideRunningCopy::EndOnStderr:
        ShowMessage(Message::AlreadyRunning);
        return TRAY_EXIT_ALREADY_RUNNING;
    }
    RecorderApp recorderApp(messages, WaveBackend::WinMM, std::move(options));
    return recorderApp.Run();
}
