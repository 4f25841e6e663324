// cli/NotificationLoop.h - the command-line tool's processing thread.
//
// The tool has no tray window to receive the capture device's notifications:
// the device posts them to the loop's target (make it
// recorder.state.trayWindow), and Run hands them to the recorder one at a
// time, in order, on the thread that called it: a returned buffer to
// ProcessBlock, a lost device to CaptureDeviceLost. A request to stop from
// outside (cli/StopRequests.h) ends the loop between two notifications, so
// the caller can finish an open recording as "Close" does.
//
// Usage:
//   NotificationLoop loop;                        // catches stop requests from here on
//   recorder.state.trayWindow = &loop.Notifications().Target();
//   ... OpenCapture() ...
//   const int stopRequest = loop.Run(observer);  // 0, or the request that ended it
//   CloseCapture();
#pragma once

#include "platform/StopRequests.h"
#include "platform/ToolNotifications.h"
#include "platform/WaveInput.h"

// What the owner of the loop learns and decides between notifications.
class NotificationObserver {
public:
    virtual ~NotificationObserver() = default;
    // Just before a returned buffer goes to ProcessBlock.
    virtual void BeforeBlock(WaveInHandle, const WaveHeader*) { }
    // After every notification has been handled.
    virtual void AfterNotification() { }
    // Whenever no notification is waiting, at least every STOP_CHECK_INTERVAL:
    // for what the owner does on its own time.
    virtual void WhileIdle() { }
    // Asked whenever no notification is waiting: true ends the loop.
    [[nodiscard]] virtual bool Finished() = 0;
};

// One loop at a time; it catches stop requests until it is destroyed.
class NotificationLoop {
public:
    ToolNotifications& Notifications() { return notifications; }

    // Handles notifications until the observer is finished while none waits,
    // or until a stop request arrives: its number (StopRequests::Caught), else 0.
    [[nodiscard]] int Run(NotificationObserver& observer);

private:
    StopRequests stopRequests;
    ToolNotifications notifications;
};
