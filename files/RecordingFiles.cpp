#include "files/RecordingFiles.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "capture/CaptureDevice.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "files/WaveWriter.h"
#include "platform/FileSystem.h"

namespace {

// Names tried for one second's recording beyond HHMMSS.wav before giving up;
// only a clock set back, or starts within one second, ever need the first.
constexpr unsigned MAX_NAME_COLLISIONS = 999;

// The standard-quality output of one call, kept from call to call so that the
// processing thread does not allocate per block once it has seen the longest
// portion (a 5-second pre-record).
std::vector<std::uint8_t> decimatedBytes;

// The path of the file the latest StartRecording created, as built here.
std::string latestRecordingPath;

std::string DayFolderPath(const LocalTime& time)
{
    char dayFolder[16];
    std::snprintf(dayFolder, sizeof dayFolder, "%04d%02d%02d", time.year, time.month, time.day);
    // The separator goes in even after a base folder that ends with one: a
    // doubled separator names the same folder.
    return recorder.settings.baseFolder + PATH_SEPARATOR + dayFolder;
}

// Creates HHMMSS.wav, or the first of HHMMSS_1.wav, HHMMSS_2.wav, ... that is
// free. The writer's code of the last attempt.
std::uint32_t CreateFirstFreeFile(const LocalTime& time)
{
    std::uint32_t code = 0;
    for (unsigned collisionIndex = 0; collisionIndex <= MAX_NAME_COLLISIONS; ++collisionIndex) {
        const std::string name = MakeFileName(time, collisionIndex);
        code = CreateWaveFile(name);
        if (code == WAVE_FILE_OK)
            latestRecordingPath = DayFolderPath(time) + PATH_SEPARATOR + name;
        if (code != EEXIST)
            break;
    }
    return code;
}

bool OpenRecordingFile()
{
    const LocalTime time = GetLocalTime();
    // A day folder that cannot be entered would put the recording into
    // whatever folder happens to be current.
    if (!EnterDayFolder(time))
        return false;
    ResetWriter();
    return CreateFirstFreeFile(time) == WAVE_FILE_OK;
}

// A file named by this moment, or "ERROR : File Create." and false with nothing open.
bool OpenRecordingFileOrReport()
{
    bool opened = false;
    try {
        opened = OpenRecordingFile();
    } catch (const std::bad_alloc&) {
        opened = false;
    }
    if (opened)
        return true;
    static_cast<void>(CloseWaveFile());
    ShowMessage(Message::FileCreate);
    return false;
}

// Whether count more bytes would take the open file past what its size fields
// can describe, while a file of its own would take them.
bool FileIsFullFor(std::uint32_t count)
{
    const std::uint32_t written = WaveDataBytes();
    return written != 0 && count > MaximumWaveDataBytes() - written && count <= MaximumWaveDataBytes();
}

bool WriteOrReport(const std::uint8_t* bytes, std::uint32_t count)
{
    // A full file ends complete at the last whole write it took, and the
    // recording goes on in a new file from this write on; decimationPhase runs
    // on, so no sample is lost or doubled between the two.
    if (FileIsFullFor(count)) {
        if (CloseWaveFile() != WAVE_FILE_OK) {
            ShowMessage(Message::FileClose);
            return false;
        }
        if (!OpenRecordingFileOrReport())
            return false;
    }
    if (WriteWaveData(bytes, count))
        return true;
    ShowMessage(Message::FileWrite);
    return false;
}

}

bool StartRecording()
{
    if (!IsCaptureOpen())
        return false;
    decimationPhase = 0;
    return OpenRecordingFileOrReport();
}

bool EnterDayFolder(const LocalTime& time)
{
    const std::string path = DayFolderPath(time);
    // Normally the folder is there from an earlier recording of the same date;
    // whether it can be entered is what counts.
    static_cast<void>(MakeFolder(path));
    return SetCurrentFolder(path);
}

std::string MakeFileName(const LocalTime& time, unsigned collisionIndex)
{
    char name[32];
    if (collisionIndex == 0)
        std::snprintf(name, sizeof name, "%02d%02d%02d.wav", time.hour, time.minute, time.second);
    else
        std::snprintf(
            name, sizeof name, "%02d%02d%02d_%u.wav", time.hour, time.minute, time.second, collisionIndex);
    return name;
}

bool WriteSamples(const std::uint8_t* bytes, std::int32_t count)
{
    assert(count >= 0);
    const auto byteCount = static_cast<std::uint32_t>(count);
    if (recorder.settings.highQuality != 0)
        return WriteOrReport(bytes, byteCount);

    if (byteCount % 2 != 0) {
        ShowMessage(Message::FileWrite);
        return false;
    }
    const std::uint32_t inputSamples = byteCount / 2;
    // With an odd count and phase 0 the last input sample is dropped rather
    // than kept: the next call starts on phase 1 and skips its own first one,
    // so the grid of kept samples runs on one output sample short.
    const std::uint32_t outputSamples = inputSamples / 2;
    try {
        if (decimatedBytes.size() < std::size_t { outputSamples } * 2)
            decimatedBytes.resize(std::size_t { outputSamples } * 2);
    } catch (const std::bad_alloc&) {
        ShowMessage(Message::FileWrite);
        return false;
    }
    // Whole 16-bit copies through locals, which the compiler can turn into
    // vector shuffles; the bytes of each kept sample stay as they came.
    const std::uint8_t* const firstKept = bytes + 2 * std::size_t { decimationPhase };
    std::uint8_t* const output = decimatedBytes.data();
    for (std::size_t k = 0; k < outputSamples; ++k)
        std::memcpy(output + 2 * k, firstKept + 4 * k, 2);
    if (!WriteOrReport(decimatedBytes.data(), outputSamples * 2))
        return false;
    if (inputSamples % 2 != 0)
        decimationPhase = static_cast<std::uint8_t>(1 - decimationPhase);
    return true;
}

const std::string& LatestRecordingPath()
{
    return latestRecordingPath;
}
