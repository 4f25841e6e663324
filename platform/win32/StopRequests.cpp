#include "platform/StopRequests.h"

#include <windows.h>

#include <atomic>
#include <csignal>

#include "capture/CaptureControl.h"
#include "core/RecorderState.h"
#include "platform/win32/ToolWindow.h"

const char* const STOP_REQUESTS_HELP
    = "Requests to stop from outside, and their numbers: Ctrl-C 2, Ctrl-Break 21; closing the\n"
      "console window, logoff and shutdown 15.\n";

namespace {

std::atomic<int> caughtRequest { 0 };
// Set once the owner has finished: the recording is closed by then. One for
// the process, since a handler may still wait on it after its owner has gone.
HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);

int SignalNumberOf(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_BREAK_EVENT:
        return SIGBREAK;
    default:
        return SIGTERM;
    }
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI NoteStopRequest(DWORD event)
{
    int expected = 0;
    if (!caughtRequest.compare_exchange_strong(expected, SignalNumberOf(event))) {
        // At once, as an uncaught signal would, with the status of the
        // system's own handler (wine's would end the program with 0).
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    }
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // After the console's closing, logoff or shutdown the system ends the
    // program as soon as this returns, or after its own few seconds: it
    // returns once the recording is complete.
    WaitForSingleObject(finished, INFINITE);
    return TRUE;
}

// A program that uses windows hears of logoff and shutdown only through a
// top-level window, never through the console's handler. The system ends the
// program as soon as WM_ENDSESSION is answered, so the recording is closed
// right there, as "Close" does; the loop then ends as after any request.
LRESULT CALLBACK SessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    if (message == WM_ENDSESSION && wParam) {
        int expected = 0;
        caughtRequest.compare_exchange_strong(expected, SIGTERM);
        if (recorder.state.armed)
            CloseCapture();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND sessionWindow = nullptr;

}

StopRequests::StopRequests()
{
    caughtRequest = 0;
    ResetEvent(finished);
    SetConsoleCtrlHandler(NoteStopRequest, TRUE);
    // Without a desktop (wine with no display) there is none, and no session to end either.
    sessionWindow = CreateToolWindow(L"VosgraveCliSession", SessionWindowProcedure, nullptr);
}

StopRequests::~StopRequests()
{
    if (sessionWindow)
        DestroyWindow(sessionWindow);
    SetConsoleCtrlHandler(NoteStopRequest, FALSE);
    // A handler still waiting returns, and the system ends the program.
    SetEvent(finished);
}

int StopRequests::Caught()
{
    return caughtRequest;
}

std::string StopRequestName(int number)
{
    switch (number) {
    case SIGINT:
        return "Ctrl-C";
    case SIGBREAK:
        return "Ctrl-Break";
    default:
        return "the console's closing, logoff or shutdown";
    }
}
