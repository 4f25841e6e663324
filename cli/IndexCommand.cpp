// vosgrave-cli index: the browser pages of a folder of recordings, made from what is on disk.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/EscapedName.h"
#include "files/DayPages.h"
#include "files/OldRecordings.h"
#include "platform/ConsoleText.h"
#include "platform/FailureReason.h"

namespace {

constexpr const char* INDEX_USAGE = "usage: vosgrave-cli index BASE [DAY...]\n";

constexpr const char* INDEX_HELP
    = "\n"
      "Writes BASE/DAY/index.html for each DAY (a YYYYMMDD folder of recordings under BASE),\n"
      "or for every such day that holds a recording when none is given, then BASE/index.html,\n"
      "the list of the days. A day's page shows a 24-hour timeline of its recordings, which\n"
      "can be narrowed to one hour, and a table of them with a player for each; it opens in\n"
      "any browser from the folder itself, needing no network. The recorder keeps the pages\n"
      "up to date as it closes each recording; this makes them for recordings already there.\n"
      "Lengths and peaks come from each day's events.csv, and from the samples of recordings\n"
      "it does not name. Each page is written under a temporary name and renamed over the\n"
      "old one, so that a browser never shows half a page.\n"
      "\n"
      "  --help            this text\n"
      "\n"
      "Prints the path of each page written. Exit status: 0 all were written; 1 BASE or a DAY\n"
      "could not be read, or a page could not be written (the message on stderr names it;\n"
      "no page after it is written); 2 bad usage.\n";

}

// Sorts the arguments into options and operands, checks every DAY, looks up the days if none was
// given, and then has the pages written. Bad usage returns before the disk is read, so it leaves
// no page changed.
int RunIndex(const std::vector<std::string>& arguments)
{
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // Acts as soon as it is reached, even with no BASE given; an unknown option before it has
        // already ended the run with status 2.
        if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            PrintText(stdout, "%s%s", INDEX_USAGE, INDEX_HELP);
            return EXIT_OK;
        }
        // Only the first "--" is dropped. What follows it is an operand even with a leading dash,
        // so "index -- -old" takes -old as BASE. A lone "-" is an operand too, as the option test
        // below wants more than one character.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            PrintText(stderr, "vosgrave-cli index: %s: unknown option\n%s", EscapedName(argument).c_str(),
                INDEX_USAGE);
            return EXIT_USAGE;
        } else {
            operands.push_back(argument);
        }
    }
    if (operands.empty()) {
        PrintText(stderr, "vosgrave-cli index: BASE: no folder given\n%s", INDEX_USAGE);
        return EXIT_USAGE;
    }
    // The first operand is BASE and the rest are days; the test above makes sure that there is a
    // first one.
    const std::string base = operands.front();
    std::vector<std::string> days(operands.begin() + 1, operands.end());
    // All names are checked before any page is written, so a mistyped last DAY does not leave the
    // earlier ones done.
    for (const std::string& day : days) {
        if (!IsDayFolderName(day)) {
            PrintText(stderr, "vosgrave-cli index: DAY: %s: not a day as YYYYMMDD\n%s",
                EscapedName(day).c_str(), INDEX_USAGE);
            return EXIT_USAGE;
        }
    }
    if (days.empty()) {
        // Fills days and returns 0 or a system error number. Finding no day is not a failure: the
        // empty list goes on to WriteRecordingPages.
        if (const int error = ListRecordedDays(base, days); error != 0) {
            NoteSystemFailure("list", base, error);
            PrintText(stderr, "vosgrave-cli index: %s\n", EscapedName(TakeFailureReason()).c_str());
            return EXIT_FAILED;
        }
    }
    // Read only when WriteRecordingPages returns false; it then holds the action, path and error
    // number that make up the message.
    PagesFailure failure;
    // Paths go to stdout through the callback as they are reported, so those printed before a
    // failure stay there while the message goes to stderr.
    const bool written = WriteRecordingPages(
        base, days, [](const std::string& page) { PrintText(stdout, "%s\n", EscapedName(page).c_str()); },
        failure);
    if (!written) {
        NoteSystemFailure(failure.action, failure.path, failure.error);
        // The reason can carry a path, so the whole text is escaped to keep it on one line.
        PrintText(stderr, "vosgrave-cli index: %s\n", EscapedName(TakeFailureReason()).c_str());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}
