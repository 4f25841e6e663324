#include "files/DiskKeeping.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "core/RecorderState.h"
#include "files/DayPages.h"
#include "files/OldRecordings.h"
#include "files/RecordingFiles.h"
#include "platform/FileSystem.h"
#include "platform/FolderContents.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration KEEPING_INTERVAL = std::chrono::minutes(1);

KeepRule keepRule;
std::function<void(const std::string&)> removalListener;
std::optional<Clock::time_point> lastKept;

bool HasKeepRule()
{
    return keepRule.keepDays || keepRule.keepFree;
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder + PATH_SEPARATOR + name;
}

std::vector<DayFolderListing> ListDayFolders(const std::string& baseFolder)
{
    std::vector<DayFolderListing> folders;
    std::vector<FolderEntry> entries;
    if (ListFolder(baseFolder, entries) != 0)
        return folders;
    for (const FolderEntry& entry : entries) {
        if (!entry.isFolder || !IsDayFolderName(entry.name))
            continue;
        std::vector<FolderEntry> dayEntries;
        if (ListFolder(JoinPath(baseFolder, entry.name), dayEntries) != 0)
            continue;
        DayFolderListing& folder = folders.emplace_back();
        folder.name = entry.name;
        for (const FolderEntry& dayEntry : dayEntries) {
            if (dayEntry.isRegularFile)
                folder.fileNames.push_back(dayEntry.name);
            else
                ++folder.otherEntries;
        }
    }
    return folders;
}

// The open recording's day folder and name, split from its path; none while
// no recording is being written.
std::pair<std::string, std::string> OpenRecording(const std::string& baseFolder)
{
    const std::string& path = LatestRecordingPath();
    if (recorder.state.recording != 1 || path.size() <= baseFolder.size() + 1
        || path.compare(0, baseFolder.size(), baseFolder) != 0)
        return {};
    const std::string inBase = path.substr(baseFolder.size() + 1);
    const std::size_t separator = inBase.find(PATH_SEPARATOR);
    if (separator == std::string::npos)
        return {};
    return { inBase.substr(0, separator), inBase.substr(separator + 1) };
}

// Whether the disk lacks room: less available than the goal, or than
// neededBytes; false when its room cannot be told, so nothing goes blindly.
bool ShortOfRoom(const std::string& baseFolder, std::uint64_t neededBytes)
{
    if (!keepRule.keepFree)
        return false;
    DiskSpace space;
    if (GetDiskSpace(baseFolder, space) != 0)
        return false;
    const FreeRoomGoal& goal = *keepRule.keepFree;
    const std::uint64_t goalBytes
        = goal.percent > 0 ? space.totalBytes / 100 * static_cast<std::uint64_t>(goal.percent) : goal.bytes;
    return space.availableBytes < goalBytes || space.availableBytes < neededBytes;
}

// A day folder whose last recording has gone: the recorder's own files in it,
// then the folder. One that something was put into meanwhile stays, and its
// page is written again with the others.
void RemoveEmptiedFolder(const std::string& folder)
{
    for (const std::string& name : DayFolderOwnFileNames())
        static_cast<void>(RemoveFile(JoinPath(folder, name)));
    static_cast<void>(RemoveEmptyFolder(folder));
}

// Removes recordings as the rule asks; how many went.
std::size_t ApplyKeepRule(std::uint64_t neededBytes)
{
    lastKept = Clock::now();
    const std::string& baseFolder = recorder.settings.baseFolder;
    if (baseFolder.empty())
        return 0;
    const auto [openDayFolder, openFileName] = OpenRecording(baseFolder);
    const std::vector<RemovalCandidate> candidates = OldestRecordingsFirst(
        ListDayFolders(baseFolder), GetLocalTime(), keepRule.keepDays, openDayFolder, openFileName);
    std::size_t removed = 0;
    std::vector<std::string> changedDays;
    for (const RemovalCandidate& candidate : candidates) {
        if (!candidate.beyondKeptDays && !ShortOfRoom(baseFolder, neededBytes))
            break;
        const std::string folder = JoinPath(baseFolder, candidate.dayFolder);
        const std::string path = JoinPath(folder, candidate.fileName);
        if (RemoveFile(path) != 0)
            continue;
        ++removed;
        if (removalListener)
            removalListener(path);
        if (std::find(changedDays.begin(), changedDays.end(), candidate.dayFolder) == changedDays.end())
            changedDays.push_back(candidate.dayFolder);
        if (candidate.emptiesFolder)
            RemoveEmptiedFolder(folder);
    }
    if (removed > 0)
        UpdatePagesAfterRemoval(baseFolder, changedDays);
    return removed;
}

}

void SetKeepRule(const KeepRule& rule)
{
    keepRule = rule;
    lastKept.reset();
}

const KeepRule& CurrentKeepRule()
{
    return keepRule;
}

void SetRemovalListener(std::function<void(const std::string& path)> listener)
{
    removalListener = std::move(listener);
}

// Without a rule there is nothing to apply, and not even the clock is read:
// each recording and each block written ask.
void KeepDisk()
{
    if (HasKeepRule())
        static_cast<void>(ApplyKeepRule(0));
}

void KeepDiskWhenDue()
{
    if (!HasKeepRule())
        return;
    if (lastKept && Clock::now() - *lastKept < KEEPING_INTERVAL)
        return;
    KeepDisk();
}

bool MakeRoomToWrite(std::uint64_t neededBytes)
{
    if (!keepRule.keepFree)
        return false;
    return ApplyKeepRule(neededBytes) > 0;
}
