// files/DayPage.h - the HTML pages that show a folder of recordings in a browser.
//
// BASE/YYYYMMDD/index.html shows one day: a 24-hour timeline with a mark for
// each recording (its left edge at its start, its width its length, at least
// a few pixels; its height and colour its peak), which can be narrowed to one
// hour, and a table of the recordings, each with a player. BASE/index.html
// lists the days. Each page is one file that needs nothing else: its style
// and its small script are inline and it loads nothing from the network.
// Every link and player source is relative, so that the folder can be moved,
// copied or served as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/DayRecordings.h"

inline constexpr std::string_view PAGE_NAME = "index.html";

// A day's folder name (YYYYMMDD) and the days with recordings before and
// after it, empty where there is none.
struct DayNeighbours {
    std::string previousDay;
    std::string nextDay;
};

[[nodiscard]] std::string DayPageHtml(
    std::string_view dayName, const std::vector<DayRecording>& recordings, const DayNeighbours& neighbours);

struct DaySummary {
    std::string dayName;
    std::size_t recordingCount = 0;
    double totalLengthSeconds = 0.0; // of the recordings whose length is known
};

// The days, newest first, each linking to its page.
[[nodiscard]] std::string BaseIndexHtml(const std::vector<DaySummary>& days);
