// cli/DeviceNames.h - the input devices as vosgrave-cli devices lists them,
// and a device chosen by its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/WaveInput.h"

struct ListedDevice {
    std::int32_t deviceId;
    std::string name; // "?" for a device that tells none
};

// "WAVE MAPPER" (-1, the system's default input) first, then 0..n-1 in the
// wave-input layer's order and names: the Setup dialog's list.
[[nodiscard]] std::vector<ListedDevice> ListedDevices(WaveInput& devices);

struct DeviceMatch {
    std::optional<std::int32_t> deviceId; // the one device meant
    std::vector<std::string> candidates; // otherwise every "ID  NAME" that holds the text
};

// Asks the system's input for its list. The device listed under exactly that
// name, else the only one whose name holds it (letters in either case).
[[nodiscard]] DeviceMatch MatchDeviceName(const std::string& text);
