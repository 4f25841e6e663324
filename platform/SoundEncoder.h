// platform/SoundEncoder.h - a compressed recording's samples turned into the
// bytes of its file, through the sound-file library.
//
// FLAC: 16-bit mono at the file's rate, lossless. Opus: in an Ogg stream at
// the codec's rate nearest above the file's (22050 Hz is resampled to 24000,
// 44100 to 48000) at about OPUS_BITS_PER_SECOND_AT_22050 or _AT_44100 (the
// codec's variable rate),
// with a page at least every OPUS_PAGE_MILLISECONDS, so that a process that
// dies leaves a stream that plays to within about that much of its end.
//
// One encoder for the process, on the processing thread. It writes into a file
// its caller has created and goes on holding: syncing and closing it stay the
// caller's. Every byte goes out at once through the system's own file calls.
// A write the system refuses (a full disk) loses nothing: the encoder goes on
// as if it had succeeded, the bytes are held, in order, and go out before
// anything else when WriteHeldEncodedBytes succeeds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/RecordingFormat.h"
#include "platform/FileSystem.h"

inline constexpr std::uint32_t OPUS_BITS_PER_SECOND_AT_22050 = 24000;
inline constexpr std::uint32_t OPUS_BITS_PER_SECOND_AT_44100 = 48000;
inline constexpr double OPUS_PAGE_MILLISECONDS = 500;

// Starts a stream of format (FLAC or Opus) at rate (22050 or 44100 Hz) in
// file, which is empty, and writes its header. 0, or the errno of the
// header's write; EINVAL for a format or rate the library cannot encode, EIO
// for any other refusal of the library's; nothing is open after a failure.
[[nodiscard]] int OpenSoundEncoder(FileHandle file, RecordingFormat format, std::uint32_t rate);

// Encodes count samples. 0 when they are encoded and every byte made so far
// is in the file; else the errno of the write that failed, the samples encoded
// all the same and their bytes held. EIO when the library failed: the stream
// is then lost.
[[nodiscard]] int EncodeSamples(const std::int16_t* samples, std::size_t count);

// Writes the bytes that a failed write left held; 0 when none are left.
[[nodiscard]] int WriteHeldEncodedBytes();

// Ends the stream: the last samples, the trailing page or the length in the
// header written. 0, or the first errno of those writes (EIO for the library);
// the encoder is closed in every case, the file left open.
[[nodiscard]] int CloseSoundEncoder();
