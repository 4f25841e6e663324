/*
 * Builds the numbered list of input devices and finds the one a text means. MatchDeviceName makes
 * its own input, takes the list from ListedDevices and searches it twice: first for an equal name,
 * then for names containing the text, both sides lowered.
 */
#include "cli/DeviceNames.h"

#include <algorithm>
#include <cctype>

#include "cli/SystemAudioInput.h"
#include "cli/ToolNotifications.h"

namespace {

std::string Lowered(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which UTF-8
    // bytes become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
    return text;
}

}

std::vector<ListedDevice> ListedDevices(WaveInput& devices)
{
    std::vector<ListedDevice> listed { { WAVE_MAPPER, "WAVE MAPPER" } };
    const std::uint32_t count = devices.GetDeviceCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        std::string name;
        const bool named = devices.GetDeviceName(index, name) == WAVE_OK;
        // A device without a name still gets its entry.
        listed.push_back({ static_cast<std::int32_t>(index), named ? name : std::string(1, '?') });
    }
    return listed;
}

DeviceMatch MatchDeviceName(const std::string& text)
{
    // Nothing is opened, so no notification comes.
    ToolNotifications notifications;
    SystemAudioInput input(notifications);
    const std::vector<ListedDevice> listed = ListedDevices(input.Input());

    DeviceMatch match;
    // An exact name wins even if longer names contain it; among equal names the first listed is
    // taken.
    for (const ListedDevice& device : listed) {
        if (device.name == text) {
            match.deviceId = device.deviceId;
            return match;
        }
    }
    const std::string part = Lowered(text);
    std::optional<std::int32_t> holder;
    for (const ListedDevice& device : listed) {
        if (Lowered(device.name).find(part) == std::string::npos)
            continue;
        holder = device.deviceId;
        match.candidates.push_back(std::to_string(device.deviceId) + "  " + device.name);
    }
    // One hit sets the id and empties the candidates. Several leave the id unset, and no hit
    // leaves both empty.
    if (match.candidates.size() == 1) {
        match.deviceId = holder;
        match.candidates.clear();
    }
    return match;
}
