/*
 * Rebuilds the HTML pages of a base folder from what its day folders hold on disk. A write lists
 * the day folders, reads their recordings into a map by day, and derives from it the day pages
 * asked for, their links to neighbouring days and the index. The update calls work out which days'
 * pages are out of date and either write them at once or, between hold and release, collect them
 * in heldDays. The hold flag, the held days and the failure flag are plain globals without a lock,
 * so these calls must come from one thread.
 */
#include "files/DayPages.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "core/Messages.h"
#include "files/DayPage.h"
#include "files/DayRecordings.h"
#include "files/OldRecordings.h"
#include "platform/FailureReason.h"
#include "platform/FileReplacement.h"
#include "platform/FileSystem.h"
#include "platform/FolderContents.h"

namespace {

// Pages that cannot be written fail the same way after every recording:
// told once, until they can be written again.
bool failureShown = false;

// While page updates are held: the day folders of the files closed meanwhile,
// by base folder.
bool updatesHeld = false;
// The key is the base path as the caller spells it. A closed file's is cut from its own path, a
// removal's is passed in, and the two share an entry only when the strings are equal.
std::map<std::string, std::vector<std::string>> heldDays;

std::string Joined(const std::string& folder, std::string_view name)
{
    return folder + PATH_SEPARATOR + std::string(name);
}

// Applied twice, it climbs from "rec/20240131/070509.wav" to "rec/20240131" and then to "rec". A
// bare name gives ".", the current folder.
std::string ParentOf(const std::string& path)
{
    const std::size_t separator = path.find_last_of(PATH_SEPARATORS);
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

std::string NameOf(const std::string& path)
{
    const std::size_t separator = path.find_last_of(PATH_SEPARATORS);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Every day folder's recordings, a page's own days with their peaks read.
std::map<std::string, std::vector<DayRecording>> ReadDays(const std::string& basePath,
    const std::vector<std::string>& dayFolders, const std::vector<std::string>& pageDays)
{
    // The map keeps the days in ascending order, which for YYYYMMDD is by date, and the searches
    // in NeighboursOf depend on that. A day that was listed but holds no recordings stays in as an
    // empty list; one that is absent could not be listed.
    std::map<std::string, std::vector<DayRecording>> recordingsOfDay;
    for (const std::string& day : dayFolders) {
        // Peaks may mean reading samples, so they are read only for days whose own page is being
        // written. The other days supply just counts, lengths and links.
        const bool ownPage = std::find(pageDays.begin(), pageDays.end(), day) != pageDays.end();
        std::vector<DayRecording> recordings;
        // A day that cannot be read now is left out of the others' pages.
        if (ListDayRecordings(
                Joined(basePath, day), ownPage ? SampleReading::Peak : SampleReading::LengthOnly, recordings)
            == 0)
            recordingsOfDay[day] = std::move(recordings);
    }
    return recordingsOfDay;
}

[[nodiscard]] int ListDayFolders(const std::string& basePath, std::vector<std::string>& days)
{
    // Cleared before the listing, so that a failure leaves no days rather than old ones.
    days.clear();
    std::vector<FolderEntry> entries;
    if (const int error = ListFolder(basePath, entries); error != 0)
        return error;
    for (const FolderEntry& entry : entries) {
        if (entry.isFolder && IsDayFolderName(entry.name))
            days.push_back(entry.name);
    }
    // Callers search this list with binary_search, which needs it sorted.
    std::sort(days.begin(), days.end());
    return 0;
}

// recordedDays must be sorted, but day need not be in it. With 20240101, 20240103 and 20240105
// recorded, 20240103 gets the first and the last, and the absent 20240102 gets 20240101 and
// 20240103.
DayNeighbours NeighboursOf(const std::string& day, const std::vector<std::string>& recordedDays)
{
    DayNeighbours neighbours;
    const auto later = std::upper_bound(recordedDays.begin(), recordedDays.end(), day);
    if (later != recordedDays.end())
        neighbours.nextDay = *later;
    const auto earlier = std::lower_bound(recordedDays.begin(), recordedDays.end(), day);
    if (earlier != recordedDays.begin())
        neighbours.previousDay = *(earlier - 1);
    return neighbours;
}

// The count takes in recordings of unknown length too.
DaySummary SummaryOf(const std::string& day, const std::vector<DayRecording>& recordings)
{
    DaySummary summary { day, recordings.size(), 0.0 };
    for (const DayRecording& recording : recordings)
        summary.totalLengthSeconds += recording.lengthSeconds;
    return summary;
}

}

int ListRecordedDays(const std::string& basePath, std::vector<std::string>& days)
{
    std::vector<std::string> dayFolders;
    if (const int error = ListDayFolders(basePath, dayFolders); error != 0)
        return error;
    days.clear();
    // With no page days given, every folder is read for lengths only. A folder that cannot be
    // listed is passed over without an error.
    for (const auto& [day, recordings] : ReadDays(basePath, dayFolders, {})) {
        if (!recordings.empty())
            days.push_back(day);
    }
    return 0;
}

bool WriteRecordingPages(const std::string& basePath, const std::vector<std::string>& days,
    const std::function<void(const std::string& pagePath)>& onWritten, PagesFailure& failure)
{
    std::vector<std::string> dayFolders;
    if (const int error = ListDayFolders(basePath, dayFolders); error != 0) {
        failure = { "list", basePath, error };
        return false;
    }
    // All day folders are read, even for a single page, because the links and the index depend on
    // the other days.
    const std::map<std::string, std::vector<DayRecording>> recordingsOfDay
        = ReadDays(basePath, dayFolders, days);
    std::vector<std::string> recordedDays;
    std::vector<DaySummary> summaries;
    for (const auto& [day, recordings] : recordingsOfDay) {
        if (recordings.empty())
            continue;
        recordedDays.push_back(day);
        summaries.push_back(SummaryOf(day, recordings));
    }

    const auto write = [&](const std::string& pagePath, const std::string& html) {
        if (const int error = ReplaceFileContents(pagePath, html); error != 0) {
            failure = { "write", pagePath, error };
            return false;
        }
        onWritten(pagePath);
        return true;
    };
    // A requested day whose folder has no recordings left still gets a page, though neither the
    // index nor its neighbours name it.
    for (const std::string& day : days) {
        const std::string dayFolder = Joined(basePath, day);
        const auto found = recordingsOfDay.find(day);
        if (found == recordingsOfDay.end()) {
            // Not a day folder there now, or one that cannot be listed: ask
            // again for the reason.
            std::vector<DayRecording> recordings;
            // This second listing may succeed, for instance when the name is not a day's; ENOTDIR
            // then keeps the failure from carrying error 0.
            const int error = ListDayRecordings(dayFolder, SampleReading::LengthOnly, recordings);
            failure = { "list", dayFolder, error != 0 ? error : ENOTDIR };
            return false;
        }
        if (!write(Joined(dayFolder, PAGE_NAME),
                DayPageHtml(day, found->second, NeighboursOf(day, recordedDays))))
            return false;
    }
    // The index comes last, so it is replaced only once every requested day page is in place.
    return write(Joined(basePath, PAGE_NAME), BaseIndexHtml(summaries));
}

namespace {

void WritePagesOrReport(const std::string& basePath, const std::vector<std::string>& days)
{
    PagesFailure failure;
    if (WriteRecordingPages(
            basePath, days, [](const std::string&) {}, failure)) {
        // One flag serves all base folders, so a success in any of them lets the next failure be
        // shown again.
        failureShown = false;
        return;
    }
    if (!failureShown) {
        failureShown = true;
        NoteSystemFailure(failure.action, failure.path, failure.error);
        ShowMessage(Message::DayPageWrite);
    }
}

}

void UpdatePagesForClosedFile(const std::string& recordingPath)
{
    const std::string dayFolder = ParentOf(recordingPath);
    if (!updatesHeld) {
        WritePagesOrReport(ParentOf(dayFolder), { NameOf(dayFolder) });
        return;
    }
    std::vector<std::string>& days = heldDays[ParentOf(dayFolder)];
    if (std::find(days.begin(), days.end(), NameOf(dayFolder)) == days.end())
        days.push_back(NameOf(dayFolder));
}

void UpdatePagesAfterRemoval(const std::string& basePath, const std::vector<std::string>& days)
{
    // The days that lost recordings and still have a folder, and the days
    // with recordings on either side of each, whose links to it may now lead
    // to a day without any. A failed listing leaves none, and the write of
    // the page of the days tells it.
    std::vector<std::string> dayFolders;
    std::vector<std::string> recordedDays;
    static_cast<void>(ListDayFolders(basePath, dayFolders));
    static_cast<void>(ListRecordedDays(basePath, recordedDays));
    std::vector<std::string> pageDays;
    const auto add = [&](const std::string& day) {
        if (!day.empty() && std::find(pageDays.begin(), pageDays.end(), day) == pageDays.end())
            pageDays.push_back(day);
    };
    for (const std::string& day : days) {
        if (std::binary_search(dayFolders.begin(), dayFolders.end(), day))
            add(day);
        // Looked up among the days left after the removal. If 20240102 lost its last recording,
        // the pages of 20240101 and 20240103 are redone to link to each other.
        const DayNeighbours neighbours = NeighboursOf(day, recordedDays);
        add(neighbours.previousDay);
        add(neighbours.nextDay);
    }
    // pageDays may be empty here; the call still renews the index.
    if (!updatesHeld) {
        WritePagesOrReport(basePath, pageDays);
        return;
    }
    // This makes an entry even when no day page needs writing, so that the index is still renewed
    // at the release.
    std::vector<std::string>& held = heldDays[basePath];
    // A held day whose folder has gone would stop WriteRecordingPages at that day, leaving the
    // later pages and the index unwritten.
    std::erase_if(held, [&](const std::string& day) {
        return !std::binary_search(dayFolders.begin(), dayFolders.end(), day);
    });
    // Merges the days held earlier into the new ones without duplicates. They are gathered in
    // pageDays, so held does not change while it is walked.
    for (const std::string& day : held)
        add(day);
    held = std::move(pageDays);
}

void HoldPageUpdates()
{
    // Holds do not nest: the first WriteHeldPageUpdates ends them all.
    updatesHeld = true;
}

void WriteHeldPageUpdates()
{
    updatesHeld = false;
    // Each base folder is written on its own, so a failure in one does not keep the next from
    // being tried.
    for (const auto& [basePath, days] : heldDays)
        WritePagesOrReport(basePath, days);
    heldDays.clear();
}
