#include "platform/CommandLine.h"

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    // The system hands over the bytes as typed, which are UTF-8 in a UTF-8 locale.
    return std::vector<std::string>(argv + 1, argv + argc);
}
