// cli/SystemInputDevices.h - the system's own input devices, listed for a name given on the command line.
#pragma once

#include <vector>

#include "options/DeviceNames.h"

// Asks the system's input (SystemAudioInput) for its list, opening nothing.
[[nodiscard]] std::vector<ListedDevice> SystemInputDevices();
