// options/OnCloseOptions.h - the tray program's --on-close and --on-close-limit:
// a program run on each recording file closed complete (OnCloseCommands.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "files/OnCloseCommands.h"
#include "options/ArgumentReader.h"

struct OnCloseOptions {
    std::optional<std::string> program; // none: nothing is run
    OnCloseCommands::Clock::duration timeLimit = DEFAULT_COMMAND_TIME_LIMIT;
};

// Takes --on-close PROGRAM or --on-close-limit SECONDS when next, as listen
// reads them: false when the next argument is neither. Throws UsageError for
// an empty program or a limit that is not a positive number of seconds.
bool TakeOnCloseOption(ArgumentReader& reader, OnCloseOptions& options);

// Their lines of --help.
const char* OnCloseOptionsHelp();
