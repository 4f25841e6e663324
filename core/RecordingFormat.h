// core/RecordingFormat.h - the kind of file each recording is written as.
//
// WAV, the recorder's own 46-byte-header PCM file, is the default and the only
// one the recorder writes itself; FLAC (lossless, at the file's rate) and Ogg
// Opus (for speech, much smaller) go through the sound-file library. A format's
// name is its file name's extension.
#pragma once

#include <array>
#include <optional>
#include <string_view>

enum class RecordingFormat {
    Wave,
    Flac,
    Opus,
};

struct RecordingFormatName {
    RecordingFormat format;
    std::string_view name; // "wav", "flac", "opus": as the option takes it and the extension
};

inline constexpr std::array<RecordingFormatName, 3> RECORDING_FORMAT_NAMES { {
    { RecordingFormat::Wave, "wav" },
    { RecordingFormat::Flac, "flac" },
    { RecordingFormat::Opus, "opus" },
} };

constexpr std::string_view FormatName(RecordingFormat format)
{
    for (const RecordingFormatName& entry : RECORDING_FORMAT_NAMES) {
        if (entry.format == format)
            return entry.name;
    }
    return RECORDING_FORMAT_NAMES[0].name;
}

constexpr std::optional<RecordingFormat> RecordingFormatNamed(std::string_view name)
{
    for (const RecordingFormatName& entry : RECORDING_FORMAT_NAMES) {
        if (entry.name == name)
            return entry.format;
    }
    return std::nullopt;
}
