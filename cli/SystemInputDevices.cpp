#include "cli/SystemInputDevices.h"

#include "platform/SystemAudioInput.h"
#include "platform/ToolNotifications.h"

std::vector<ListedDevice> SystemInputDevices(AudioSystem system)
{
    // Nothing is opened, so no notification comes.
    ToolNotifications notifications;
    SystemAudioInput input(notifications, system);
    return ListedDevices(input.Input());
}
