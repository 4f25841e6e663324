#include "cli/SystemInputDevices.h"

#include "cli/SystemAudioInput.h"
#include "cli/ToolNotifications.h"

std::vector<ListedDevice> SystemInputDevices(AudioSystem system)
{
    // Nothing is opened, so no notification comes.
    ToolNotifications notifications;
    SystemAudioInput input(notifications, system);
    return ListedDevices(input.Input());
}
