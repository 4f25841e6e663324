// options/GateOptions.h - the gate's settings as command-line options, shared
// by the tool's split and listen and by the tray program: --out DIR --mode
// peak|sn --limit N|LEVELdB --pre N --post N --filter --high-quality
// --format wav|flac|opus. Ranges
// and defaults come from core/SettingRanges.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/RecordingFormat.h"
#include "core/SettingRanges.h"
#include "options/ArgumentReader.h"

struct GateOptions {
    std::string outDirectory = ".";
    int mode = 0; // DetectionMode
    int limit = LIMIT_RANGE.defaultValue;
    int preSeconds = PRE_SECONDS_RANGE.defaultValue;
    int postSeconds = POST_SECONDS_RANGE.defaultValue;
    bool filterOn = false;
    bool highQuality = false;
    RecordingFormat format = RecordingFormat::Wave;
    // --limit given as a level, as typed and in dBFS: the Limit that stands
    // for it depends on the mode, so it is settled when all options are read.
    std::optional<std::string> limitLevelText;
    double limitLevelDbfs = 0;
};

// When the reader is at a gate option, stores it (and its value) in options,
// moves past it and returns true; false for any other argument. Throws
// UsageError for a missing or out-of-range value, and for an --out that is not
// an existing directory.
bool TakeGateOption(ArgumentReader& reader, GateOptions& options);

// After the last option: a --limit level becomes the smallest Limit whose
// threshold reaches it, which is said in one line on stderr after speaker
// (the program and its command: "vosgrave-cli listen"). Throws UsageError
// when no Limit reaches the level.
void SettleGateOptions(GateOptions& options, const char* speaker);

// Writes the options into recorder.settings (after LoadDefaults); the output
// folder, made absolute, becomes baseFolder.
void ApplyGateOptions(const GateOptions& options);

// The options' lines for --help: the tool's, whose --out is the current
// directory unless given; and with the words for another default folder.
const char* GateOptionsHelp();
std::string GateOptionsHelp(std::string_view outDefault);
// For --help: the Limit against the level of its threshold in both modes, and
// what each mode is for.
const char* LimitLevelsHelp();
