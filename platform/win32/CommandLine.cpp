/*
 * Takes the arguments from the process's wide command line, not from the narrow ones of main, and
 * returns them as UTF-8 without the program name.
 */
#include "platform/CommandLine.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/WideText.h"

std::vector<std::string> CommandLineArguments(int, char**)
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    return arguments;
}
