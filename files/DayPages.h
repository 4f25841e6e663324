// files/DayPages.h - a folder of recordings' pages (DayPage.h), written from what is on disk.
//
// Each page is written under a temporary name beside it and renamed over the
// old one (FileReplacement.h), so that a browser never loads half a page.
// The numbers come from DayRecordings.h: a day's events.csv and its listing,
// and the samples only of recordings the log does not name.
#pragma once

#include <functional>
#include <string>
#include <vector>

// What stopped the pages: "cannot ACTION PATH: reason".
struct PagesFailure {
    std::string action; // "list", "write"
    std::string path;
    int error = 0;
};

// The day folders (YYYYMMDD) under basePath that hold a recording, oldest first.
[[nodiscard]] int ListRecordedDays(const std::string& basePath, std::vector<std::string>& days);

// Writes the page of each day folder in days, then BASE/index.html with every
// day that holds a recording; onWritten gets each page's path once it is in
// place. Stops at the first failure and tells it; true when all were written.
[[nodiscard]] bool WriteRecordingPages(const std::string& basePath, const std::vector<std::string>& days,
    const std::function<void(const std::string& pagePath)>& onWritten, PagesFailure& failure);

// For a recording file at BASE/YYYYMMDD/NAME that has just closed complete
// and been logged: its day's page and BASE/index.html, made anew. A failure
// ends nothing: the first is shown as "WARNING : Day Page Write." with what
// failed and why; the ones after it are not, until the pages were written
// again. Processing thread only.
void UpdatePagesForClosedFile(const std::string& recordingPath);

// After disk keeping removed recordings of days under basePath: the pages of
// those days that still have a folder, of the days with recordings next to
// each (their links to it) and BASE/index.html made anew, so that none lists
// or links to what went; held and shown as UpdatePagesForClosedFile's.
void UpdatePagesAfterRemoval(const std::string& basePath, const std::vector<std::string>& days);

// From HoldPageUpdates to WriteHeldPageUpdates, UpdatePagesForClosedFile only
// notes the day, and the pages of every day noted are written once at the
// end, failures shown as there: for a split of an archive, whose day may
// hold thousands of recordings, each of which would otherwise write the
// whole day's page anew.
void HoldPageUpdates();
void WriteHeldPageUpdates();
