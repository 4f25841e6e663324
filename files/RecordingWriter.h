// files/RecordingWriter.h - the writer of the open recording file's format.
//
// WAV goes through WaveWriter.h, FLAC and Opus through EncodedWriter.h; the
// recording files (RecordingFiles.h) reach both through these calls alone,
// which mean what WaveWriter.h's mean. Processing thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/RecordingFormat.h"

// ResetWriter, and the next file's format from recorder.settings.format.
void ResetRecordingWriter();
// The format of the file open now, or of the next one to be made.
[[nodiscard]] RecordingFormat RecordingWriterFormat();

[[nodiscard]] std::uint32_t CreateRecordingWriterFile(std::string_view name);
[[nodiscard]] bool WriteRecordingData(const std::uint8_t* bytes, std::uint32_t count);
[[nodiscard]] bool RecordingWriterFileIsOpen();
std::uint32_t RecordingDataBytes();
std::uint32_t RecordingPeakMagnitude();
[[nodiscard]] int RecordingWriterError();
[[nodiscard]] std::uint32_t CloseRecordingWriterFile();
