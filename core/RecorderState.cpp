/*
 * Holds the process's one settings and state record and gives it its starting values. LoadDefaults
 * picks the base folder from the executable's place or the user's music folder, then resets the
 * run flags that CurrentDeviceState later reads. An empty string stands for "no such folder"
 * throughout the folder helpers.
 */
#include "core/RecorderState.h"

#include "core/SettingRanges.h"
#include "platform/ExecutablePath.h"
#include "platform/FileSystem.h"
#include "platform/UserFolders.h"
#include "platform/WaveInput.h"

RecorderRecord recorder;
std::uint8_t decimationPhase = 0;

namespace {

// An installed program's folder belongs to the system, not to the user: its
// recordings would fail to be made there, or, for an administrator, fill it.
// Without a home the program's folder stays, as there is no other.
std::string UserFolderInstead(const std::string& programFolder)
{
    // Both tests must pass, since an administrator can write to an installed program's folder too.
    // Empty tells LoadDefaults to keep the program's folder.
    if (UserCanWriteFolder(programFolder) && !HoldsInstalledProgram(programFolder))
        return {};
    return UserRecordingsFolder();
}

}

std::string UserRecordingsFolder()
{
    std::string folder = UserMusicFolder();
    if (folder.empty())
        return {};
    if (PATH_SEPARATORS.find(folder.back()) == std::string_view::npos)
        folder += PATH_SEPARATOR;
    return folder + USER_FOLDER_NAME;
}

void LoadDefaults()
{
    RecorderSettings& settings = recorder.settings;
    settings.deviceId = WAVE_MAPPER;
    const std::string programFolder = FolderOfExecutable(ExecutablePath());
    // EnterBaseFolder creates the folder only while the setting equals this string, so both take
    // the same value here.
    recorder.state.baseFolderToMake = UserFolderInstead(programFolder);
    settings.baseFolder
        = recorder.state.baseFolderToMake.empty() ? programFolder : recorder.state.baseFolderToMake;
    settings.mode = Peak;
    settings.filterOn = 0;
    settings.preSeconds = PRE_SECONDS_RANGE.defaultValue;
    settings.postSeconds = POST_SECONDS_RANGE.defaultValue;
    settings.limit = LIMIT_RANGE.defaultValue;
    settings.highQuality = 0;
    settings.format = RecordingFormat::Wave;
    // 1 channel x 2 bytes x 44100 is 88200, the BYTES_PER_SECOND with which ProcessBlock turns
    // seconds into bytes; these values and that constant must change together.
    settings.captureChannels = 1;
    settings.captureRate = 44100;
    settings.captureBits = 16;

    RecorderState& state = recorder.state;
    state.recording = 0;
    state.armed = 0;
    state.bytesSinceActive = 0;
    state.gapInHistory = false;
    state.bytesSinceGap = 0;
    state.meterTarget = nullptr;
    state.statusTarget = nullptr;
    state.setupOpen = false;
    state.aboutOpen = false;
    state.statusBitmaps = { STATUS_BITMAP_RED, STATUS_BITMAP_GREEN, STATUS_BITMAP_BLUE };
}

DeviceState CurrentDeviceState()
{
    if (recorder.state.armed != 1)
        return DeviceState::Closed;
    return recorder.state.recording == 1 ? DeviceState::Recording : DeviceState::Armed;
}

std::string FolderOfExecutable(const std::string& executablePath)
{
    // On Windows, C:\Rec\app.exe has its last separator at index 6 and gives C:\Rec.
    const std::size_t separator = executablePath.find_last_of(PATH_SEPARATORS);
    if (separator == std::string::npos)
        return {};
    return executablePath.substr(0, separator);
}
