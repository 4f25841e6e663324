#include "cli/SystemInputDevices.h"

#include "cli/SystemAudioInput.h"
#include "cli/ToolNotifications.h"

std::vector<ListedDevice> SystemInputDevices()
{
    // Nothing is opened, so no notification comes.
    ToolNotifications notifications;
    SystemAudioInput input(notifications);
    return ListedDevices(input.Input());
}
