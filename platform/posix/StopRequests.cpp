#include "platform/StopRequests.h"

#include <atomic>
#include <csignal>
#include <iterator>

const char* const STOP_REQUESTS_HELP
    = "Requests to stop from outside, and their numbers: SIGHUP (the terminal closing) 1,\n"
      "SIGINT (Ctrl-C) 2, SIGQUIT (Ctrl-\\) 3, SIGTERM 15.\n";

namespace {

// The terminal's closing (SIGHUP) and Ctrl-\ (SIGQUIT) too: by default they
// would end the program with the open recording's sizes never written.
constexpr int STOP_SIGNALS[] = { SIGHUP, SIGINT, SIGQUIT, SIGTERM };

// Lock-free, so the handler may set it; atomic, since a pipe's relay reads it
// on a thread of its own.
std::atomic<int> caughtSignal { 0 };
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction previousActions[std::size(STOP_SIGNALS)];
struct sigaction previousPipeAction;

extern "C" void NoteStopSignal(int signalNumber)
{
    if (caughtSignal != 0) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    caughtSignal = signalNumber;
}

}

StopRequests::StopRequests()
{
    caughtSignal = 0;
    struct sigaction action { };
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    // Reads of the input go on undisturbed; the loop notices the signal itself.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
        sigaction(STOP_SIGNALS[i], &action, &previousActions[i]);
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipeAction);
}

StopRequests::~StopRequests()
{
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
        sigaction(STOP_SIGNALS[i], &previousActions[i], nullptr);
    sigaction(SIGPIPE, &previousPipeAction, nullptr);
}

int StopRequests::Caught()
{
    return caughtSignal;
}

std::string StopRequestName(int number)
{
    return "signal " + std::to_string(number);
}
