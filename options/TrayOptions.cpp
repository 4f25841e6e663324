/*
 * Takes the tray program from its arguments to a configured, possibly listening recorder, in three
 * steps that must run in order. ParseTrayOptions only collects values, SettleTrayOptions resolves
 * those that depend on the device list or on the final mode, and ApplyTrayOptions writes the
 * results into the global recorder settings and opens the input if asked. Applying before settling
 * would use the default device and Limit in place of a device name or a level in dB.
 */
#include "options/TrayOptions.h"

#include <string>

#include "capture/CaptureControl.h"
#include "capture/Reconnection.h"
#include "core/BaseFolder.h"
#include "core/RecorderState.h"
#include "options/AudioSystemOption.h"

namespace {

constexpr const char* TRAY_USAGE
    = "usage: vosgrave [OPTION]...   (OPTION --name=VALUE or --name VALUE)\n"
      "       options: [--device ID|NAME] [--out DIR] [--mode peak|sn] [--limit N|LEVELdB]\n"
      "                [--pre N] [--post N] [--filter] [--high-quality] [--format wav|flac|opus]\n"
      "                [--open] [--reconnect] [--keep-days N] [--keep-free SIZE] [--allow-second]\n"
      "                [--on-close PROGRAM] [--on-close-limit SECONDS]\n";
// Kept apart from TRAY_USAGE so that the audio option's line can stand between the two.
constexpr const char* TRAY_HELP_USAGE = "       vosgrave --help | --version\n";

constexpr const char* TRAY_DESCRIPTION
    = "\n"
      "Starts the recorder in the notification area with these settings in place of the\n"
      "defaults, as if chosen in its Setup dialog; nothing is kept for the next start.\n"
      "\n"
      "  --open            start listening at once, as Open in the Setup dialog does\n"
      "  --reconnect       when the input is lost (a sound server restarted, a microphone\n"
      "                    pulled out) or --open fails, try it again every 2 s and listen\n"
      "                    again once it answers; each message shows once, and a file that\n"
      "                    fails ends only its recording\n"
      "  --device ID       the input: -1 is WAVE MAPPER, the system's default input\n"
      "                    (default); 0, 1, ... as vosgrave-cli devices lists them\n"
      "  --device NAME     the input listed under that name, or the one whose name holds it\n"
      "  --allow-second    start even while another copy runs in this session; without it\n"
      "                    the second copy says so and ends (with --open, on stderr alone)\n";

constexpr const char* TRAY_MORE_HELP
    = "  --help            this text\n"
      "  --version         the program's version\n"
      "\n"
      "Exit status: 0 after Exit; 1 when the recorder could not start; 2 bad usage;\n"
      "3 another copy runs in this session (without --allow-second).\n";

}

TrayOptions ParseTrayOptions(const std::vector<std::string>& arguments)
{
    TrayOptions parsed;
    for (ArgumentReader reader(arguments); !reader.Done();) {
        // The tool's default folder is the current directory; the recorder's
        // is its own, so it is replaced only when asked.
        const bool atOut
            = !reader.AtOperand() && (reader.Next() == "--out" || reader.Next().starts_with("--out="));
        // atOut has to be worked out before this call, which moves the reader past the option. The
        // stored folder can't tell the two cases apart, since "." is both the default and
        // something a user may type.
        if (TakeGateOption(reader, parsed.gate)) {
            parsed.outGiven = parsed.outGiven || atOut;
            continue;
        }
        if (TakeKeepOption(reader, parsed.keep))
            continue;
        // Returns at once, so later arguments are not checked, while a bad one before --help has
        // already thrown.
        if (reader.Flag("--help") || reader.Flag("-h")) {
            parsed.help = true;
            return parsed;
        }
        if (reader.Flag("--version")) {
            parsed.version = true;
            return parsed;
        }
        if (TakeAudioSystemOption(reader, parsed.audio) || TakeOnCloseOption(reader, parsed.onClose))
            continue;
        // Kept as text, so parsing never needs the device list and --help works without it.
        if (reader.Option("--device"))
            parsed.deviceText = reader.Value();
        else if (reader.Flag("--open"))
            parsed.open = true;
        else if (reader.Flag("--reconnect"))
            parsed.reconnect = true;
        else if (reader.Flag("--allow-second"))
            parsed.allowSecond = true;
        else
            throw UsageError(reader.Next() + ": unknown argument");
    }
    return parsed;
}

void SettleTrayOptions(TrayOptions& options, const std::function<std::vector<ListedDevice>()>& listDevices)
{
    // Without --device the list is not asked for and deviceId keeps its default.
    if (options.deviceText)
        options.deviceId = DeviceIdIn(*options.deviceText, listDevices);
    // Runs after all arguments are read, so "--limit -30dB --mode sn" is worked out for sn
    // although the mode comes second.
    SettleGateOptions(options.gate, "vosgrave");
}

// Expects the recorder's defaults to be loaded already. With --open, the input is opened only once
// the base folder has been entered; a folder that can't be entered does not lead to waiting for
// the input.
void ApplyTrayOptions(const TrayOptions& options)
{
    RecorderSettings& settings = recorder.settings;
    // ApplyGateOptions overwrites baseFolder in any case, with the current directory when no --out
    // was given, so the recorder's own default is saved here and put back below.
    const std::string defaultFolder = settings.baseFolder;
    ApplyGateOptions(options.gate);
    if (!options.outGiven)
        settings.baseFolder = defaultFolder;
    settings.deviceId = options.deviceId;
    // Both are set before the input is opened, so they hold from the first recording on.
    SetKeepRule(options.keep);
    SetReconnecting(options.reconnect);
    // The folder is absolute here (an --out is made so, both defaults are),
    // so nothing needs to keep it so as after Setup's Open. At login the sound
    // server may come up after the program: a failed open waits for the input.
    if (options.open && EnterBaseFolder() && !ToggleCapture())
        AwaitInput();
}

BesideRunningCopy BesideRunningCopyFor(const TrayOptions& options)
{
    // --allow-second is tested first and wins over --open, which only decides how a second copy
    // that must end says so.
    if (options.allowSecond)
        return BesideRunningCopy::Run;
    return options.open ? BesideRunningCopy::EndOnStderr : BesideRunningCopy::EndWithBox;
}

const char* TrayHelp()
{
    // Static, so the text is built once and the returned pointer stays valid after the call. The
    // explicit std::string is needed because two plain character pointers can't be joined with +.
    // The folder text's second line is indented by hand to the column of the other descriptions.
    static const std::string help = TrayUsage() + std::string(TRAY_DESCRIPTION) + AudioSystemOptionHelp()
        + GateOptionsHelp("the program's folder when you can write\n"
                          "                    to it, else Vosgrave in your music folder")
        + KeepOptionsHelp() + OnCloseOptionsHelp() + TRAY_MORE_HELP + LimitLevelsHelp();
    return help.c_str();
}

const char* TrayUsage()
{
    // Static for the same reason: TrayHelp and other callers get a pointer into this string.
    static const std::string usage = std::string(TRAY_USAGE) + AudioSystemOptionUsage() + TRAY_HELP_USAGE;
    return usage.c_str();
}
