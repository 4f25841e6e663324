#include "files/WaveWriter.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <string>

#include "core/LittleEndian.h"
#include "core/RecorderState.h"
#include "files/SamplePeak.h"
#include "platform/FileSystem.h"

namespace {

constexpr std::uint32_t RIFF_SIZE_OFFSET = 4;
constexpr std::uint32_t DATA_SIZE_OFFSET = 42;
// Everything after the RIFF size field up to the first sample: "WAVE", the
// whole "fmt " chunk and the "data" chunk header.
constexpr std::uint32_t RIFF_BYTES_BEFORE_DATA = WAVE_HEADER_BYTES - 8;

struct WriterState {
    CaptureFormat fileFormat;
    // Held only once the header is on disk in full, so the data chunk is the
    // one being written.
    FileHandle file = NO_FILE_HANDLE;
    std::uint32_t dataBytes = 0;
    // The data bytes that the size fields on disk describe so far.
    std::uint32_t sizedDataBytes = 0;
    std::uint32_t maximumDataBytes = MAX_WAVE_DATA_BYTES;
    SamplePeak peak; // of 16-bit samples only
    // The open file's header as written, both size fields 0.
    std::array<std::uint8_t, WAVE_HEADER_BYTES> header {};
    bool syncing = true;
    int lastError = 0;
};

WriterState writer;

// Both size fields for dataSize bytes of data and riffSize bytes of RIFF
// chunk, in one write that takes the header's unchanged bytes between them
// along: one call a second instead of two.
int PatchSizeFields(std::uint32_t dataSize, std::uint32_t riffSize)
{
    std::array<std::uint8_t, WAVE_HEADER_BYTES> header = writer.header;
    PutLe32(&header[RIFF_SIZE_OFFSET], riffSize);
    PutLe32(&header[DATA_SIZE_OFFSET], dataSize);
    constexpr std::uint32_t PATCHED_BYTES = DATA_SIZE_OFFSET + 4 - RIFF_SIZE_OFFSET;
    return WriteToFileAt(writer.file, &header[RIFF_SIZE_OFFSET], PATCHED_BYTES, RIFF_SIZE_OFFSET);
}

// Keeps error as the reason of the failure being returned; passes it on.
template <typename Result> Result Failed(Result result, int error)
{
    writer.lastError = error;
    return result;
}

void ForgetFile()
{
    writer.file = NO_FILE_HANDLE;
    writer.dataBytes = 0;
    writer.sizedDataBytes = 0;
    writer.peak = {};
}

// The header as it stands until the close, both size fields 0.
std::array<std::uint8_t, WAVE_HEADER_BYTES> HeaderBytes(const CaptureFormat& format)
{
    std::array<std::uint8_t, WAVE_HEADER_BYTES> header {};
    const auto putTag = [&header](std::size_t offset, const char(&tag)[5]) {
        for (std::size_t i = 0; i < 4; ++i)
            header[offset + i] = static_cast<std::uint8_t>(tag[i]);
    };
    putTag(0, "RIFF");
    PutLe32(&header[RIFF_SIZE_OFFSET], 0);
    putTag(8, "WAVE");
    putTag(12, "fmt ");
    PutLe32(&header[16], CAPTURE_FORMAT_BYTES);
    const std::array<std::uint8_t, CAPTURE_FORMAT_BYTES> record = CaptureFormatBytes(format);
    for (std::size_t i = 0; i < record.size(); ++i)
        header[20 + i] = record[i];
    putTag(38, "data");
    PutLe32(&header[DATA_SIZE_OFFSET], 0);
    return header;
}

// The header goes out in one write; one cut short within the format record
// has a code of its own, anywhere else the errno of the write.
std::uint32_t HeaderWriteCode(std::uint32_t writtenBytes, int error)
{
    constexpr std::uint32_t FORMAT_RECORD_OFFSET = 20;
    const bool inFormatRecord
        = writtenBytes >= FORMAT_RECORD_OFFSET && writtenBytes < FORMAT_RECORD_OFFSET + CAPTURE_FORMAT_BYTES;
    return inFormatRecord ? WAVE_FILE_CANNOT_WRITE : static_cast<std::uint32_t>(error);
}

}

int SyncNewRecordingFile(FileHandle file, std::string_view name)
{
    if (const int error = SyncFileData(file); error != 0)
        return error;
    // The folder part of the name: where the new name lies.
    const std::size_t separator = name.find_last_of(PATH_SEPARATORS);
    if (separator == std::string_view::npos)
        return SyncFolder(".");
    return SyncFolder(std::string(name.substr(0, separator == 0 ? 1 : separator)));
}

void SetFileFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    writer.fileFormat = FillCaptureFormat(channels, rate, bits);
}

void ClearWriterState()
{
    assert(writer.file == NO_FILE_HANDLE && "the open file would be lost");
    ForgetFile();
}

void ResetWriter()
{
    const RecorderSettings& settings = recorder.settings;
    SetFileFormat(settings.captureChannels, settings.highQuality != 0 ? 44100 : 22050, settings.captureBits);
    ClearWriterState();
}

const CaptureFormat& FileFormat()
{
    return writer.fileFormat;
}

void SetMaximumWaveDataBytes(std::uint32_t maximumBytes)
{
    assert(writer.file == NO_FILE_HANDLE && maximumBytes <= MAX_WAVE_DATA_BYTES);
    writer.maximumDataBytes = maximumBytes;
}

std::uint32_t MaximumWaveDataBytes()
{
    return writer.maximumDataBytes;
}

std::uint32_t WaveDataBytes()
{
    return writer.dataBytes;
}

bool WaveFileIsOpen()
{
    return writer.file != NO_FILE_HANDLE;
}

std::uint32_t WavePeakMagnitude()
{
    return writer.peak.magnitude;
}

void SetWaveFileSyncing(bool syncing)
{
    assert(writer.file == NO_FILE_HANDLE);
    writer.syncing = syncing;
}

bool WaveFileSyncing()
{
    return writer.syncing;
}

std::uint32_t CreateWaveFile(std::string_view name)
{
    if (writer.file != NO_FILE_HANDLE)
        return Failed(WAVE_FILE_CANNOT_OPEN, 0);
    if (name.empty())
        return Failed(WAVE_FILE_NOT_FOUND, 0);

    // Created exclusively: a recording never replaces a file that is already there.
    const std::string path(name);
    FileHandle file = NO_FILE_HANDLE;
    const int createError = CreateNewFile(path, file);
    if (createError != 0)
        return Failed(static_cast<std::uint32_t>(createError), createError);

    // A header cut short, or one that may not survive a power cut, is no
    // recording: the file goes again, so that it neither passes for one nor
    // takes the name from the next.
    const auto removeFile = [&](std::uint32_t code, int error) {
        static_cast<void>(CloseFile(file));
        static_cast<void>(RemoveFile(path));
        return Failed(code, error);
    };
    const std::array<std::uint8_t, WAVE_HEADER_BYTES> header = HeaderBytes(writer.fileFormat);
    std::uint32_t written = 0;
    if (const int error = WriteToFile(file, header.data(), WAVE_HEADER_BYTES, written); error != 0)
        return removeFile(HeaderWriteCode(written, error), error);
    if (writer.syncing) {
        if (const int error = SyncNewRecordingFile(file, name); error != 0)
            return removeFile(static_cast<std::uint32_t>(error), error);
    }
    ForgetFile();
    writer.file = file;
    writer.header = header;
    return WAVE_FILE_OK;
}

bool WriteWaveData(const std::uint8_t* bytes, std::uint32_t count)
{
    if (writer.file == NO_FILE_HANDLE)
        return Failed(false, 0);
    // Both size fields are 32-bit: refuse what they could no longer describe,
    // pad byte included, rather than close a file whose header lies.
    if (count > writer.maximumDataBytes - writer.dataBytes)
        return Failed(false, EFBIG);
    std::uint32_t written = 0;
    const int error = WriteToFile(writer.file, bytes, count, written);
    // Whatever reached the file is data: the sizes at close describe it.
    if (writer.fileFormat.bitsPerSample == 16)
        TakePeak(writer.peak, bytes, written, writer.dataBytes);
    writer.dataBytes += written;
    if (error != 0)
        return Failed(false, error);
    // A process that dies without closing loses at most the last second: a
    // second's worth of new data brings the sizes on disk up to date.
    if (writer.dataBytes - writer.sizedDataBytes < writer.fileFormat.averageBytesPerSecond)
        return true;
    if (const int patchError = PatchSizeFields(writer.dataBytes, RIFF_BYTES_BEFORE_DATA + writer.dataBytes);
        patchError != 0)
        return Failed(false, patchError);
    // The data and the sizes that describe it reach stable storage together:
    // a power cut from now on loses only what comes after.
    if (writer.syncing) {
        if (const int syncError = SyncFileData(writer.file); syncError != 0)
            return Failed(false, syncError);
    }
    writer.sizedDataBytes = writer.dataBytes;
    return true;
}

std::uint32_t CloseWaveFile()
{
    if (writer.file == NO_FILE_HANDLE)
        return 0;

    // A damaged header is reported like a failed close: the first failure wins.
    int error = 0;
    const auto keepFirst = [&error](int result) {
        if (error == 0)
            error = result;
    };
    std::uint32_t riffSize = RIFF_BYTES_BEFORE_DATA + writer.dataBytes;
    if (writer.dataBytes % 2 != 0) {
        const std::uint8_t pad = 0;
        const int padError
            = WriteToFileAt(writer.file, &pad, 1, std::uint64_t { WAVE_HEADER_BYTES } + writer.dataBytes);
        keepFirst(padError);
        // The RIFF size counts only what is really on disk.
        if (padError == 0)
            ++riffSize;
    }
    keepFirst(PatchSizeFields(writer.dataBytes, riffSize));
    // A recording that closed well is whole after a power cut too.
    if (writer.syncing)
        keepFirst(SyncFileData(writer.file));
    // A file whose folder was deleted under it is written in full and yet
    // lost with its handle: no success either.
    keepFirst(CheckFileHasName(writer.file));

    // The handle is gone after the close whatever it reports, so it is never retried.
    keepFirst(CloseFile(writer.file));
    ForgetFile();
    if (error != 0)
        writer.lastError = error;
    return static_cast<std::uint32_t>(error);
}

int WaveFileError()
{
    return writer.lastError;
}
