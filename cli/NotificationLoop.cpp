#include "cli/NotificationLoop.h"

#include <chrono>
#include <csignal>
#include <iterator>

#include "capture/CaptureControl.h"
#include "core/GateController.h"

namespace {

constexpr int STOP_SIGNALS[] = { SIGINT, SIGTERM };

// How long a wait for a notification may leave a caught signal unnoticed. A
// handler may not touch the queue's lock, so the loop looks for itself.
constexpr std::chrono::milliseconds SIGNAL_CHECK_INTERVAL { 100 };

volatile std::sig_atomic_t caughtSignal = 0;
struct sigaction previousActions[std::size(STOP_SIGNALS)];
struct sigaction previousPipeAction;

extern "C" void NoteStopSignal(int signalNumber)
{
    if (caughtSignal != 0) {
        // A second signal while the first is being honoured (say, by a loop
        // stuck in a read of a stalled pipe) ends the program at once.
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    caughtSignal = signalNumber;
}

}

NotificationLoop::NotificationLoop()
{
    caughtSignal = 0;
    struct sigaction action { };
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    // Reads of the input go on undisturbed; the loop notices the signal itself.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
        sigaction(STOP_SIGNALS[i], &action, &previousActions[i]);
    // A reader of the names that goes away (say, "| head -n 1") must not end
    // the program in the middle of a recording: the line is lost, the
    // recording goes on.
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipeAction);
}

NotificationLoop::~NotificationLoop()
{
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
        sigaction(STOP_SIGNALS[i], &previousActions[i], nullptr);
    sigaction(SIGPIPE, &previousPipeAction, nullptr);
}

int NotificationLoop::Run(NotificationObserver& observer)
{
    while (caughtSignal == 0) {
        std::optional<WaveNotification> notification = notifications.TryTake();
        if (!notification) {
            if (observer.Finished())
                break;
            notification = notifications.Take(SIGNAL_CHECK_INTERVAL);
            if (!notification)
                continue;
        }
        switch (notification->kind) {
        case WaveNotification::Kind::BufferDone:
            observer.BeforeBlock(notification->device, notification->header);
            ProcessBlock(MM_WIM_DATA, notification->device, notification->header);
            break;
        case WaveNotification::Kind::DeviceLost:
            CaptureDeviceLost(notification->device);
            break;
        }
        observer.AfterNotification();
    }
    return caughtSignal;
}

int NotificationLoop::CaughtSignal()
{
    return caughtSignal;
}
