// platform/ToolNotifications.h - where the capture device's notifications wait for the tool's loop.
//
// On Linux a NotificationQueue. On Windows the messages of a message-only
// window, as the tray program receives them on its own window: the WinMM
// device posts MM_WIM_DATA to it (CALLBACK_WINDOW), every other device the
// messages of a WindowNotificationTarget; any other message for the thread is
// dispatched as it comes. Made, used and destroyed on the processing thread;
// the target takes posts from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/NotificationQueue.h"
#include "platform/WaveInput.h"

class ToolNotifications {
public:
    ToolNotifications();
    ~ToolNotifications();
    ToolNotifications(const ToolNotifications&) = delete;
    ToolNotifications& operator=(const ToolNotifications&) = delete;

    // False when the system could not give what carries the notifications
    // (the window); nothing is delivered then.
    [[nodiscard]] bool Ready() const;

    // What devices post to: make it recorder.state.trayWindow.
    WaveNotificationTarget& Target();

    // The oldest notification, waiting up to timeout for one; none on timeout.
    std::optional<WaveNotification> Take(std::chrono::milliseconds timeout);

    // What carries them, known only to the code of the same system.
    struct System;
    [[nodiscard]] System& SystemParts() const { return *system; }

private:
    std::unique_ptr<System> system;
};
