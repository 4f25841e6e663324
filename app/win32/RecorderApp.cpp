#include "app/win32/RecorderApp.h"

#include <commctrl.h>

#include <atomic>
#include <optional>
#include <utility>

#include "options/TrayOnCloseCommands.h"
#include "platform/MessageSink.h"

namespace {

constexpr int EXIT_STARTUP_FAILED = 1;
// The system ends a process whose console closed about five seconds after
// asking; the Exit steps have most of that.
constexpr DWORD CONSOLE_EXIT_WAIT_MILLISECONDS = 4000;

std::atomic<TrayWindow*> runningTrayWindow { nullptr };
// Polled by a timer of the thread, which every loop of the thread dispatches
// (the window's, a dialog's, a box's), so the window needs to know nothing of it.
TrayOnCloseCommands* polledOnClose = nullptr;

void CALLBACK PollOnClose(HWND, UINT, UINT_PTR, DWORD)
{
    polledOnClose->Poll();
}

}

TrayWindow* RunningTrayWindow()
{
    return runningTrayWindow.load();
}

BOOL WINAPI ConsoleQuitHandler(DWORD)
{
    TrayWindow* tray = runningTrayWindow.load();
    if (!tray)
        return FALSE;
    tray->RequestExitFromOutside();
    static_cast<void>(tray->WaitForExitSteps(CONSOLE_EXIT_WAIT_MILLISECONDS));
    return TRUE;
}

RecorderApp::RecorderApp(MessageSink& messages, WaveBackend backend, TrayOptions options)
    : messages(messages)
    , backend(backend)
    , options(std::move(options))
{
}

RecorderApp::~RecorderApp()
{
    InstallMessageSink(nullptr);
}

int RecorderApp::Run()
{
    // The Setup dialog's trackbar and progress bar, in the version the
    // manifest asks for.
    const INITCOMMONCONTROLSEX controls { sizeof(INITCOMMONCONTROLSEX),
        ICC_BAR_CLASSES | ICC_PROGRESS_CLASS };
    InitCommonControlsEx(&controls);
    InstallMessageSink(&messages);

    // Before the window, so that it ends after the window's last recording.
    std::optional<TrayOnCloseCommands> onClose;
    UINT_PTR onClosePoll = 0;
    if (options.onClose.program) {
        polledOnClose = &onClose.emplace(options.onClose);
        onClosePoll = SetTimer(nullptr, 0, static_cast<UINT>(ON_CLOSE_POLL_INTERVAL.count()), PollOnClose);
    }
    TrayWindow window(backend);
    window.RunAfterStart([this] { ApplyTrayOptions(options); });
    runningTrayWindow.store(&window);
    SetConsoleCtrlHandler(ConsoleQuitHandler, TRUE);
    const bool exited = window.Run();
    SetConsoleCtrlHandler(ConsoleQuitHandler, FALSE);
    runningTrayWindow.store(nullptr);
    if (onClosePoll != 0)
        KillTimer(nullptr, onClosePoll);
    return exited ? 0 : EXIT_STARTUP_FAILED;
}
