// files/DayRecordings.h - what one day folder's recordings hold, for its pages.
//
// A recording is a file the recorder names (OldRecordings.h: HHMMSS.wav or
// HHMMSS_n.wav) that is in the folder now. Its length and peak come from its
// line in the folder's events.csv (EventsLog.h); a recording the log does not
// name (made before the log existed) is read instead: its header for the
// length, its samples for the peak; a FLAC or Opus one is decoded for both
// (SoundFileMeasure.h). A file that does not read as the recorder's 16-bit
// mono PCM or as a mono stream is listed all the same, without either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DayRecording {
    std::string fileName;
    std::uint32_t startSecondOfDay = 0; // local time, 0 to 86399
    bool measured = false; // false: neither length nor peak could be read
    double lengthSeconds = 0.0;
    std::optional<double> peakDbfs; // none for silence only, or when not measured
    std::uint64_t sizeBytes = 0; // 0 when read for LengthOnly
};

// How much is read of each recording: for a day's own page, its size and, of
// one the log does not name, all of its samples for the peak; for the list
// of days, which needs only lengths, nothing of a logged recording and the
// header of one the log does not name, so that the list costs little however
// many days it holds.
enum class SampleReading { Peak, LengthOnly };

// The recordings in the day folder at dayFolderPath, in time order. 0, or the
// errno of listing the folder; a log or a recording that cannot be read only
// leaves its numbers out.
[[nodiscard]] int ListDayRecordings(
    const std::string& dayFolderPath, SampleReading reading, std::vector<DayRecording>& recordings);

// The recording's start as HHMMSS in its name, in seconds since midnight.
[[nodiscard]] std::uint32_t StartSecondOfName(std::string_view recordingName);
