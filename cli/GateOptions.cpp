#include "cli/GateOptions.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "cli/Utf8Path.h"
#include "core/RecorderState.h"
#include "core/SettingRanges.h"

namespace {

const std::string& ValueOf(const std::vector<std::string>& arguments, std::size_t& index)
{
    const std::string& option = arguments[index];
    if (index + 1 >= arguments.size())
        throw UsageError(option + ": needs a value");
    return arguments[++index];
}

// The whole text must be a decimal number: no sign but '-', no blanks, no
// trailing characters, so "5s" or " 5" are refused rather than read as 5.
int WholeNumberIn(const SettingRange& range, const std::string& text)
{
    const std::string option = std::string("--") + range.name;
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error == std::errc::invalid_argument || stop != end)
        throw UsageError(option + ": '" + text + "' is not a whole number");
    if (error == std::errc::result_out_of_range || !range.contains(value))
        throw UsageError(option + ": " + text + " is outside " + std::to_string(range.minimum) + ".."
            + std::to_string(range.maximum));
    return value;
}

int DetectionModeNamed(const std::string& text)
{
    if (text == "peak")
        return Peak;
    if (text == "sn")
        return SignalToNoise;
    throw UsageError("--mode: '" + text + "' is neither peak nor sn");
}

std::string ExistingDirectory(const std::string& text)
{
    std::error_code error;
    const std::filesystem::path folder = PathFromUtf8(text);
    if (text.empty() || !std::filesystem::exists(folder, error))
        throw UsageError("--out: no such directory '" + text + "'");
    if (!std::filesystem::is_directory(folder, error))
        throw UsageError("--out: '" + text + "' is not a directory");
    return text;
}

// The recorder builds every day folder's path from baseFolder while its
// current directory is baseFolder itself, so a relative folder would be looked
// up twice over: the tool always hands over an absolute one, in the system's
// own separators, so the paths it prints are those of the system.
std::string AbsoluteFolder(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(folder), error);
    if (error)
        return folder;
    // Tidying "name/.." away by the text alone is wrong where name is a
    // symbolic link: the system takes ".." from the link's target.
    const bool climbs = std::any_of(
        absolute.begin(), absolute.end(), [](const std::filesystem::path& part) { return part == ".."; });
    std::filesystem::path tidy = climbs ? absolute : absolute.lexically_normal();
    tidy.make_preferred();
    // "out/" names out; a root ("/", "C:\\") keeps its separator.
    while (!tidy.has_filename() && tidy.has_relative_path())
        tidy = tidy.parent_path();
    return Utf8FromPath(tidy);
}

}

bool TakeGateOption(const std::vector<std::string>& arguments, std::size_t& index, GateOptions& options)
{
    const std::string& option = arguments[index];
    if (option == "--out")
        options.outDirectory = ExistingDirectory(ValueOf(arguments, index));
    else if (option == "--mode")
        options.mode = DetectionModeNamed(ValueOf(arguments, index));
    else if (option == "--limit")
        options.limit = WholeNumberIn(LIMIT_RANGE, ValueOf(arguments, index));
    else if (option == "--pre")
        options.preSeconds = WholeNumberIn(PRE_SECONDS_RANGE, ValueOf(arguments, index));
    else if (option == "--post")
        options.postSeconds = WholeNumberIn(POST_SECONDS_RANGE, ValueOf(arguments, index));
    else if (option == "--filter")
        options.filterOn = true;
    else if (option == "--high-quality")
        options.highQuality = true;
    else
        return false;
    ++index;
    return true;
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
}

const char* GateOptionsHelp()
{
    static const std::string help = [] {
        auto rangeOf = [](const SettingRange& setting) {
            return std::to_string(setting.minimum) + ".." + std::to_string(setting.maximum)
                + " (default: " + std::to_string(setting.defaultValue) + ")\n";
        };
        std::string text;
        text += "  --out DIR         folder for the day folders of the recordings\n";
        text += "                    (default: the current directory; it must exist)\n";
        text += "  --mode peak|sn    peak: a sample above the limit is activity; sn: a quiet hiss is\n";
        text += "                    (default: peak)\n";
        text += "  --limit N         detection level, " + rangeOf(LIMIT_RANGE);
        text += "  --pre N           seconds kept before the first active sample, "
            + rangeOf(PRE_SECONDS_RANGE);
        text += "  --post N          seconds kept after the last active sample, "
            + rangeOf(POST_SECONDS_RANGE);
        text += "  --filter          shape the recorded audio with the 1 kHz band-pass\n";
        text += "  --high-quality    write 44100 Hz files (default: 22050 Hz)\n";
        return text;
    }();
    return help.c_str();
}
