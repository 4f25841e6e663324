#include "files/EncodedWriter.h"

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "core/LittleEndian.h"
#include "files/SamplePeak.h"
#include "files/WaveWriter.h"
#include "platform/FileSystem.h"
#include "platform/SoundEncoder.h"

namespace {

struct EncodedFileState {
    FileHandle file = NO_FILE_HANDLE;
    std::uint32_t dataBytes = 0;
    // The data bytes brought to stable storage so far.
    std::uint32_t syncedDataBytes = 0;
    SamplePeak peak;
    int lastError = 0;
};

EncodedFileState encoded;
// One write's samples, kept from call to call so that the processing thread
// does not allocate per block.
std::vector<std::int16_t> samples;

template <typename Result> Result Failed(Result result, int error)
{
    encoded.lastError = error;
    return result;
}

// The samples whose bytes are complete after count more bytes, the first of
// them carried from the write before when that ended in the middle of one.
std::size_t WholeSamples(const std::uint8_t* bytes, std::uint32_t count)
{
    const std::uint32_t offset = encoded.dataBytes % 2;
    const std::size_t whole = (offset + count) / 2;
    if (samples.size() < whole)
        samples.resize(whole);
    std::size_t at = 0;
    if (offset != 0 && count != 0) {
        const std::uint8_t sampleBytes[2] = { encoded.peak.carriedLowByte, bytes[0] };
        samples[at++] = GetSample(sampleBytes);
    }
    for (std::uint32_t byte = offset; at < whole; byte += 2)
        samples[at++] = GetSample(bytes + byte);
    return whole;
}

}

std::uint32_t CreateEncodedFile(std::string_view name, RecordingFormat format)
{
    if (encoded.file != NO_FILE_HANDLE || WaveFileIsOpen())
        return Failed(WAVE_FILE_CANNOT_OPEN, 0);
    if (name.empty())
        return Failed(WAVE_FILE_NOT_FOUND, 0);
    const std::string path(name);
    FileHandle file = NO_FILE_HANDLE;
    if (const int error = CreateNewFile(path, file); error != 0)
        return Failed(static_cast<std::uint32_t>(error), error);
    // A stream without its header is no recording, and must not take the
    // name from the next.
    int error = OpenSoundEncoder(file, format, FileFormat().samplesPerSecond);
    if (error == 0 && WaveFileSyncing()) {
        error = SyncNewRecordingFile(file, name);
        if (error != 0)
            static_cast<void>(CloseSoundEncoder());
    }
    if (error != 0) {
        static_cast<void>(CloseFile(file));
        static_cast<void>(RemoveFile(path));
        return Failed(static_cast<std::uint32_t>(error), error);
    }
    encoded = EncodedFileState { file, 0, 0, {}, encoded.lastError };
    return WAVE_FILE_OK;
}

bool WriteEncodedData(const std::uint8_t* bytes, std::uint32_t count)
{
    if (encoded.file == NO_FILE_HANDLE)
        return Failed(false, 0);
    if (count > MaximumWaveDataBytes() - encoded.dataBytes)
        return Failed(false, EFBIG);
    int error = 0;
    if (count == 0) {
        error = WriteHeldEncodedBytes();
    } else {
        std::size_t whole = 0;
        try {
            whole = WholeSamples(bytes, count);
        } catch (const std::bad_alloc&) {
            return Failed(false, ENOMEM);
        }
        error = EncodeSamples(samples.data(), whole);
        // The encoder took the samples unless it failed itself: then the
        // stream is lost, and nothing more counts.
        if (error == EIO)
            return Failed(false, error);
        TakePeak(encoded.peak, bytes, count, encoded.dataBytes);
        encoded.dataBytes += count;
    }
    if (error != 0)
        return Failed(false, error);
    if (!WaveFileSyncing()
        || encoded.dataBytes - encoded.syncedDataBytes < FileFormat().averageBytesPerSecond)
        return true;
    if (const int syncError = SyncFileData(encoded.file); syncError != 0)
        return Failed(false, syncError);
    encoded.syncedDataBytes = encoded.dataBytes;
    return true;
}

bool EncodedFileIsOpen()
{
    return encoded.file != NO_FILE_HANDLE;
}

std::uint32_t EncodedDataBytes()
{
    return encoded.dataBytes;
}

std::uint32_t EncodedPeakMagnitude()
{
    return encoded.peak.magnitude;
}

int EncodedFileError()
{
    return encoded.lastError;
}

std::uint32_t CloseEncodedFile()
{
    if (encoded.file == NO_FILE_HANDLE)
        return 0;
    int error = 0;
    const auto keepFirst = [&error](int result) {
        if (error == 0)
            error = result;
    };
    keepFirst(CloseSoundEncoder());
    if (WaveFileSyncing())
        keepFirst(SyncFileData(encoded.file));
    keepFirst(CheckFileHasName(encoded.file));
    keepFirst(CloseFile(encoded.file));
    encoded = EncodedFileState { NO_FILE_HANDLE, 0, 0, {}, error != 0 ? error : encoded.lastError };
    return static_cast<std::uint32_t>(error);
}
