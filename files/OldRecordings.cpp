/*
 * Decides which recordings may be removed and in what order, from names and a date alone, without
 * touching the disk. OldestRecordingsFirst parses folder names into dates and file names into a
 * time and an index; a name that does not parse yields no candidate. It marks a folder's last
 * recording while that folder's entries still stand together, and only then sorts across folders.
 * The two public name checks use the same parsers, so they agree with the selection.
 */
#include "files/OldRecordings.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "core/RecordingFormat.h"
#include "files/DayPage.h"
#include "files/EventsLog.h"
#include "platform/FileReplacement.h"

namespace {

// The number written in text, which is all decimal digits, or none.
std::optional<unsigned> DigitsValue(std::string_view text)
{
    // Nine digits at most: 999999999 fits in a 32-bit unsigned, so the sum below cannot overflow.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    unsigned value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    return value;
}

std::optional<std::chrono::year_month_day> DayFolderDate(std::string_view name)
{
    if (name.size() != 8)
        return std::nullopt;
    const std::optional<unsigned> year = DigitsValue(name.substr(0, 4));
    const std::optional<unsigned> month = DigitsValue(name.substr(4, 2));
    const std::optional<unsigned> day = DigitsValue(name.substr(6, 2));
    if (!year || !month || !day)
        return std::nullopt;
    const std::chrono::year_month_day date { std::chrono::year(static_cast<int>(*year)),
        std::chrono::month(*month), std::chrono::day(*day) };
    // Digits alone do not make a date: 20270229 passes the checks above and is refused here.
    if (!date.ok())
        return std::nullopt;
    return date;
}

// A recording's place within its day: its time as HHMMSS, then its collision
// index (0 for HHMMSS.wav). Each format's extension counts alike.
using TimeOfDayOrder = std::pair<unsigned, unsigned>;

std::optional<TimeOfDayOrder> RecordingOrder(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    // With the dot at 6 or later, the six time digits and the suffix can be cut out without
    // running past the name.
    if (dot == std::string_view::npos || dot < 6 || !RecordingFormatNamed(name.substr(dot + 1)))
        return std::nullopt;
    const std::optional<unsigned> hour = DigitsValue(name.substr(0, 2));
    const std::optional<unsigned> minute = DigitsValue(name.substr(2, 2));
    const std::optional<unsigned> second = DigitsValue(name.substr(4, 2));
    // Up to a leap second, which a local clock may show.
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    // For 063000_12.wav the dot is at 9, the suffix is "_12" and the order becomes { 63000, 12 }.
    const std::string_view suffix = name.substr(6, dot - 6);
    if (suffix.empty())
        return TimeOfDayOrder { *hour * 10000 + *minute * 100 + *second, 0 };
    // "_n" exactly as MakeFileName writes it: no sign, no leading zero.
    const std::optional<unsigned> index = suffix.size() >= 2 && suffix[0] == '_' && suffix[1] != '0'
        ? DigitsValue(suffix.substr(1))
        : std::nullopt;
    if (!index || *index > 999)
        return std::nullopt;
    return TimeOfDayOrder { *hour * 10000 + *minute * 100 + *second, *index };
}

bool IsDayFolderOwnFileName(std::string_view name)
{
    const std::vector<std::string>& ownNames = DayFolderOwnFileNames();
    return std::find(ownNames.begin(), ownNames.end(), name) != ownNames.end();
}

}

const std::vector<std::string>& DayFolderOwnFileNames()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<std::string> names { std::string(EVENTS_LOG_NAME), std::string(PAGE_NAME),
        ReplacementPathOf(std::string(PAGE_NAME)) };
    return names;
}

bool IsDayFolderName(std::string_view name)
{
    return DayFolderDate(name).has_value();
}

bool IsRecordingName(std::string_view name)
{
    return RecordingOrder(name).has_value();
}

std::vector<RemovalCandidate> OldestRecordingsFirst(const std::vector<DayFolderListing>& folders,
    const LocalTime& today, std::optional<int> keepDays, std::string_view openDayFolder,
    std::string_view openFileName)
{
    // As a count of days rather than year, month and day, so that the subtraction below is right
    // across month and year ends.
    const std::chrono::sys_days todayDays { std::chrono::year_month_day {
        std::chrono::year(today.year), std::chrono::month(today.month), std::chrono::day(today.day) } };

    struct Ordered {
        std::chrono::sys_days date;
        TimeOfDayOrder order;
        RemovalCandidate candidate;
    };
    std::vector<Ordered> recordings;
    for (const DayFolderListing& folder : folders) {
        const std::optional<std::chrono::year_month_day> date = DayFolderDate(folder.name);
        if (!date)
            continue;
        const std::chrono::sys_days days { *date };
        // With 7 days kept and today the 10th, the 3rd is 7 days old and stays, while the 2nd, at
        // 8 days, is beyond.
        const bool beyond = keepDays && (todayDays - days).count() > *keepDays;
        const bool holdsOpenFile = folder.name == openDayFolder;
        const bool holdsOthers = folder.otherEntries != 0
            || std::any_of(folder.fileNames.begin(), folder.fileNames.end(), [](const std::string& name) {
                   return !IsRecordingName(name) && !IsDayFolderOwnFileName(name);
               });
        // Where this folder's entries begin in the shared list, so that the search for its last
        // recording leaves out those of earlier folders.
        const std::size_t first = recordings.size();
        for (const std::string& name : folder.fileNames) {
            const std::optional<TimeOfDayOrder> order = RecordingOrder(name);
            if (!order || (holdsOpenFile && name == openFileName))
                continue;
            recordings.push_back({ days, *order, { folder.name, name, beyond, false } });
        }
        // Without a new entry there is no last one to mark, and max_element would return the end.
        // A foreign file or the open recording keeps the folder from becoming empty, so no entry
        // is marked then either.
        if (recordings.size() == first || holdsOthers || holdsOpenFile)
            continue;
        // The folder's last recording in time order is the one that empties it.
        const auto last = std::max_element(recordings.begin() + static_cast<std::ptrdiff_t>(first),
            recordings.end(), [](const Ordered& a, const Ordered& b) { return a.order < b.order; });
        last->candidate.emptiesFolder = true;
    }
    // The index compares as a number, so 063000_2.wav comes before 063000_10.wav, which sorting by
    // name would reverse. This must follow the marking above, which needs each folder's entries
    // side by side.
    std::sort(recordings.begin(), recordings.end(), [](const Ordered& a, const Ordered& b) {
        return std::tie(a.date, a.order) < std::tie(b.date, b.order);
    });
    std::vector<RemovalCandidate> candidates;
    candidates.reserve(recordings.size());
    for (Ordered& recording : recordings)
        candidates.push_back(std::move(recording.candidate));
    return candidates;
}
