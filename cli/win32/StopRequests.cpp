#include "cli/StopRequests.h"

#include <windows.h>

#include <atomic>
#include <csignal>

const char* const STOP_REQUESTS_HELP = "Ctrl-C, Ctrl-Break, closing the console window, logoff or shutdown";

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
        // Not handled: the next handler, the system's own, ends the program.
        return FALSE;
    }
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // After the console's closing, logoff or shutdown the system ends the
    // program as soon as this returns, or after its own few seconds: it
    // returns once the recording is complete.
    WaitForSingleObject(finished, INFINITE);
    return TRUE;
}

}

StopRequests::StopRequests()
{
    caughtRequest = 0;
    ResetEvent(finished);
    SetConsoleCtrlHandler(NoteStopRequest, TRUE);
}

StopRequests::~StopRequests()
{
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
