#include "files/RecordingWriter.h"

#include "core/RecorderState.h"
#include "files/EncodedWriter.h"
#include "files/WaveWriter.h"

namespace {

RecordingFormat format = RecordingFormat::Wave;

bool IsWave()
{
    return format == RecordingFormat::Wave;
}

}

void ResetRecordingWriter()
{
    ResetWriter();
    format = recorder.settings.format;
}

RecordingFormat RecordingWriterFormat()
{
    return format;
}

std::uint32_t CreateRecordingWriterFile(std::string_view name)
{
    return IsWave() ? CreateWaveFile(name) : CreateEncodedFile(name, format);
}

bool WriteRecordingData(const std::uint8_t* bytes, std::uint32_t count)
{
    return IsWave() ? WriteWaveData(bytes, count) : WriteEncodedData(bytes, count);
}

bool RecordingWriterFileIsOpen()
{
    return IsWave() ? WaveFileIsOpen() : EncodedFileIsOpen();
}

std::uint32_t RecordingDataBytes()
{
    return IsWave() ? WaveDataBytes() : EncodedDataBytes();
}

std::uint32_t RecordingPeakMagnitude()
{
    return IsWave() ? WavePeakMagnitude() : EncodedPeakMagnitude();
}

int RecordingWriterError()
{
    return IsWave() ? WaveFileError() : EncodedFileError();
}

std::uint32_t CloseRecordingWriterFile()
{
    return IsWave() ? CloseWaveFile() : CloseEncodedFile();
}
