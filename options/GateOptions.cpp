#include "options/GateOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/RecorderState.h"
#include "core/SettingRanges.h"
#include "dsp/ThresholdLevel.h"
#include "platform/ConsoleText.h"
#include "platform/FileSystem.h"
#include "platform/Utf8Path.h"

namespace {

// The whole text must be a decimal number: no sign but '-', no blanks, no
// trailing characters, so "5s" or " 5" are refused rather than read as 5.
int WholeNumberIn(const SettingRange& range, const std::string& text)
{
    const std::string option = std::string("--") + range.name;
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // On overflow from_chars still passes over all the digits, so "99999999999" gets by this check
    // and is reported as outside the range, while "99999999999x" is no number at all.
    if (text.empty() || error == std::errc::invalid_argument || stop != end)
        throw UsageError(option + ": '" + text + "' is not a whole number");
    // The error is checked as well as the range because an overflow leaves value at 0, which a
    // range may contain.
    if (error == std::errc::result_out_of_range || !range.contains(value))
        throw UsageError(option + ": " + text + " is outside " + std::to_string(range.minimum) + ".."
            + std::to_string(range.maximum));
    return value;
}

// "-30dB", "-30.5dBFS": a decimal number of dB with its unit; none for text
// without the unit, which is then taken for a Limit.
std::optional<double> LevelIn(const std::string& text)
{
    std::string_view number = text;
    bool hasUnit = false;
    for (const std::string_view unit : { "dBFS", "dB" }) {
        // Only one unit is taken off: "-30dBdBFS" becomes "-30dB", which then fails as a number
        // instead of losing its second unit too.
        if (!hasUnit && number.ends_with(unit)) {
            number.remove_suffix(unit.size());
            hasUnit = true;
        }
    }
    if (!hasUnit)
        return std::nullopt;
    double level = 0;
    const char* end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, level);
    // from_chars also reads "inf" and "nan", so "infdB" gets as far as the isfinite check and is
    // refused there.
    if (number.empty() || error != std::errc() || stop != end || !std::isfinite(level))
        throw UsageError("--limit: '" + text + "' is not a level in dB (such as -30dB)");
    return level;
}

int DetectionModeNamed(const std::string& text)
{
    if (text == "peak")
        return Peak;
    if (text == "sn")
        return SignalToNoise;
    throw UsageError("--mode: '" + text + "' is neither peak nor sn");
}

// A drive alone (Windows' "Z:") is taken as its root, as "Z:\" is: the folder a
// user means there, where the system would read the drive's current folder.
std::string ExistingDirectory(const std::string& text)
{
    std::error_code error;
    const std::filesystem::path named = PathFromUtf8(text);
    const bool driveAlone
        = named.has_root_name() && !named.has_root_directory() && !named.has_relative_path();
    const std::string folder = driveAlone ? text + PATH_SEPARATOR : text;
    if (text.empty() || !std::filesystem::exists(PathFromUtf8(folder), error))
        throw UsageError("--out: no such directory '" + text + "'");
    if (!std::filesystem::is_directory(PathFromUtf8(folder), error))
        throw UsageError("--out: '" + text + "' is not a directory");
    return folder;
}

// The recorder builds every day folder's path from baseFolder while its
// current directory is baseFolder itself, so a relative folder would be looked
// up twice over: the tool always hands over an absolute one, in the system's
// own separators, so the paths it prints are those of the system.
std::string AbsoluteFolder(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(folder), error);
    // Without an absolute path the text goes on as it was given.
    if (error)
        return folder;
    // Tidying "name/.." away by the text alone is wrong where name is a
    // symbolic link: the system takes ".." from the link's target.
    const bool climbs = std::any_of(
        absolute.begin(), absolute.end(), [](const std::filesystem::path& part) { return part == ".."; });
    // For "rec/./new/" given in /home this makes "/home/rec/new/", and the loop below then drops
    // the last separator. A path with ".." in it keeps its dots.
    std::filesystem::path tidy = climbs ? absolute : absolute.lexically_normal();
    tidy.make_preferred();
    // "out/" names out; a root ("/", "C:\\") keeps its separator.
    while (!tidy.has_filename() && tidy.has_relative_path())
        tidy = tidy.parent_path();
    return Utf8FromPath(tidy);
}

// The Limit against the level of its threshold, worked out by the detectors'
// own rule, with what the two modes are for.
std::string LimitLevelTable()
{
    constexpr int LIMITS[] = { 1, 2, 3, 5, 10, 20, 25, 30, 40, 50, 60, 70, 80, 90, 100 };
    auto column
        = [](int limit, std::int32_t mode) { return RightAligned(DbfsText(ThresholdDbfs(limit, mode)), 12); };
    std::string text = "\nThe Limit and the level of its threshold:\n\n  Limit          Peak           S/N\n";
    for (const int limit : LIMITS) {
        char number[16];
        // Two blanks, five digits and two blanks make 9 characters, which with the closing zero
        // fit the 16.
        std::snprintf(number, sizeof number, "  %5d  ", limit);
        text += number + column(limit, Peak) + "  " + column(limit, SignalToNoise) + "\n";
    }
    text += "\n"
            "Levels are those of the meter, which hears the input at 0.8 (-1.9 dB): Peak at the\n"
            "default Limit 50 needs peaks above -6.0 dBFS there, above -4.1 dBFS in the input.\n"
            "S/N is a noise squelch, as on a radio scanner: it records while the receiver's hiss\n"
            "(what lies above 15 kHz) is quiet, as when a station's carrier silences it, and\n"
            "stops while the receiver only hisses; the hiss must stay below the Limit's level.\n";
    return text;
}

}

bool TakeGateOption(ArgumentReader& reader, GateOptions& options)
{
    if (reader.Option("--out")) {
        options.outDirectory = ExistingDirectory(reader.Value());
    } else if (reader.Option("--mode")) {
        options.mode = DetectionModeNamed(reader.Value());
    } else if (reader.Option("--limit")) {
        const std::string text = reader.Value();
        if (const std::optional<double> level = LevelIn(text)) {
            options.limitLevelText = text;
            options.limitLevelDbfs = *level;
        } else {
            options.limitLevelText.reset();
            options.limit = WholeNumberIn(LIMIT_RANGE, text);
        }
    } else if (reader.Option("--pre")) {
        options.preSeconds = WholeNumberIn(PRE_SECONDS_RANGE, reader.Value());
    } else if (reader.Option("--post")) {
        options.postSeconds = WholeNumberIn(POST_SECONDS_RANGE, reader.Value());
    } else if (reader.Flag("--filter")) {
        options.filterOn = true;
    } else if (reader.Flag("--high-quality")) {
        options.highQuality = true;
    } else if (reader.Option("--format")) {
        const std::string name = reader.Value();
        const std::optional<RecordingFormat> format = RecordingFormatNamed(name);
        if (!format)
            throw UsageError("--format: '" + name + "' is none of wav, flac, opus");
        options.format = *format;
    } else {
        return false;
    }
    return true;
}

void SettleGateOptions(GateOptions& options, const char* speaker)
{
    // A Limit given as a number, or left at its default, stands as it is and nothing is printed.
    if (!options.limitLevelText)
        return;
    const std::string& text = *options.limitLevelText;
    // There is no such Limit when even the highest one's threshold lies below the level asked for;
    // the error then names that highest level.
    const std::optional<int> limit = SmallestLimitReaching(options.limitLevelDbfs, options.mode);
    if (!limit)
        throw UsageError("--limit: no Limit reaches " + text + ": the highest, "
            + LimitLevelText(LIMIT_RANGE.maximum, options.mode) + ", stays below it");
    // limitLevelText stays set, so a second call would work the Limit out and print the line
    // again.
    options.limit = *limit;
    PrintText(stderr, "%s: --limit %s: %s, the smallest that reaches it\n", speaker, text.c_str(),
        LimitLevelText(*limit, options.mode).c_str());
}

void ApplyGateOptions(const GateOptions& options)
{
    RecorderSettings& settings = recorder.settings;
    settings.baseFolder = AbsoluteFolder(options.outDirectory);
    settings.mode = options.mode;
    settings.limit = options.limit;
    settings.preSeconds = options.preSeconds;
    settings.postSeconds = options.postSeconds;
    settings.filterOn = options.filterOn ? 1 : 0;
    settings.highQuality = options.highQuality ? 1 : 0;
    settings.format = options.format;
}

std::string GateOptionsHelp(std::string_view outDefault)
{
    auto rangeOf = [](const SettingRange& setting) {
        return std::to_string(setting.minimum) + ".." + std::to_string(setting.maximum)
            + " (default: " + std::to_string(setting.defaultValue) + ")\n";
    };
    std::string text;
    text += "  --out DIR         folder for the day folders of the recordings\n";
    text += "                    (default: " + std::string(outDefault) + "; it must exist)\n";
    text += "  --mode peak|sn    peak: a sample above the limit is activity; sn: a quiet hiss is\n";
    text += "                    (default: peak)\n";
    text += "  --limit N         detection level, " + rangeOf(LIMIT_RANGE);
    text += "  --limit LEVELdB   the smallest Limit whose threshold reaches LEVEL dBFS (-30dB)\n";
    text += "  --pre N           seconds kept before the first active sample, " + rangeOf(PRE_SECONDS_RANGE);
    text += "  --post N          seconds kept after the last active sample, " + rangeOf(POST_SECONDS_RANGE);
    text += "  --filter          shape the recorded audio with the 1 kHz band-pass\n";
    text += "  --high-quality    write 44100 Hz files (default: 22050 Hz)\n";
    text += "  --format wav|flac|opus\n";
    text += "                    wav: PCM as captured (default); flac: lossless, some 40 % smaller;\n";
    text += "                    opus: for speech, 24 kbit/s (48 with --high-quality)\n";
    return text;
}

const char* GateOptionsHelp()
{
    // Static, so that the pointer handed out stays valid after the return; the text is put
    // together once, on the first call.
    static const std::string help = GateOptionsHelp("the current directory");
    return help.c_str();
}

const char* LimitLevelsHelp()
{
    // Built at the first request and kept, so the thresholds of 15 Limits in two modes are worked
    // out only when this help is asked for.
    static const std::string help = LimitLevelTable();
    return help.c_str();
}
