/*
 * Passes wave notifications through one queue: Target hands it out for writing, and Take reads the
 * same queue, waiting up to the timeout.
 */
#include "platform/ToolNotifications.h"

struct ToolNotifications::System {
    NotificationQueue queue;
};

ToolNotifications::ToolNotifications()
    : system(std::make_unique<System>())
{
}

ToolNotifications::~ToolNotifications() = default;

bool ToolNotifications::Ready() const
{
    return true;
}

WaveNotificationTarget& ToolNotifications::Target()
{
    return system->queue;
}

std::optional<WaveNotification> ToolNotifications::Take(std::chrono::milliseconds timeout)
{
    return system->queue.Take(timeout);
}
