// cli/GateOptions.h - the gate's settings as command-line options, shared by
// split and listen: --out DIR --mode peak|sn --limit N --pre N --post N
// --filter --high-quality. Ranges and defaults come from core/SettingRanges.h.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/SettingRanges.h"

// Bad usage; the message names the argument.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GateOptions {
    std::string outDirectory = ".";
    int mode = 0; // DetectionMode
    int limit = LIMIT_RANGE.defaultValue;
    int preSeconds = PRE_SECONDS_RANGE.defaultValue;
    int postSeconds = POST_SECONDS_RANGE.defaultValue;
    bool filterOn = false;
    bool highQuality = false;
};

// When arguments[index] is a gate option, stores it (and its value) in options,
// moves index past it and returns true; false for any other argument. Throws
// UsageError for a missing or out-of-range value, and for an --out that is not
// an existing directory.
bool TakeGateOption(const std::vector<std::string>& arguments, std::size_t& index, GateOptions& options);

// Writes the options into recorder.settings (after LoadDefaults); the output
// folder, made absolute, becomes baseFolder.
void ApplyGateOptions(const GateOptions& options);

// The options' lines for --help.
const char* GateOptionsHelp();
