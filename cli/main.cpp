// vosgrave-cli: the sound-activated recorder without its window.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"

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
};

void PrintUsage(std::FILE* out)
{
    std::fprintf(out, "usage: vosgrave-cli COMMAND [ARGUMENTS]   (vosgrave-cli COMMAND --help for more)\n\n");
    for (const Command& command : COMMANDS)
        std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        PrintUsage(stderr);
        return EXIT_USAGE;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        PrintUsage(stdout);
        return EXIT_OK;
    }
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    for (const Command& command : COMMANDS) {
        if (!std::strcmp(argv[1], command.name))
            return command.run(arguments);
    }
    std::fprintf(stderr, "vosgrave-cli: unknown command '%s'\n", argv[1]);
    PrintUsage(stderr);
    return EXIT_USAGE;
}
