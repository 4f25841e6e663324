// files/RecordingFiles.h - where each recording goes, and the samples written into it.
//
// BASE/YYYYMMDD/HHMMSS.wav by the local time at which the recording starts;
// HHMMSS.flac or HHMMSS.opus in those formats (recorder.settings.format).
// At standard quality (highQuality 0) WriteSamples keeps every other sample,
// carrying its place on the grid of kept samples in decimationPhase from one
// call to the next. Messages are shown here. Processing thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/RecordingFormat.h"
#include "platform/LocalClock.h"

// Opens the next recording: needs an open capture device (else false, no
// message, nothing made). Reads the local time once, for folder and name alike,
// enters the day folder, resets the writer from highQuality, sets
// decimationPhase to 0 and creates HHMMSS.wav, or the first free name of
// HHMMSS_1.wav, HHMMSS_2.wav, ... HHMMSS_999.wav when that is taken. False after "ERROR : File
// Create." when the day folder can be neither made nor entered or the file
// cannot be created; a file whose header could not be written whole has then
// been removed again. Every message here comes with a note of what failed and
// why (FailureReason.h).
[[nodiscard]] bool StartRecording();

// Makes baseFolder/YYYYMMDD (only that last level; an existing one is fine)
// and makes it the current directory; a folder it made is synced into
// baseFolder while the writer syncs (WaveFileSyncing). False when it cannot be
// entered, as when it can be neither made nor found, or that sync failed. A relative baseFolder would be
// taken from the day folder entered last, so whoever sets baseFolder stores it absolute.
[[nodiscard]] bool EnterDayFolder(const LocalTime& time);

// "HHMMSS.wav"; with a collision index n > 0, "HHMMSS_n.wav"; the other
// formats' names end in their own extensions.
std::string MakeFileName(
    const LocalTime& time, unsigned collisionIndex = 0, RecordingFormat format = RecordingFormat::Wave);

// Appends count capture-rate bytes (never negative) to the open recording. At
// High Quality they go out unchanged, an odd count too. At standard quality it
// keeps input samples decimationPhase, decimationPhase + 2, ...: floor(N / 2)
// of the N samples given, flipping decimationPhase when N is odd. An odd byte
// count is refused there. False after "ERROR : File Write." (decimationPhase
// then unchanged); the file stays open. A write that finds the disk full is
// tried once more, with what did not reach the file, when DiskKeeping.h could
// make room; the disk is kept by its rule, too, before each new file and once
// a minute while writing.
//
// When the bytes to write would take the file past what its 32-bit sizes can
// describe (MaximumWaveDataBytes), the file is closed complete as it stands
// (CloseRecordingFile: logged and told) and the recording goes on in a new
// file, named, placed and made as StartRecording does it by the local time of
// this moment, which takes them; nothing is shown but a failure of the log.
// False after "ERROR : File Close." when the full file cannot be closed, or
// "ERROR : File Create." when the new one cannot be made; no file is open then.
[[nodiscard]] bool WriteSamples(const std::uint8_t* bytes, std::int32_t count);

// Closes the open recording file (CloseRecordingWriterFile). A file closed complete,
// which took every write handed to WriteSamples, then has its line in the day
// folder's events log (EventsLog.h: a log that cannot be written is reported
// there and fails nothing here), its day's page and the page of the days are
// made anew (DayPages.h, likewise), and the closed-file listener is told its
// path; a file whose write failed is closed only. 0 when closed or nothing was
// open, else the close's error, with nothing logged or told. Shows no message
// of its own.
[[nodiscard]] std::uint32_t CloseRecordingFile();

// Told the full path of every recording file closed complete, each file of a
// recording continued past the size limit too, once its line is in the log
// (or failed to go in). nullptr for none.
void SetClosedFileListener(std::function<void(const std::string& path)> listener);

// One file of a recording: its path, baseFolder/YYYYMMDD/HHMMSS.wav (or
// HHMMSS_n.wav) as built here, and where its first sample lies in the recording,
// in capture bytes from the first byte handed to WriteSamples after
// StartRecording (0 for the first file; for a file begun at the size limit, the
// first byte of the write that began it, on the grid of kept samples).
struct RecordingFile {
    std::string path;
    std::uint64_t firstCaptureByte = 0;
};

// The files of the latest recording that StartRecording opened, in the order
// they were made: one, or more when it went on past the size limit; none before
// the first. For programs that report each recording's files.
const std::vector<RecordingFile>& LatestRecordingFiles();
// The capture bytes handed to WriteSamples and written since that
// StartRecording: the pre-record, then each block.
std::uint64_t RecordingCaptureBytes();

// The path of the file created last; empty before the first.
const std::string& LatestRecordingPath();
