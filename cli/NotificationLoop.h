// cli/NotificationLoop.h - the command-line tool's processing thread.
//
// The tool has no window to receive the capture device's notifications: the
// device posts them into the loop's NotificationQueue (make it
// recorder.state.trayWindow), and Run hands them to the recorder one at a time,
// in order, on the thread that called it: a returned buffer to ProcessBlock, a
// lost device to CaptureDeviceLost. SIGINT and SIGTERM end the loop between two
// notifications, so the caller can finish an open recording as "Close" does;
// SIGPIPE is ignored, so a closed standard output never cuts a recording short.
//
// Usage:
//   NotificationLoop loop;                        // catches SIGINT and SIGTERM from here on
//   recorder.state.trayWindow = &loop.Queue();
//   ... OpenCapture() ...
//   const int signalNumber = loop.Run(observer); // 0, or the signal that ended it
//   CloseCapture();
#pragma once

#include "platform/NotificationQueue.h"
#include "platform/WaveInput.h"

// What the owner of the loop learns and decides between notifications.
class NotificationObserver {
public:
    virtual ~NotificationObserver() = default;
    // Just before a returned buffer goes to ProcessBlock.
    virtual void BeforeBlock(WaveInHandle, const WaveHeader*) { }
    // After every notification has been handled.
    virtual void AfterNotification() { }
    // Asked whenever no notification is waiting: true ends the loop.
    [[nodiscard]] virtual bool Finished() = 0;
};

class NotificationLoop {
public:
    // Catches SIGINT and SIGTERM, and ignores SIGPIPE, until destroyed (one
    // loop at a time); the handlers only note the first signal. A second one
    // ends the program at once, as if it had not been caught.
    NotificationLoop();
    ~NotificationLoop();
    NotificationLoop(const NotificationLoop&) = delete;
    NotificationLoop& operator=(const NotificationLoop&) = delete;

    NotificationQueue& Queue() { return notifications; }

    // Handles notifications until the observer is finished while none waits,
    // or until SIGINT or SIGTERM arrives. The signal's number, else 0.
    [[nodiscard]] int Run(NotificationObserver& observer);

    // The signal caught since the loop was made, or 0.
    [[nodiscard]] static int CaughtSignal();

private:
    NotificationQueue notifications;
};
