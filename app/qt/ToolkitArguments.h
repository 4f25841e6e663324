// app/qt/ToolkitArguments.h - the toolkit's own command-line options, told
// apart from the recorder's.
#pragma once

#include <string>
#include <vector>

// The arguments after the program's name, parted into the toolkit's own
// (-platform NAME, -session ID, -style NAME, -reverse, ...; with one dash or
// two, a value also as -style=NAME), which go to the application object, and
// everything else, which is the recorder's. A desktop session restarts the
// program with -session ID, and a user may choose the style or the display
// server's connection this way, as for any program of the toolkit.
struct PartedArguments {
    std::vector<std::string> toolkit;
    std::vector<std::string> recorder;
};
[[nodiscard]] PartedArguments PartToolkitArguments(const std::vector<std::string>& arguments);
