// platform/NotificationQueue.h - carries device notifications over to the processing thread.
//
// A WaveNotificationTarget for programs whose processing thread runs its own
// loop (the command-line tool, tests): devices post from any thread, the
// processing thread takes the notifications in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/WaveInput.h"

struct WaveNotification {
    enum class Kind { BufferDone, DeviceLost };
    Kind kind = Kind::BufferDone;
    WaveInHandle device = NO_WAVE_IN;
    WaveHeader* header = nullptr; // BufferDone only
};

class NotificationQueue final : public WaveNotificationTarget {
public:
    void PostBufferDone(WaveInHandle device, WaveHeader* header) override;
    void PostDeviceLost(WaveInHandle device) override;

    // The oldest notification, waiting up to timeout for one; none on timeout.
    std::optional<WaveNotification> Take(std::chrono::milliseconds timeout);
    // The oldest notification if one is waiting.
    std::optional<WaveNotification> TryTake();
    // Wakes a Take that is waiting, without a notification.
    void Interrupt();

private:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<WaveNotification> pending;
    bool interrupted = false;
};
