// cli/RecordingRepair.h - a recording's two size fields set from the data on disk.
//
// For what a power cut, a crash or an older version of the recorder leaves: a
// file with this program's 46-byte header (16-bit mono PCM at 44100 or
// 22050 Hz, an 18-byte "fmt " chunk, then "data") whose RIFF size (offset 4)
// and data size (offset 42) do not describe the bytes that follow, all of
// them samples (chunks that another program put after the data make it no
// recording of the recorder's). Only those eight bytes are ever written: the
// file keeps its length and every sample. An odd last byte stays in the file
// as the pad byte that follows odd data, and out of the data size. A file
// whose sizes are right is not written at all, so a second repair changes
// nothing. Only a regular file is taken: a FIFO, a device or a folder is
// refused before a byte is read, and never waited for (RegularFile.h).
#pragma once

#include <cstdint>
#include <string>

struct RecordingSizes {
    std::uint32_t riffBytes = 0;
    std::uint32_t dataBytes = 0;
};

enum class RepairOutcome {
    AlreadyRight, // nothing written
    Repaired, // both fields now as the data on disk gives them
    NotAFile, // a directory, a FIFO, a device...: nothing read, nothing written
    NotARecording, // not this program's format: nothing written
    Compressed, // a FLAC or Opus recording, which needs no mending: nothing written
    Failed, // the file could not be read or written
};

struct RepairReport {
    RepairOutcome outcome = RepairOutcome::Failed;
    RecordingSizes before; // as the header gave them (a recording only)
    RecordingSizes after; // as they are now (a recording only)
    std::uint32_t rateHz = 0; // a recording only
    bool oddLastByte = false; // the data on disk ends in a byte that is no whole sample
    // What it is instead of a file, why it is not a recording, the compressed
    // format it is in, or what failed.
    std::string reason;
};

// path in UTF-8.
[[nodiscard]] RepairReport RepairRecording(const std::string& path);
