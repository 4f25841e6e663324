// vosgrave-cli: the sound-activated recorder without its window.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "platform/CommandLine.h"
#include "platform/ConsoleText.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& arguments);
    const char* summary;
};

// Serves the dispatch in Run, the usage text and the guess at a mistyped name, so a new command
// needs only a row here.
constexpr Command COMMANDS[] = {
    { "split", RunSplit, "cut an existing audio file into recordings, as the recorder would" },
    { "devices", RunDevices, "list the input devices in the Setup dialog's numbering" },
    { "listen", RunListen, "record from an input device until interrupted" },
    { "repair", RunRepair, "set the size fields of recordings cut off by a crash from their data" },
    { "index", RunIndex, "write the browser pages of a folder of recordings: one for each day" },
};

void PrintUsage(std::FILE* out)
{
    PrintText(out, "usage: vosgrave-cli COMMAND [ARGUMENTS]   (vosgrave-cli COMMAND --help for more)\n");
    PrintText(out, "       vosgrave-cli --version\n\n");
    for (const Command& command : COMMANDS)
        PrintText(out, "  %-8s %s\n", command.name, command.summary);
    PrintText(out,
        "\nFile names in the output are full paths in the system's own separators, in UTF-8\n"
        "(a console window shows it as text, whatever its code page). A failed write to\n"
        "standard output (a full disk) ends in exit status 1.\n");
}

// Letters to add, drop or change to turn one word into the other.
std::size_t EditDistance(std::string_view from, std::string_view to)
{
    // One row of the distance table, overwritten for each letter of from; row[j] is the distance
    // from the letters read so far to the first j letters of to.
    std::vector<std::size_t> row(to.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        // Keeps the value up and to the left, which the row has already overwritten by the time it
        // is needed. For "lisen" and "listen" the result is 1, one added letter.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] != to[j - 1] ? 1 : 0) });
            diagonal = above;
        }
    }
    return row.back();
}

// Some command comes back however far off the name is; on a tie, the one listed first.
const Command& NearestCommand(std::string_view name)
{
    return *std::min_element(
        std::begin(COMMANDS), std::end(COMMANDS), [name](const Command& a, const Command& b) {
            return EditDistance(name, a.name) < EditDistance(name, b.name);
        });
}

// Help that was asked for goes to stdout with EXIT_OK; a missing or unknown command prints the
// same text to stderr with EXIT_USAGE.
int Run(const std::vector<std::string>& commandLine)
{
    if (commandLine.empty()) {
        PrintUsage(stderr);
        return EXIT_USAGE;
    }
    const std::string& name = commandLine[0];
    if (name == "--help" || name == "-h") {
        PrintUsage(stdout);
        return EXIT_OK;
    }
    if (name == "--version") {
        PrintText(stdout, "vosgrave-cli %s\n", VOSGRAVE_VERSION);
        return EXIT_OK;
    }
    // The command's own name is left off, so a command sees only what follows it.
    const std::vector<std::string> arguments(commandLine.begin() + 1, commandLine.end());
    for (const Command& command : COMMANDS) {
        if (name == command.name)
            return command.run(arguments);
    }
    PrintText(stderr, "vosgrave-cli: unknown command '%s'; did you mean '%s'?\n", name.c_str(),
        NearestCommand(name).name);
    PrintUsage(stderr);
    return EXIT_USAGE;
}

}

int main(int argc, char** argv)
{
    const int status = Run(CommandLineArguments(argc, argv));
    // Buffered output may fail only when it is flushed, so the flush comes before the question
    // about errors.
    FlushStandardOutput();
    if (const int error = StandardOutputError(); error != 0) {
        PrintText(stderr, "vosgrave-cli: standard output: cannot write\n  %s\n", std::strerror(error));
        // Lost output spoils only a success; a command's own failure status is kept.
        return status == EXIT_OK ? EXIT_FAILED : status;
    }
    return status;
}
