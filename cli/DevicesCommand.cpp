// vosgrave-cli devices: the input devices as the Setup dialog lists them.
//
// The Setup dialog's list (cli/DeviceNames.h), with the numbers and names that
// listen --device takes, and whether each device records the capture format.
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "core/CaptureFormat.h"
#include "core/RecorderState.h"
#include "options/ArgumentReader.h"
#include "options/AudioSystemOption.h"
#include "options/DeviceNames.h"
#include "platform/ConsoleText.h"
#include "platform/SystemAudioInput.h"
#include "platform/ToolNotifications.h"
#include "platform/WaveInput.h"

namespace {

// The audio option is spelled out only where AUDIO_SYSTEM_OPTION_TAKEN is set, so the usage line
// names no option that the build leaves out.
const std::string DEVICES_USAGE = std::string("usage: vosgrave-cli devices")
    + (AUDIO_SYSTEM_OPTION_TAKEN ? " [--audio pulse|portaudio]" : "") + "\n";

constexpr const char* DEVICES_HELP
    = "\n"
      "Lists the input devices in the Setup dialog's numbering: -1 is WAVE MAPPER, the\n"
      "system's default input, then 0, 1, ... as listen --device takes them. FORMAT says\n"
      "whether the device records the capture format, 16-bit mono at 44100 Hz (asked\n"
      "without opening it). A sound server's source shows its description, then its own\n"
      "name in parentheses; listen --device takes either.\n";

// One row under the heading that RunDevices prints; both use the same widths (4, 8, then the
// name), so a change to one needs the other. Device -1 gives "  -1  accepted  WAVE MAPPER" when
// its format is taken.
void PrintDevice(const ListedDevice& device, const CaptureFormat& format)
{
    // Any result other than WAVE_OK shows as refused, so a device whose query fails still gets its
    // row and the list goes on.
    const bool accepted = ActiveWaveInput().QueryFormat(device.deviceId, format) == WAVE_OK;
    const std::string systemName = device.systemName.empty() ? "" : "  (" + device.systemName + ")";
    PrintText(stdout, "%4d  %-8s  %s%s\n", device.deviceId, accepted ? "accepted" : "refused",
        device.name.c_str(), systemName.c_str());
}

}

// Reads all arguments before it makes the audio backend, so bad usage and --help end without one.
// They are taken in order: --help before an unknown argument prints the help and returns 0, after
// one it is never reached and the status is 2.
int RunDevices(const std::vector<std::string>& arguments)
{
    AudioSystem audio = AudioSystem::Automatic;
    try {
        for (ArgumentReader reader(arguments); !reader.Done();) {
            if (reader.Flag("--help") || reader.Flag("-h")) {
                PrintText(stdout, "%s%s%s%s", DEVICES_USAGE.c_str(), DEVICES_HELP,
                    AUDIO_SYSTEM_OPTION_TAKEN ? "\n" : "", AudioSystemOptionHelp());
                return EXIT_OK;
            }
            if (!TakeAudioSystemOption(reader, audio))
                throw UsageError(reader.Next() + ": unknown argument");
        }
    } catch (const UsageError& error) {
        PrintText(stderr, "vosgrave-cli devices: %s\n%s", error.what(), DEVICES_USAGE.c_str());
        return EXIT_USAGE;
    }

    // Nothing is opened, so no notification comes; the backend is made as listen makes it.
    ToolNotifications notifications;
    SystemAudioInput input(notifications, audio);
    // PrintDevice reaches the backend through ActiveWaveInput(), so it must be installed before
    // the list is made.
    UseWaveInput(&input.Input());
    // The format below is built from recorder.settings, so the defaults have to be loaded first.
    LoadDefaults();
    const RecorderSettings& settings = recorder.settings;
    const CaptureFormat format
        = FillCaptureFormat(settings.captureChannels, settings.captureRate, settings.captureBits);

    PrintText(stdout, "%4s  %-8s  %s\n", "ID", "FORMAT", "NAME");
    for (const ListedDevice& device : ListedDevices(ActiveWaveInput()))
        PrintDevice(device, format);
    FlushStandardOutput();
    // input is a local object: the global pointer is cleared before it is destroyed, or it would
    // dangle after the return.
    UseWaveInput(nullptr);
    return EXIT_OK;
}
