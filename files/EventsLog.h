// files/EventsLog.h - events.csv: one line for every recording file closed complete.
//
// BASE/YYYYMMDD/events.csv, in the day folder of the file it tells of, so
// that it can be read, followed or opened as a spreadsheet while the recorder
// runs. Its first line names the columns:
//
//   start,length_s,peak_dbfs,file,format
//   2027-01-02T06:30:00+01:00,12.345,-6.0,063000.wav,wav
//
// start: the file's first sample, ISO 8601 local time with its offset from UTC;
// length_s: the samples written, in seconds, three decimals; peak_dbfs: the
// largest sample magnitude, in dB of full scale (32768), one decimal, empty
// for a file of silence only, so that a spreadsheet takes it as no value;
// file: the file's name in that folder; format: "wav", "flac" or "opus";
// length and peak are those of the samples handed to the encoder. Every file of a
// recording continued past the size limit gets its own line. Names are the
// recorder's own, which need no quoting. Processing thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/RecordingFormat.h"
#include "platform/LocalClock.h"

inline constexpr std::string_view EVENTS_LOG_NAME = "events.csv";
inline constexpr std::string_view EVENTS_LOG_HEADER = "start,length_s,peak_dbfs,file,format\n";

// What a recording file held when it was closed.
struct ClosedRecordingFile {
    std::string path; // the full path, as RecordingFile has it
    LocalTime start; // by the clock that named it
    std::uint32_t dataBytes = 0;
    std::uint32_t bytesPerSecond = 0; // of the file's audio
    std::uint32_t peakMagnitude = 0; // 0 to 32768
    RecordingFormat format = RecordingFormat::Wave;
};

// The file's line, its line end included.
[[nodiscard]] std::string EventsLogLine(const ClosedRecordingFile& file);

// Appends the file's line to the events.csv beside it, made with its header
// when new. A failure ends nothing: the recording is complete all the same.
// The first failure is shown as "WARNING : Events Log Write." with what failed
// and why; the ones after it are not, until a line has been written again.
// False when the line was not written.
bool LogClosedFile(const ClosedRecordingFile& file);
