// files/OldRecordings.h - which recordings go first when the disk is kept.
//
// Plain rules on a listing of the base folder: only what the recorder itself
// names counts as a recording, HHMMSS.wav or HHMMSS_n.wav (n 1 to 999, as
// StartRecording makes them; .flac and .opus alike) directly in a YYYYMMDD folder with a real date
// directly under the base folder. Everything else, a folder's other files and
// folders included, is never chosen. The files the recorder writes beside a
// day's recordings (its events log and its page) are no recordings either, but
// neither do they keep their folder from being emptied: they go with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LocalClock.h"

// A day folder as listed: its name and the names of the regular files in it.
// otherEntries counts what else it holds (folders, links, foreign names).
struct DayFolderListing {
    std::string name;
    std::vector<std::string> fileNames;
    std::size_t otherEntries = 0;
};

// A recording that may be removed, oldest first: beyond the kept days, it must
// go; otherwise it goes only while the disk is short of room.
struct RemovalCandidate {
    std::string dayFolder;
    std::string fileName;
    bool beyondKeptDays = false;
    // The last recording of its folder in this list, with nothing else in the
    // folder but the recorder's own files: once it and they have gone the
    // folder is empty.
    bool emptiesFolder = false;
};

// The recordings in folders, oldest first by their folder's date, then their
// time, then their collision index. Folders dated more than keepDays days
// before today (local date, by the calendar) are beyond the kept days; with
// no keepDays none is. openFile, "YYYYMMDD" and "HHMMSS.wav" of the file being
// written, is never a candidate, and its folder is never emptied.
[[nodiscard]] std::vector<RemovalCandidate> OldestRecordingsFirst(
    const std::vector<DayFolderListing>& folders, const LocalTime& today, std::optional<int> keepDays,
    std::string_view openDayFolder = {}, std::string_view openFileName = {});

// Whether name is one the recorder gives a day folder or a recording.
[[nodiscard]] bool IsDayFolderName(std::string_view name);
[[nodiscard]] bool IsRecordingName(std::string_view name);

// The names of the files the recorder writes in a day folder besides its
// recordings: events.csv, index.html and the page's replacement while it is
// written (index.html.new, left behind by a crash). Exactly these, so that
// a user's file of a like name is never taken for one.
[[nodiscard]] const std::vector<std::string>& DayFolderOwnFileNames();
