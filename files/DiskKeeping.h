// files/DiskKeeping.h - keeps the base folder's disk from filling with old days.
//
// While a rule is set, the oldest recordings under baseFolder are removed
// (the choice of OldRecordings.h) until no day folder is older than keepDays
// days and the disk holds at least the free room asked for; a day folder goes
// with its last recording, its events log and page with it, unless it holds
// anything else. Only recordings, those own files of a folder they empty and
// the folder are ever removed, never the file being written. After removing,
// the pages of the days that lost recordings and the page of the days are
// made anew (DayPages.h), so that neither lists what went. Without a rule
// nothing is removed. Processing thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Free room to keep: bytes, or a percentage of the disk's size (1 to 99).
struct FreeRoomGoal {
    std::uint64_t bytes = 0;
    int percent = 0;
};

struct KeepRule {
    std::optional<int> keepDays;
    std::optional<FreeRoomGoal> keepFree;
};

// Replaces the rule; an empty rule removes nothing from then on.
void SetKeepRule(const KeepRule& rule);
[[nodiscard]] const KeepRule& CurrentKeepRule();

// Called with the full path of each recording removed, once it has gone;
// none (the default) says nothing.
void SetRemovalListener(std::function<void(const std::string& path)> listener);

// Applies the rule now. Files that cannot be removed are left and passed over.
void KeepDisk();
// Applies it when a minute has passed since it was last applied; for each
// block written.
void KeepDiskWhenDue();
// After a write that failed for want of room: applies the rule with at least
// neededBytes more free room asked for. True when anything was removed, so
// that the write is worth trying again; false without a free-room rule.
[[nodiscard]] bool MakeRoomToWrite(std::uint64_t neededBytes);
