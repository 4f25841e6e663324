#include "cli/NotificationLoop.h"

#include <chrono>

#include "capture/CaptureControl.h"
#include "core/GateController.h"

namespace {

// How long a wait for a notification may leave a stop request unnoticed. A
// signal handler may not touch the queue's lock, so the loop looks for itself:
// a quarter of a second is prompt for a person and few wake-ups for the machine.
constexpr std::chrono::milliseconds STOP_CHECK_INTERVAL { 250 };

}

int NotificationLoop::Run(NotificationObserver& observer)
{
    while (StopRequests::Caught() == 0) {
        std::optional<WaveNotification> notification = notifications.Take(std::chrono::milliseconds(0));
        if (!notification) {
            observer.WhileIdle();
            if (observer.Finished())
                break;
            notification = notifications.Take(STOP_CHECK_INTERVAL);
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
    return StopRequests::Caught();
}
