// files/EncodedWriter.h - writes one FLAC or Opus recording file at a time.
//
// The same file as WaveWriter.h makes of WAV, in a compressed stream
// (SoundEncoder.h): made exclusively, at the rate of the writer's file format
// (FileFormat, from ResetWriter), its stream header and its name synced at
// creation while WaveFileSyncing, and every second of data handed in brought
// to stable storage, as far as the encoder has made it into bytes (a FLAC
// frame, an Opus page), so a process that dies or a power cut leaves a stream
// that plays to within its last second or two. Counts, peak and errors are
// those of the PCM handed in, as WaveWriter.h keeps them. Processing thread
// only; never open together with a WAV file.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/RecordingFormat.h"

// Creates the file exclusively (EEXIST when the name is taken), the stream's
// header in it. 0 on success; WAVE_FILE_CANNOT_OPEN with a file open,
// WAVE_FILE_NOT_FOUND for an empty name, else the errno of what failed (EINVAL
// for a format or rate that cannot be encoded). A file whose header could not
// be written or synced is removed again.
[[nodiscard]] std::uint32_t CreateEncodedFile(std::string_view name, RecordingFormat format);

// Encodes count bytes of 16-bit samples, carrying a sample split between two
// writes; true when every byte made of them so far reached the file. A
// refused write holds the encoded bytes: the samples count as data and go to
// disk at the next write, a zero-length one too, that succeeds. Data beyond
// MaximumWaveDataBytes is refused whole (EFBIG), as in WAV.
[[nodiscard]] bool WriteEncodedData(const std::uint8_t* bytes, std::uint32_t count);

[[nodiscard]] bool EncodedFileIsOpen();
// The PCM bytes encoded into the open file; 0 with none open.
std::uint32_t EncodedDataBytes();
// Their largest sample magnitude, 0 to 32768; 0 with none open.
std::uint32_t EncodedPeakMagnitude();
// The errno behind the latest failure, as WaveFileError.
[[nodiscard]] int EncodedFileError();

// Ends the stream, syncs it while syncing, checks the file still has a name,
// closes it. 0 when closed or nothing was open, else the first errno of those
// steps; nothing is open afterwards.
[[nodiscard]] std::uint32_t CloseEncodedFile();
