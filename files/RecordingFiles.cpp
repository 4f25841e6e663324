#include "files/RecordingFiles.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "capture/CaptureDevice.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "files/DayPages.h"
#include "files/DiskKeeping.h"
#include "files/EventsLog.h"
#include "files/RecordingWriter.h"
#include "files/WaveWriter.h"
#include "platform/FailureReason.h"
#include "platform/FileSystem.h"

namespace {

// Names tried for one second's recording beyond HHMMSS.wav before giving up;
// only a clock set back, or starts within one second, ever need the first.
constexpr unsigned MAX_NAME_COLLISIONS = 999;

// The standard-quality output of one call, kept from call to call so that the
// processing thread does not allocate per block once it has seen the longest
// portion (a 5-second pre-record).
std::vector<std::uint8_t> decimatedBytes;

// The latest recording's files, and the capture bytes it has written.
std::vector<RecordingFile> recordingFiles;
std::uint64_t recordingCaptureBytes = 0;
// The local time that named the open file: its start, for the events log;
// and whether a write to it failed, which makes it no complete recording.
LocalTime openFileStart;
bool openFileWriteFailed = false;
std::function<void(const std::string& path)> closedFileListener;

std::string DayFolderPath(const LocalTime& time)
{
    char dayFolder[16];
    std::snprintf(dayFolder, sizeof dayFolder, "%04d%02d%02d", time.year, time.month, time.day);
    // The separator goes in even after a base folder that ends with one: a
    // doubled separator names the same folder.
    return recorder.settings.baseFolder + PATH_SEPARATOR + dayFolder;
}

// The errno behind the writer's latest failure, EIO where it had none to give.
int WriterErrorOrIo()
{
    const int error = RecordingWriterError();
    return error != 0 ? error : EIO;
}

// Creates HHMMSS.wav (or .flac, .opus), or the first of HHMMSS_1.wav,
// HHMMSS_2.wav, ... that is free; its path, or none after noting why no file could be made.
std::optional<std::string> CreateFirstFreeFile(const LocalTime& time)
{
    std::string path;
    for (unsigned collisionIndex = 0; collisionIndex <= MAX_NAME_COLLISIONS; ++collisionIndex) {
        const std::string name = MakeFileName(time, collisionIndex, RecordingWriterFormat());
        path = DayFolderPath(time) + PATH_SEPARATOR + name;
        const std::uint32_t code = CreateRecordingWriterFile(name);
        if (code == WAVE_FILE_OK)
            return path;
        if (code != EEXIST)
            break;
    }
    NoteSystemFailure("create", path, WriterErrorOrIo());
    return std::nullopt;
}

std::optional<std::string> OpenRecordingFile()
{
    // Room is made before the file, so that a disk kept within its limits
    // never fills at the start of a recording.
    KeepDisk();
    const LocalTime time = GetLocalTime();
    // A day folder that cannot be entered would put the recording into
    // whatever folder happens to be current.
    if (!EnterDayFolder(time))
        return std::nullopt;
    ResetRecordingWriter();
    openFileStart = time;
    openFileWriteFailed = false;
    return CreateFirstFreeFile(time);
}

// A file named by this moment, its path; or "ERROR : File Create." and none,
// with nothing open.
std::optional<std::string> OpenRecordingFileOrReport()
{
    std::optional<std::string> path;
    try {
        path = OpenRecordingFile();
    } catch (const std::bad_alloc&) {
        NoteFailureReason("cannot create a recording: out of memory");
        path.reset();
    }
    if (path)
        return path;
    static_cast<void>(CloseRecordingWriterFile());
    ShowMessage(Message::FileCreate);
    return std::nullopt;
}

// "ERROR : File Write." for the open file, which has lost its place among the
// complete recordings.
bool ReportWriteFailure()
{
    openFileWriteFailed = true;
    ShowMessage(Message::FileWrite);
    return false;
}

// Whether count more bytes would take the open file past what its size fields
// can describe, while a file of its own would take them.
bool FileIsFullFor(std::uint32_t count)
{
    const std::uint32_t written = RecordingDataBytes();
    return written != 0 && count > MaximumWaveDataBytes() - written && count <= MaximumWaveDataBytes();
}

// Closes the full file and opens the next one of the recording, named by
// this moment, whose first byte is capture byte firstCaptureByte.
bool GoOnInNewFile(std::uint64_t firstCaptureByte)
{
    if (CloseRecordingFile() != WAVE_FILE_OK) {
        NoteSystemFailure("close", LatestRecordingPath(), WriterErrorOrIo());
        ShowMessage(Message::FileClose);
        return false;
    }
    std::optional<std::string> path = OpenRecordingFileOrReport();
    if (!path)
        return false;
    recordingFiles.push_back({ std::move(*path), firstCaptureByte });
    return true;
}

bool WriteToOpenFile(const std::uint8_t* bytes, std::uint32_t count)
{
    KeepDiskWhenDue();
    const std::uint32_t dataBytesBefore = RecordingDataBytes();
    if (WriteRecordingData(bytes, count))
        return true;
    // A full disk with free room to keep: the bytes that reached the file are
    // data already, so the retry writes only the rest, and the file holds each
    // byte once, as an undisturbed write would have left it.
    if (RecordingWriterError() == ENOSPC && MakeRoomToWrite(count)) {
        const std::uint32_t reached = RecordingDataBytes() - dataBytesBefore;
        if (WriteRecordingData(bytes + reached, count - reached))
            return true;
    }
    NoteSystemFailure("write", LatestRecordingPath(), WriterErrorOrIo());
    return ReportWriteFailure();
}

// Writes count file bytes, the first of which is capture byte firstCaptureByte
// of the recording.
bool WriteOrReport(const std::uint8_t* bytes, std::uint32_t count, std::uint64_t firstCaptureByte)
{
    if (!FileIsFullFor(count))
        return WriteToOpenFile(bytes, count);
    // A full file ends complete at the last whole write it took, and the
    // recording goes on in a new file from this write on; decimationPhase runs
    // on, so no sample is lost or doubled between the two.
    return GoOnInNewFile(firstCaptureByte) && WriteToOpenFile(bytes, count);
}
}

bool StartRecording()
{
    if (!IsCaptureOpen())
        return false;
    decimationPhase = 0;
    std::optional<std::string> path = OpenRecordingFileOrReport();
    if (!path)
        return false;
    recordingFiles.assign(1, { std::move(*path), 0 });
    recordingCaptureBytes = 0;
    return true;
}

bool EnterDayFolder(const LocalTime& time)
{
    const std::string path = DayFolderPath(time);
    // Normally the folder is there from an earlier recording of the same date,
    // so it is entered first and made only when that fails; one deleted
    // meanwhile fails to be entered and is made anew.
    if (SetCurrentFolder(path))
        return true;
    // When it cannot be made either, the reason to tell is the making's,
    // unless the folder was there.
    const int makeError = MakeFolder(path) ? 0 : errno;
    if (SetCurrentFolder(path)) {
        // A new day folder is a new name in the base folder, which a power cut
        // would take with every recording made in it.
        if (makeError != 0 || !WaveFileSyncing())
            return true;
        const int syncError = SyncFolder(recorder.settings.baseFolder);
        if (syncError == 0)
            return true;
        NoteSystemFailure("sync folder", recorder.settings.baseFolder, syncError);
        return false;
    }
    if (makeError != 0 && makeError != EEXIST)
        NoteSystemFailure("make folder", path, makeError);
    else
        NoteSystemFailure("enter folder", path, errno);
    return false;
}

std::string MakeFileName(const LocalTime& time, unsigned collisionIndex, RecordingFormat format)
{
    char name[32];
    if (collisionIndex == 0)
        std::snprintf(name, sizeof name, "%02d%02d%02d.", time.hour, time.minute, time.second);
    else
        std::snprintf(
            name, sizeof name, "%02d%02d%02d_%u.", time.hour, time.minute, time.second, collisionIndex);
    return name + std::string(FormatName(format));
}

bool WriteSamples(const std::uint8_t* bytes, std::int32_t count)
{
    assert(count >= 0);
    const auto byteCount = static_cast<std::uint32_t>(count);
    if (recorder.settings.highQuality != 0) {
        if (!WriteOrReport(bytes, byteCount, recordingCaptureBytes))
            return false;
        recordingCaptureBytes += byteCount;
        return true;
    }

    if (byteCount % 2 != 0)
        return ReportWriteFailure();
    const std::uint32_t inputSamples = byteCount / 2;
    // With an odd count and phase 0 the last input sample is dropped rather
    // than kept: the next call starts on phase 1 and skips its own first one,
    // so the grid of kept samples runs on one output sample short.
    const std::uint32_t outputSamples = inputSamples / 2;
    try {
        if (decimatedBytes.size() < std::size_t { outputSamples } * 2)
            decimatedBytes.resize(std::size_t { outputSamples } * 2);
    } catch (const std::bad_alloc&) {
        NoteFailureReason("cannot write " + LatestRecordingPath() + ": out of memory");
        return ReportWriteFailure();
    }
    // Whole 16-bit copies through locals, which the compiler can turn into
    // vector shuffles; the bytes of each kept sample stay as they came.
    const std::uint8_t* const firstKept = bytes + 2 * std::size_t { decimationPhase };
    std::uint8_t* const output = decimatedBytes.data();
    for (std::size_t k = 0; k < outputSamples; ++k)
        std::memcpy(output + 2 * k, firstKept + 4 * k, 2);
    if (!WriteOrReport(decimatedBytes.data(), outputSamples * 2, recordingCaptureBytes + 2 * decimationPhase))
        return false;
    recordingCaptureBytes += byteCount;
    if (inputSamples % 2 != 0)
        decimationPhase = static_cast<std::uint8_t>(1 - decimationPhase);
    return true;
}

std::uint32_t CloseRecordingFile()
{
    // What the file holds is known only while it is open.
    const ClosedRecordingFile closed { LatestRecordingPath(), openFileStart, RecordingDataBytes(),
        FileFormat().averageBytesPerSecond, RecordingPeakMagnitude(), RecordingWriterFormat() };
    const bool complete = RecordingWriterFileIsOpen() && !openFileWriteFailed;
    if (const std::uint32_t error = CloseRecordingWriterFile(); error != WAVE_FILE_OK || !complete)
        return error;
    static_cast<void>(LogClosedFile(closed));
    UpdatePagesForClosedFile(closed.path);
    if (closedFileListener)
        closedFileListener(closed.path);
    return WAVE_FILE_OK;
}

void SetClosedFileListener(std::function<void(const std::string& path)> listener)
{
    closedFileListener = std::move(listener);
}

const std::vector<RecordingFile>& LatestRecordingFiles()
{
    return recordingFiles;
}

std::uint64_t RecordingCaptureBytes()
{
    return recordingCaptureBytes;
}

const std::string& LatestRecordingPath()
{
    static const std::string none;
    return recordingFiles.empty() ? none : recordingFiles.back().path;
}
