// vosgrave-cli devices: the input devices as the Setup dialog lists them.
//
// The Setup dialog's list (cli/DeviceNames.h), with the numbers and names that
// listen --device takes, and whether each device records the capture format.
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/ConsoleText.h"
#include "cli/SystemAudioInput.h"
#include "cli/ToolNotifications.h"
#include "core/CaptureFormat.h"
#include "core/RecorderState.h"
#include "options/DeviceNames.h"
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

    PrintText(stdout, "%4s  %-8s  %s\n", "ID", "FORMAT", "NAME");
    for (const ListedDevice& device : ListedDevices(ActiveWaveInput()))
        PrintDevice(device.deviceId, device.name.c_str(), format);
    FlushStandardOutput();
    UseWaveInput(nullptr);
    return EXIT_OK;
}
