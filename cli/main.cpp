// vosgrave-cli: the sound-activated recorder without its window.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ConsoleText.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& arguments);
    const char* summary;
};

constexpr Command COMMANDS[] = {
    { "split", RunSplit, "cut an existing audio file into recordings, as the recorder would" },
    { "devices", RunDevices, "list the input devices in the Setup dialog's numbering" },
    { "listen", RunListen, "record from an input device until interrupted" },
    { "repair", RunRepair, "set the size fields of recordings cut off by a crash from their data" },
};

void PrintUsage(std::FILE* out)
{
    PrintText(out, "usage: vosgrave-cli COMMAND [ARGUMENTS]   (vosgrave-cli COMMAND --help for more)\n\n");
    for (const Command& command : COMMANDS)
        PrintText(out, "  %-8s %s\n", command.name, command.summary);
    PrintText(out,
        "\nFile names in the output are full paths in the system's own separators, in UTF-8\n"
        "(a console window shows them as text, whatever its code page).\n");
}

}

int main(int argc, char** argv)
{
    const std::vector<std::string> commandLine = CommandLineArguments(argc, argv);
    if (commandLine.empty()) {
        PrintUsage(stderr);
        return EXIT_USAGE;
    }
    const std::string& name = commandLine[0];
    if (name == "--help" || name == "-h") {
        PrintUsage(stdout);
        return EXIT_OK;
    }
    const std::vector<std::string> arguments(commandLine.begin() + 1, commandLine.end());
    for (const Command& command : COMMANDS) {
        if (name == command.name)
            return command.run(arguments);
    }
    PrintText(stderr, "vosgrave-cli: unknown command '%s'\n", name.c_str());
    PrintUsage(stderr);
    return EXIT_USAGE;
}
