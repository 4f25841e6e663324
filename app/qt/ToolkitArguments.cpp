/*
 * Sorts the command line in a single pass into two lists, each keeping the order in which its
 * arguments came. An argument loses one or two leading dashes, and the rest is looked up in two
 * tables: names that take a value, and plain flags. What matches is passed on as typed, dashes
 * included; what matches neither table goes to the recorder's list.
 */
#include "app/qt/ToolkitArguments.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The options the application object and its X11 and Wayland platforms read.
constexpr std::array<std::string_view, 16> OPTIONS_WITH_VALUE = { "platform", "platformpluginpath",
    "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
    "style", "stylesheet", "display", "name", "visual", "ncols", "cmap" };
constexpr std::array<std::string_view, 5> FLAGS = { "reverse", "widgetcount", "nograb", "dograb", "sync" };

bool Lists(const auto& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

}

PartedArguments PartToolkitArguments(const std::vector<std::string>& arguments)
{
    PartedArguments parted;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // The marker itself goes along, so the recorder's list still shows where it stood, and a
        // later -style stays the recorder's.
        if (argument == "--") {
            parted.recorder.insert(parted.recorder.end(), arguments.begin() + index, arguments.end());
            break;
        }
        std::string_view name(argument);
        if (name.starts_with("--"))
            name.remove_prefix(2);
        else if (name.starts_with("-"))
            name.remove_prefix(1);
        else
            name = {};
        const std::size_t equals = name.find('=');
        const std::string_view bareName = name.substr(0, equals);
        if (!name.empty() && equals != std::string_view::npos && Lists(OPTIONS_WITH_VALUE, bareName)) {
            parted.toolkit.push_back(argument);
        } else if (!name.empty() && Lists(OPTIONS_WITH_VALUE, name) && index + 1 < arguments.size()) {
            parted.toolkit.push_back(argument);
            // Takes the value whatever it looks like: -style -reverse uses up both. A -style at
            // the very end has no value and falls through to the recorder.
            parted.toolkit.push_back(arguments[++index]);
        } else if (!name.empty() && Lists(FLAGS, name)) {
            parted.toolkit.push_back(argument);
        } else {
            parted.recorder.push_back(argument);
        }
    }
    return parted;
}
