/*
 * Passes notifications between threads through a mutex-guarded deque, with a condition variable to
 * wake the taker.
 */
#include "platform/NotificationQueue.h"

void NotificationQueue::PostBufferDone(WaveInHandle device, WaveHeader* header)
{
    {
        std::lock_guard lock(mutex);
        pending.push_back({ WaveNotification::Kind::BufferDone, device, header });
    }
    ready.notify_one();
}

void NotificationQueue::PostDeviceLost(WaveInHandle device)
{
    {
        std::lock_guard lock(mutex);
        pending.push_back({ WaveNotification::Kind::DeviceLost, device, nullptr });
    }
    ready.notify_one();
}

std::optional<WaveNotification> NotificationQueue::Take(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex);
    // The predicate is checked before waiting, so a notification posted earlier is not missed, and
    // spurious wakeups go back to waiting.
    ready.wait_for(lock, timeout, [this] { return !pending.empty() || interrupted; });
    // An Interrupt made while nobody waits is remembered and ends the next Take early; a pending
    // notification is still returned first.
    interrupted = false;
    if (pending.empty())
        return std::nullopt;
    WaveNotification notification = pending.front();
    pending.pop_front();
    return notification;
}

std::optional<WaveNotification> NotificationQueue::TryTake()
{
    return Take(std::chrono::milliseconds(0));
}

void NotificationQueue::Interrupt()
{
    {
        std::lock_guard lock(mutex);
        interrupted = true;
    }
    ready.notify_one();
}
