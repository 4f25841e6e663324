// options/DeviceNames.h - the input devices as vosgrave-cli devices and the
// Setup dialog list them, and a device chosen on the command line by number or
// by name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/WaveInput.h"

struct ListedDevice {
    std::int32_t deviceId;
    std::string name; // "?" for a device that tells none
    std::string systemName; // the system's own name beside it, or empty (WaveInput::GetDeviceSystemName)
};

// "WAVE MAPPER" (-1, the system's default input) first, then 0..n-1 in the
// wave-input layer's order and names: the Setup dialog's list.
[[nodiscard]] std::vector<ListedDevice> ListedDevices(WaveInput& devices);

struct DeviceMatch {
    std::optional<std::int32_t> deviceId; // the one device meant
    std::vector<std::string> candidates; // otherwise every "ID  NAME" that holds the text
};

// The device listed under exactly that name or system name, else the only one
// whose name or system name holds it (letters in either case).
[[nodiscard]] DeviceMatch MatchDeviceName(const std::vector<ListedDevice>& listed, const std::string& text);

// The value of --device: a number, -1 or one of the listed 0..n-1, or else a
// name as MatchDeviceName takes it. listDevices is asked for the list for
// anything but -1. Throws UsageError for a number below -1 or not listed, a
// name no device holds, and a part of several names (the message lists them).
[[nodiscard]] std::int32_t DeviceIdIn(
    const std::string& text, const std::function<std::vector<ListedDevice>()>& listDevices);
