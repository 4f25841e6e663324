// vosgrave-cli repair: recordings whose size fields do not describe their data,
// mended in place.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/EscapedName.h"
#include "cli/RecordingRepair.h"
#include "platform/ConsoleText.h"

namespace {

constexpr const char* REPAIR_USAGE = "usage: vosgrave-cli repair FILE...\n";

constexpr const char* REPAIR_HELP
    = "\n"
      "Sets the RIFF size and the data size in the header of each recording from the data\n"
      "really in the file, for what a power cut, a crash or an older version of the recorder\n"
      "left behind: sizes of 0, or larger than the file. Nothing else is written; the file\n"
      "keeps its length and every sample (an odd last byte stays, as the pad byte, out of\n"
      "the data size). Takes only the recorder's own files: a 46-byte header of 16-bit mono\n"
      "PCM at 44100 or 22050 Hz, in a regular file (a FIFO, a device or a folder is refused\n"
      "unread). WAV only: a FLAC or Opus recording needs no repair after a crash, and is\n"
      "left as it was. Leave alone a recording that is still being made.\n"
      "\n"
      "  --help            this text\n"
      "\n"
      "Prints a line for each FILE: what changed, or that nothing needed changing (control\n"
      "characters in its name escaped, as \\n or \\x1b, a backslash as \\\\). A second\n"
      "repair changes nothing. Exit status: 0 every FILE is right now; 1 a FILE is not such a\n"
      "recording, or could not be read or written (the message on stderr names it; the other\n"
      "files are repaired all the same); 2 bad usage.\n";

// Each sample is 16-bit mono, so the seconds are the data bytes over twice the rate: 88200 bytes
// at 44100 Hz print as "1.000 s at 44100 Hz". Call it only for AlreadyRight and Repaired: for the
// other outcomes the rate is not filled in, and its default of 0 would be the divisor.
std::string Length(const RepairReport& report)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s at %u Hz",
        static_cast<double>(report.after.dataBytes) / (2.0 * report.rateHz), report.rateHz);
    return text;
}

// "data size 0 -> 4000, RIFF size 0 -> 4038": the fields the repair wrote new
// values into, and only those.
std::string ChangedSizes(const RepairReport& report)
{
    // The order here is the order of the printed text, data size first.
    const struct {
        const char* name;
        std::uint32_t before;
        std::uint32_t after;
    } fields[] = {
        { "data size", report.before.dataBytes, report.after.dataBytes },
        { "RIFF size", report.before.riffBytes, report.after.riffBytes },
    };
    std::string text;
    for (const auto& field : fields) {
        // A field that was already right is left out. With the data size right and a RIFF size of
        // 0 that becomes 4038, the text is just "RIFF size 0 -> 4038".
        if (field.before == field.after)
            continue;
        // The separator goes in front of an entry and only when one is already there, so skipping
        // the first field leaves no stray comma.
        if (!text.empty())
            text += ", ";
        text += std::string(field.name) + " " + std::to_string(field.before) + " -> "
            + std::to_string(field.after);
    }
    return text;
}

// One line for the file; false when it is not right now.
bool Report(const std::string& file, const RepairReport& report)
{
    // Escaped once for every message below, so that a line break in a file's name cannot split its
    // line in two.
    const std::string path = EscapedName(file);
    // Outcomes that leave the file right go to stdout and return true; the rest go to stderr and
    // return false, which RunRepair turns into the exit status.
    switch (report.outcome) {
    case RepairOutcome::AlreadyRight:
        PrintText(
            stdout, "%s: sizes already right, nothing changed (%s)\n", path.c_str(), Length(report).c_str());
        return true;
    case RepairOutcome::Repaired:
        // The length comes from the new data size, so an odd last byte is not counted in it.
        PrintText(stdout, "%s: %s (%s%s)\n", path.c_str(), ChangedSizes(report).c_str(),
            Length(report).c_str(), report.oddLastByte ? "; the odd last byte kept as the pad byte" : "");
        return true;
    case RepairOutcome::NotAFile:
        PrintText(stderr, "vosgrave-cli repair: %s: not a regular file: %s; left as it was\n", path.c_str(),
            report.reason.c_str());
        return false;
    case RepairOutcome::NotARecording:
        PrintText(stderr,
            "vosgrave-cli repair: %s: not a recording of the recorder's format: %s; left as it was\n",
            path.c_str(), report.reason.c_str());
        return false;
    // Counts as not right, although such a file needs no repair: one among the arguments makes the
    // exit status EXIT_FAILED.
    case RepairOutcome::Compressed:
        PrintText(stderr,
            "vosgrave-cli repair: %s: %s: repair mends only WAV recordings; one in FLAC or Opus\n"
            "cut short by a crash needs none, players read it as far as it goes; left as it was\n",
            path.c_str(), report.reason.c_str());
        return false;
    // Leaves the switch for the message after it, which also gives the function a return on the
    // path that no case takes.
    case RepairOutcome::Failed:
        break;
    }
    PrintText(stderr, "vosgrave-cli repair: %s: %s\n", path.c_str(), report.reason.c_str());
    return false;
}

}

// Works in two passes: all arguments are read before any file is touched. In "a.wav --bogus" the
// unknown option ends the command with a.wav not repaired.
int RunRepair(const std::vector<std::string>& arguments)
{
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // Arguments are taken in order, so --help wins over an unknown option only when it comes
        // first.
        if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            PrintText(stdout, "%s%s", REPAIR_USAGE, REPAIR_HELP);
            return EXIT_OK;
        }
        // Only the first "--" ends the options; a second one is taken as a file name.
        if (!optionsEnded && argument == "--") {
            // A lone "-" is no option here: the size test lets it through as a file name.
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            PrintText(stderr, "vosgrave-cli repair: %s: unknown option\n%s", EscapedName(argument).c_str(),
                REPAIR_USAGE);
            return EXIT_USAGE;
        } else {
            files.push_back(argument);
        }
    }
    // Also reached when "--" is the only argument.
    if (files.empty()) {
        PrintText(stderr, "vosgrave-cli repair: FILE: no file given\n%s", REPAIR_USAGE);
        return EXIT_USAGE;
    }
    // Report stands left of the && so that it runs for every file; with allRight first, one
    // failure would skip the repair of all files after it.
    bool allRight = true;
    for (const std::string& file : files)
        allRight = Report(file, RepairRecording(file)) && allRight;
    return allRight ? EXIT_OK : EXIT_FAILED;
}
