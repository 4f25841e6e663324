// platform/CommandLine.h - the tool's arguments as it reads them.
#pragma once

#include <string>
#include <vector>

// The arguments after the program's name, in UTF-8 on every system. On Windows
// they come from the wide command line: the narrow argv there is in the ANSI
// code page, in which a name outside it arrives as question marks.
std::vector<std::string> CommandLineArguments(int argc, char** argv);
