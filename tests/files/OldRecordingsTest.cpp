/*
 * Checks which recordings are chosen for removal, and in what order, from a table of made-up
 * cases. Each row hands OldestRecordingsFirst folder listings, a fixed current time, an optional
 * number of days to keep and the open file's folder and name, all as plain values, so the test
 * makes no folders or files itself. The candidates that come back are turned into short strings
 * and compared with the row's list as a whole, so a wrong order, a missing file or a wrong flag
 * each fails the row.
 */
#include "files/OldRecordings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The day after a leap day: with one day kept, 20240229 is still within the kept days and 20240228
// is the first day beyond them.
constexpr LocalTime MARCH_FIRST_2024 { 2024, 3, 1, 12, 0, 0 };

// Without keepDays no candidate is expected to carry the "!" mark. Empty openDayFolder and
// openFileName stand for no open file; a file counts as open only when both match, so the same
// name in another day stays a candidate.
struct ChoosingCase {
    const char* name;
    std::vector<DayFolderListing> folders;
    std::optional<int> keepDays;
    std::string openDayFolder;
    std::string openFileName;
    // "YYYYMMDD/NAME" oldest first, with "!" before one beyond the kept days
    // and "/" after one that empties its folder.
    std::vector<std::string> expected;
};

// Keeps the order of the candidates, since that order is part of what is tested. A candidate
// 080000.wav of 20240101 with both flags set becomes "!20240101/080000.wav/".
std::vector<std::string> Described(const std::vector<RemovalCandidate>& candidates)
{
    std::vector<std::string> described;
    for (const RemovalCandidate& candidate : candidates)
        described.push_back(std::string(candidate.beyondKeptDays ? "!" : "") + candidate.dayFolder + "/"
            + candidate.fileName + (candidate.emptiesFolder ? "/" : ""));
    return described;
}

TEST(OldRecordingsTest, ChoosesOnlyTheRecordersOwnFilesOldestFirst)
{
    // Recordings within the kept days are still expected, just without "!". The closing "/" falls
    // on a folder's last candidate, as the folder empties only once the earlier ones are gone.
    // Sorting names as text would put 000000_10.wav before 000000_2.wav, which the first row rules
    // out.
    const std::vector<ChoosingCase> cases = {
        { "dates, then times, then collision indexes by number",
            { { "20240301", { "000001.wav", "000000_10.wav", "000000_2.wav", "000000.wav" } },
                { "20231231", { "235959.wav" } }, { "20240115", { "120000.wav" } } },
            std::nullopt, "", "",
            { "20231231/235959.wav/", "20240115/120000.wav/", "20240301/000000.wav", "20240301/000000_2.wav",
                "20240301/000000_10.wav", "20240301/000001.wav/" } },
        { "kept days by the calendar, across a leap day",
            { { "20240229", { "080000.wav" } }, { "20240228", { "080000.wav" } },
                { "20240101", { "080000.wav" } }, { "20240302", { "080000.wav" } } },
            1, "", "",
            { "!20240101/080000.wav/", "!20240228/080000.wav/", "20240229/080000.wav/",
                "20240302/080000.wav/" } },
        { "names the recorder never gives are no recordings",
            { { "20240101",
                { "080000.WAV", "080000_0.wav", "080000_01.wav", "080000_1000.wav", "080000_.wav",
                    "080000_-1.wav", "240000.wav", "086000.wav", "08000.wav", "080000.wav.part", "notes.txt",
                    "080000_999.wav" } } },
            std::nullopt, "", "", { "20240101/080000_999.wav" } },
        { "folders that are no days are passed over",
            { { "20240230", { "080000.wav" } }, { "2024010", { "080000.wav" } },
                { "2024010a", { "080000.wav" } }, { "120240101", { "080000.wav" } },
                { "20241301", { "080000.wav" } }, { "20240100", { "080000.wav" } } },
            1, "", "", {} },
        { "a day folder holding anything else is never emptied",
            { { "20240101", { "080000.wav" }, 1 }, { "20240102", { "080000.wav", "notes.txt" } } }, 1, "", "",
            { "!20240101/080000.wav", "!20240102/080000.wav" } },
        { "the recorder's own files are no recordings and leave their folder to be emptied",
            { { "20240101", { "index.html.new", "events.csv", "080000.wav", "index.html", "070000.wav" } },
                { "20240102", { "events.csv", "index.html" } } },
            1, "", "", { "!20240101/070000.wav", "!20240101/080000.wav/" } },
        { "a user's file named like the recorder's own keeps its folder",
            { { "20240101", { "080000.wav", "Events.csv", "index.html" } },
                { "20240102", { "080000.wav", "events.csv.new" } },
                { "20240103", { "080000.wav", "index.htm" } } },
            1, "", "", { "!20240101/080000.wav", "!20240102/080000.wav", "!20240103/080000.wav" } },
        { "the open file is never chosen, nor its folder emptied",
            { { "20240101", { "080000.wav", "090000.wav" } } }, 1, "20240101", "090000.wav",
            { "!20240101/080000.wav" } },
        { "the open file's name in another day is a recording like any",
            { { "20240101", { "090000.wav" } }, { "20240301", { "090000.wav" } } }, 1, "20240301",
            "090000.wav", { "!20240101/090000.wav/" } },
        { "days to come are kept", { { "20250101", { "080000.wav" } } }, 1, "", "",
            { "20250101/080000.wav/" } },
    };
    for (const ChoosingCase& row : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after one fails.
        EXPECT_EQ(Described(OldestRecordingsFirst(
                      row.folders, MARCH_FIRST_2024, row.keepDays, row.openDayFolder, row.openFileName)),
            row.expected)
            << row.name;
    }
}

}
