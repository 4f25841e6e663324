/*
 * Turns the text after --device into a device id. DeviceIdIn first tries the text as a whole
 * number and checks it against the list; other text goes to MatchDeviceName, which prefers a full
 * name to a part of one. Ids are compared rather than list positions, because the default input
 * stands first in the list with id -1.
 */
#include "options/DeviceNames.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "options/ArgumentReader.h"

namespace {

std::string Lowered(std::string text)
{
    // std::tolower is undefined for negative values, which bytes above 127 are where char is
    // signed, so each goes through unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
    return text;
}

}

std::vector<ListedDevice> ListedDevices(WaveInput& devices)
{
    std::vector<ListedDevice> listed { { WAVE_MAPPER, "WAVE MAPPER", {} } };
    const std::uint32_t count = devices.GetDeviceCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        std::string name;
        // A device whose name can't be read still gets an entry: leaving it out would make its
        // number count as not listed.
        const bool named = devices.GetDeviceName(index, name) == WAVE_OK;
        listed.push_back({ static_cast<std::int32_t>(index), named ? name : std::string(1, '?'),
            devices.GetDeviceSystemName(index) });
    }
    return listed;
}

DeviceMatch MatchDeviceName(const std::vector<ListedDevice>& listed, const std::string& text)
{
    DeviceMatch match;
    // Full names need a pass of their own: with "Mic" and "Mic 2" listed, "Mic" means the first,
    // though it is part of both. Of two devices with the same name, the earlier one wins.
    for (const ListedDevice& device : listed) {
        if (device.name == text || (!device.systemName.empty() && device.systemName == text)) {
            match.deviceId = device.deviceId;
            return match;
        }
    }
    const std::string part = Lowered(text);
    std::optional<std::int32_t> holder;
    for (const ListedDevice& device : listed) {
        if (Lowered(device.name).find(part) == std::string::npos
            && Lowered(device.systemName).find(part) == std::string::npos)
            continue;
        holder = device.deviceId;
        match.candidates.push_back(std::to_string(device.deviceId) + "  " + device.name
            + (device.systemName.empty() ? "" : "  (" + device.systemName + ")"));
    }
    // holder is the last device found, so it is the answer only when it is also the sole one.
    // Clearing candidates leaves the caller three distinct results: an id, several candidates, or
    // neither.
    if (match.candidates.size() == 1) {
        match.deviceId = holder;
        match.candidates.clear();
    }
    return match;
}

std::int32_t DeviceIdIn(
    const std::string& text, const std::function<std::vector<ListedDevice>()>& listDevices)
{
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Only text consumed to its end is a number: "2nd mic" stops at the "n" and is looked up as a
    // name, as is a number too large for 32 bits.
    if (!text.empty() && error == std::errc() && stop == end) {
        if (value < WAVE_MAPPER)
            throw UsageError("--device: '" + text + "' is neither -1 nor a device number");
        if (value == WAVE_MAPPER)
            return value;
        // Refused here as a name that matches nothing is: a number past the
        // list is a mistyped argument, not a device that failed to open.
        const std::vector<ListedDevice> listed = listDevices();
        if (std::none_of(listed.begin(), listed.end(),
                [value](const ListedDevice& device) { return device.deviceId == value; }))
            throw UsageError(
                "--device: no input device has the number " + text + " (vosgrave-cli devices lists them)");
        return value;
    }
    const DeviceMatch match = MatchDeviceName(listDevices(), text);
    if (match.deviceId)
        return *match.deviceId;
    if (match.candidates.empty())
        throw UsageError(
            "--device: no input device is named '" + text + "' (vosgrave-cli devices lists them)");
    std::string list;
    for (const std::string& candidate : match.candidates)
        list += "\n  " + candidate;
    throw UsageError("--device: '" + text + "' is part of the names of several input devices:" + list);
}
