// files/WaveWriter.h - writes one RIFF/WAVE file at a time.
//
// 16-bit mono PCM at 44100 or 22050 Hz with an 18-byte "fmt " chunk, so the
// header is 46 bytes, not the usual 44. The writer writes the bytes it is given:
// folders, names, quality and decimation belong to RecordingFiles.h, and it
// shows no messages (its callers do). One writer for the process, processing
// thread only. The system's own file calls with no buffering of its own: every
// write reaches the system at once, and while the file is open both size fields
// on disk are brought up to date after every second of data, so a process that
// dies leaves every block written so far on disk, described by its header to
// within the last second. While syncing (the default) the header, each of
// those updates and the close are also brought to stable storage before the
// call returns, so a power cut leaves the same: never an empty file, and at
// most the last second or two undescribed.
//
// One recording: ResetWriter, CreateWaveFile, WriteWaveData..., CloseWaveFile.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/CaptureFormat.h"
#include "platform/FileSystem.h"

inline constexpr std::uint32_t WAVE_HEADER_BYTES = 46;
// The most sample bytes one file takes: its RIFF size, pad byte included, must
// still fit in 32 bits. About 13.5 hours at 44100 Hz.
inline constexpr std::uint32_t MAX_WAVE_DATA_BYTES = UINT32_MAX - (WAVE_HEADER_BYTES - 8) - 1;

// The most data bytes one file takes: MAX_WAVE_DATA_BYTES unless lowered, so
// that tests reach the limit without writing 4 GiB. Never above
// MAX_WAVE_DATA_BYTES; only while no file is open.
void SetMaximumWaveDataBytes(std::uint32_t maximumBytes);
std::uint32_t MaximumWaveDataBytes();
// Whether a file is open: created, and not closed since.
[[nodiscard]] bool WaveFileIsOpen();
// The data bytes in the open file so far; 0 with no file open.
std::uint32_t WaveDataBytes();
// The largest magnitude among the 16-bit samples in the open file so far, 0
// to 32768 (full scale); a sample split between two writes counts once both
// halves are in. 0 with no file open, and for files of other sample sizes.
std::uint32_t WavePeakMagnitude();

// Whether the file's data and sizes are synced to stable storage at its
// creation (with its folder), at every update of the sizes and at the close.
// On by default: for live audio, which nothing can record again. Off for input
// that can be run through again, where a sync per second of audio would make
// the run slow. Only while no file is open.
void SetWaveFileSyncing(bool syncing);
[[nodiscard]] bool WaveFileSyncing();

// Syncs a new recording file's data, then the folder its name is in, so that
// a power cut from now on leaves a file that is a recording, if an empty one.
// 0, or the errno of the first that failed.
[[nodiscard]] int SyncNewRecordingFile(FileHandle file, std::string_view name);

// Result codes of CreateWaveFile besides the open's errno.
inline constexpr std::uint32_t WAVE_FILE_OK = 0;
inline constexpr std::uint32_t WAVE_FILE_NOT_FOUND = 257; // empty name
inline constexpr std::uint32_t WAVE_FILE_CANNOT_OPEN = 259; // a file is already open
inline constexpr std::uint32_t WAVE_FILE_CANNOT_WRITE = 262; // the format record was cut short

// Fills the file format record whole from channels, rate and bits.
void SetFileFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);
// Nulls the handle without closing anything: only while no file is open.
void ClearWriterState();
// The file format from captureChannels, captureBits and highQuality (44100 Hz
// when set, else 22050 Hz), then an empty writer state.
void ResetWriter();
const CaptureFormat& FileFormat();

// Creates the file exclusively (an existing file is never touched: the result
// is then EEXIST), mode 0644 less the umask on POSIX, and writes the header with both
// size fields 0. 0 on success; 259 with a file open (which stays as it was);
// 257 for an empty name; the open's errno; 262 when the format record is cut
// short; the errno of a chunk header's write or of its sync. A file whose
// header could not be written whole, or synced with the folder that holds it,
// is closed and removed again: no file is open afterwards.
[[nodiscard]] std::uint32_t CreateWaveFile(std::string_view name);

// Appends count bytes to the data chunk, carrying on after short writes; true
// exactly when all reached the file. False with no file open, and for data beyond MaximumWaveDataBytes(),
// which is refused whole. Bytes that reached the file before a failure count as data. Once the data has grown
// by a second of the file's audio (its average bytes per second) since the size fields were last written,
// they are rewritten in place with the values a close would give them now, the pad byte aside, and synced
// with the data while syncing; a failure to do either is a failed write too: the data is not safe on disk.
[[nodiscard]] bool WriteWaveData(const std::uint8_t* bytes, std::uint32_t count);

// The system's errno behind the latest failure of CreateWaveFile (also when it
// returned one of its own codes for a header cut short), WriteWaveData or
// CloseWaveFile, for saying why; EFBIG for data refused beyond
// MaximumWaveDataBytes(); 0 for the writer's other refusals (a file already
// open, an empty name, no file open). Set by every failure, left by successes.
[[nodiscard]] int WaveFileError();

// Writes a zero pad byte after odd data, patches the data size (offset 42) and
// the RIFF size (offset 4), syncs the file while syncing, then closes. 0 when closed or nothing
// was open; else the errno of the first of those steps that failed, as a file with a damaged header is as
// bad as one that did not close; ENOENT for a file that has no name left on
// disk (its folder deleted during the recording), which is lost all the same. No file is open afterwards in
// every case.
[[nodiscard]] std::uint32_t CloseWaveFile();
