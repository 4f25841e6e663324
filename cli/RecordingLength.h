// cli/RecordingLength.h - how long a closed recording plays, from the file itself.
#pragma once

#include <string>

// Seconds of audio in the recording at file: a WAV file's data after the
// 46-byte header, at rateHz; a FLAC or Opus file's samples as its stream
// tells them, at the stream's own rate. 0 for a file that cannot be read or
// holds no data.
[[nodiscard]] double RecordingSeconds(const std::string& file, int rateHz);
