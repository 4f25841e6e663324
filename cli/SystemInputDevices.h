// cli/SystemInputDevices.h - the system's own input devices, listed for a name given on the command line.
#pragma once

#include <vector>

#include "options/AudioSystemOption.h"
#include "options/DeviceNames.h"

// Asks the system's input (SystemAudioInput) of that audio system for its list, opening nothing.
[[nodiscard]] std::vector<ListedDevice> SystemInputDevices(AudioSystem system);
