// platform/winmm/WinMMWaveInput.h - the wave-input layer on the system's WinMM wave input.
//
// Devices are the system's wave-input devices in its own order (waveInGetNumDevs),
// each under its product name (waveInGetDevCapsW, given as UTF-8); WAVE_MAPPER
// is the system's mapper. The system's result codes come through as the layer's
// codes of the same meaning.
//
// Every device it opens notifies one window (CALLBACK_WINDOW): the system posts
// MM_WIM_DATA to it for each buffer it returns, so whatever message loop runs on
// that window's thread (the processing thread) delivers blocks. The window
// procedure turns the message into the layer's notification with DataNotification
// (through WaveNotificationOf, WindowNotifications.h) before handing it on.
//
// The system records into NATIVE_BUFFERS buffers of the backend's own, one block
// each, all queued from Start: over 10 s of audio, so a processing thread held
// that long loses nothing. A block the system returns goes into the oldest of
// the caller's queued buffers; with none queued it waits in order in a backlog,
// and a buffer AddBuffer hands back takes the oldest waiting block when AddBuffer's
// own MM_WIM_DATA (no header) comes round, behind the notifications already
// posted, so the caller's buffers come back in the order of their blocks. The
// system's buffer goes back to the system only once its block is copied out.
// When the system has none left to fill, the audio it cannot record is lost:
// each such stretch counts once in OverrunCount, seen as a returned buffer
// finds every other one of the system's full. After a lost device the
// system may keep its buffers for good, so they are never the caller's, and
// never freed once the handle is gone.
//
// One device is open at a time. Reset returns every buffer still queued, marked
// done with the blocks recorded so far, in order, notified through the target
// given to Open; any buffer the system kept (its reset failed, as after a lost
// device) leaves the caller's empty, and the caller's buffers then stay
// prepared as after a refused unprepare. Close resets first.
//
// A lost device (the audio server or the device went away) makes no error: the
// buffers simply stop coming. A watchdog thread per open device looks at the
// device's recording position and reports the loss once, through the target
// given to Open, when the position has not moved for STALL_BLOCKS block lengths
// while a buffer was there to record into (FIRST_BLOCKS after Start). A buffer
// the processing thread has not yet taken back is not missed: with no room the
// position stands still and the device is not waited for. When the watchdog's
// own ticks come late, the whole process stood still (a debugger, a suspended
// machine); the stream then gets FIRST_BLOCKS again to catch up.
//
// Every WaveInput call and DataNotification run on the processing thread; the
// watchdog only reads the position and posts the loss.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/NotificationQueue.h"
#include "platform/WaveInput.h"

class WinMMWaveInput final : public WaveInput {
public:
    // A started device whose position stands still this many block lengths with a
    // buffer to fill is lost; after Start, and after the process stood still, the
    // allowance is FIRST_BLOCKS, as the audio server may take a while to begin.
    static constexpr int STALL_BLOCKS = 5;
    static constexpr int FIRST_BLOCKS = 15;

    explicit WinMMWaveInput(HWND notifiedWindow);
    ~WinMMWaveInput() override;
    WinMMWaveInput(const WinMMWaveInput&) = delete;
    WinMMWaveInput& operator=(const WinMMWaveInput&) = delete;

    std::uint32_t GetDeviceCount() override;
    WaveResult GetDeviceName(std::uint32_t deviceIndex, std::string& name) override;
    WaveResult QueryFormat(std::int32_t deviceId, const CaptureFormat& format) override;
    WaveResult Open(WaveInHandle* device, std::int32_t deviceId, const CaptureFormat& format,
        WaveNotificationTarget* target) override;
    WaveResult PrepareHeader(WaveInHandle device, WaveHeader* header) override;
    WaveResult UnprepareHeader(WaveInHandle device, WaveHeader* header) override;
    WaveResult AddBuffer(WaveInHandle device, WaveHeader* header) override;
    WaveResult Start(WaveInHandle device) override;
    WaveResult Reset(WaveInHandle device) override;
    WaveResult Close(WaveInHandle device) override;
    [[nodiscard]] std::uint64_t OverrunCount() const override;

    // An MM_WIM_DATA's parameters (the HWAVEIN and the system's WAVEHDR*) as the
    // layer's notification: the open device's handle and the caller's header,
    // with the recorded bytes, dwBytesRecorded and the done and prepared flags
    // brought over. None for a message of a device closed since, of a buffer
    // that has gone back to the device since, or of a block that finds no
    // buffer of the caller's; lParam is never dereferenced.
    [[nodiscard]] std::optional<WaveNotification> DataNotification(WPARAM wParam, LPARAM lParam);

private:
    struct OpenDevice;
    HWND window;
    std::unique_ptr<OpenDevice> open;
    WaveInHandle lastHandle = NO_WAVE_IN;
    std::uint64_t overruns = 0;

    [[nodiscard]] OpenDevice* DeviceOf(WaveInHandle device) const;
};
