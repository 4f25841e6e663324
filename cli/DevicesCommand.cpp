// vosgrave-cli devices: the input devices as the Setup dialog lists them.
//
// "WAVE MAPPER" (-1, the system's default input) first, then devices 0..n-1 in
// the wave-input layer's order and names, the numbers that listen --device
// takes; and whether each records the capture format.
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/ConsoleText.h"
#include "cli/SystemAudioInput.h"
#include "cli/ToolNotifications.h"
#include "core/CaptureFormat.h"
#include "core/RecorderState.h"
#include "platform/WaveInput.h"

namespace {

constexpr const char* DEVICES_USAGE = "usage: vosgrave-cli devices\n";

constexpr const char* DEVICES_HELP
    = "\n"
      "Lists the input devices in the Setup dialog's numbering: -1 is WAVE MAPPER, the\n"
      "system's default input, then 0, 1, ... as listen --device takes them. FORMAT says\n"
      "whether the device records the capture format, 16-bit mono at 44100 Hz (asked\n"
      "without opening it).\n";

void PrintDevice(std::int32_t deviceId, const char* name, const CaptureFormat& format)
{
    const bool accepted = ActiveWaveInput().QueryFormat(deviceId, format) == WAVE_OK;
    PrintText(stdout, "%4d  %-8s  %s\n", deviceId, accepted ? "accepted" : "refused", name);
}

}

int RunDevices(const std::vector<std::string>& arguments)
{
    if (!arguments.empty()) {
        if (arguments[0] == "--help" || arguments[0] == "-h") {
            PrintText(stdout, "%s%s", DEVICES_USAGE, DEVICES_HELP);
            return EXIT_OK;
        }
        PrintText(
            stderr, "vosgrave-cli devices: %s: unknown argument\n%s", arguments[0].c_str(), DEVICES_USAGE);
        return EXIT_USAGE;
    }

    // Nothing is opened, so no notification comes; the backend is made as listen makes it.
    ToolNotifications notifications;
    SystemAudioInput input(notifications);
    UseWaveInput(&input.Input());
    LoadDefaults();
    const RecorderSettings& settings = recorder.settings;
    const CaptureFormat format
        = FillCaptureFormat(settings.captureChannels, settings.captureRate, settings.captureBits);

    WaveInput& devices = ActiveWaveInput();
    const std::uint32_t count = devices.GetDeviceCount();
    PrintText(stdout, "%4s  %-8s  %s\n", "ID", "FORMAT", "NAME");
    PrintDevice(WAVE_MAPPER, "WAVE MAPPER", format);
    for (std::uint32_t index = 0; index < count; ++index) {
        std::string name;
        const bool named = devices.GetDeviceName(index, name) == WAVE_OK;
        PrintDevice(static_cast<std::int32_t>(index), named ? name.c_str() : "?", format);
    }
    std::fflush(stdout);
    UseWaveInput(nullptr);
    return EXIT_OK;
}
