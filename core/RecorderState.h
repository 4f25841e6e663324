// core/RecorderState.h - the user's settings and the run-state that the
// capture path, the gate and the user interface share.
//
// One record for the process, `recorder`, read and written only on the
// processing thread, so it has no lock. Nothing in it is ever saved: every
// launch starts from LoadDefaults.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/RecordingFormat.h"
#include "platform/StatusTarget.h"

class MeterTarget;
class WaveNotificationTarget;

// One capture block: 0.2 s of 16-bit signed little-endian mono PCM at 44100 Hz.
inline constexpr std::uint32_t BLOCK_BYTES = 17640;
inline constexpr std::uint32_t BLOCK_SAMPLES = BLOCK_BYTES / 2;
// Pre- and post-record lengths are counted in capture bytes, whatever the file's rate.
inline constexpr std::uint32_t BYTES_PER_SECOND = 88200;
inline constexpr std::uint16_t HISTORY_SECONDS = 6;
// A base folder longer than this is refused before the device is opened or closed.
inline constexpr std::size_t MAX_BASE_FOLDER_BYTES = 240;

enum DetectionMode : std::int32_t {
    Peak = 0,
    SignalToNoise = 1, // "S/N"; the gate treats every non-zero mode as this one
};

// The outward state; its number is the index into statusBitmaps.
enum class DeviceState : int {
    Recording = 0,
    Armed = 1,
    Closed = 2,
};

struct RecorderSettings {
    std::int32_t deviceId = 0; // -1 is the system's default device
    std::string baseFolder; // day folders are made directly under it
    std::int32_t mode = 0; // DetectionMode
    std::int32_t filterOn = 0; // non-zero: the 1 kHz band-pass shapes the stored audio
    std::int32_t preSeconds = 0;
    std::int32_t postSeconds = 0;
    std::int32_t limit = 0; // 0..100, handed to the detectors as its low 8 bits
    std::int32_t highQuality = 0; // non-zero: 44100 Hz files, else 22050 Hz
    RecordingFormat format = RecordingFormat::Wave;
    std::uint16_t captureChannels = 0;
    std::uint32_t captureRate = 0;
    std::uint16_t captureBits = 0;
};

struct RecorderState {
    // Lamp pictures indexed by DeviceState: red 136, green 135, blue 137.
    std::array<StatusBitmap, 3> statusBitmaps {};
    std::int32_t recording = 0; // a recording file is open and being written
    std::int32_t armed = 0; // the capture device is open and started
    // While recording: capture bytes from the start of the last active sample to
    // the end of the newest block.
    std::uint32_t bytesSinceActive = 0;
    // While the history still holds audio from before the input last lost
    // some: the capture bytes it took since. A pre-record reaches no further
    // back, so that no file joins two moments.
    bool gapInHistory = false;
    std::uint32_t bytesSinceGap = 0;
    // Receives the capture device's buffer notifications; set by the program
    // that runs the processing thread, right after LoadDefaults.
    WaveNotificationTarget* trayWindow = nullptr;
    MeterTarget* meterTarget = nullptr; // the Setup dialog's meter while it exists
    StatusTarget* statusTarget = nullptr; // the Setup dialog's lamp while it exists
    bool setupOpen = false;
    bool aboutOpen = false;
    // The default base folder when it lies in the user's music folder, which
    // need not exist yet: EnterBaseFolder makes it, with its parents, when it
    // is entered, never at start-up. Empty when the default is the program's
    // own folder.
    std::string baseFolderToMake;
};

struct RecorderRecord {
    RecorderSettings settings;
    RecorderState state;
};

extern RecorderRecord recorder;

// Which sample of each pair the standard-quality writer keeps next (0 or 1).
// Not touched by LoadDefaults: capture start-up and every new recording set it.
extern std::uint8_t decimationPhase;

// Every setting to its default, every flag cleared, both targets none, the
// three lamp pictures named. baseFolder is the running executable's folder
// while the user can write to it (a build tree, an unpacked copy); else, and
// always for an installed copy (HoldsInstalledProgram), USER_FOLDER_NAME in
// the user's music folder, which becomes baseFolderToMake.
void LoadDefaults();

// The folder of the recorder's own in the user's music folder.
inline constexpr const char* USER_FOLDER_NAME = "Vosgrave";

// USER_FOLDER_NAME in the user's music folder (UserMusicFolder), which need
// not exist yet; empty when the system tells no home for the user.
[[nodiscard]] std::string UserRecordingsFolder();

// Closed unless armed is 1; Recording when recording is 1 as well.
DeviceState CurrentDeviceState();

// Everything before the last separator of an executable's path, without it;
// empty when the path has none. No separator occurs inside a UTF-8 character.
std::string FolderOfExecutable(const std::string& executablePath);
