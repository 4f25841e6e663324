#include "platform/winmm/WinMMWaveInput.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "core/RecorderState.h"
#include "platform/FailureReason.h"
#include "platform/win32/WideText.h"
#include "platform/winmm/MMSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

// The system records into this many buffers of one block each, queued from
// Start: room for 10 s and more of audio while the processing thread is held.
constexpr std::size_t NATIVE_BUFFERS = 64;
// How often the watchdog looks at the position.
constexpr Clock::duration WATCHDOG_TICK = std::chrono::milliseconds(100);
// A tick this much later than asked for means the whole process stood still.
constexpr Clock::duration LATE_TICK = std::chrono::milliseconds(500);

WaveResult ResultOf(MMRESULT result)
{
    switch (result) {
    case MMSYSERR_NOERROR:
        return WAVE_OK;
    case MMSYSERR_BADDEVICEID:
        return WAVE_BAD_DEVICE;
    case MMSYSERR_ALLOCATED:
        return WAVE_DEVICE_IN_USE;
    case MMSYSERR_INVALHANDLE:
        return WAVE_INVALID_HANDLE;
    case MMSYSERR_NODRIVER:
    case MMSYSERR_NOTENABLED:
        return WAVE_NO_DRIVER;
    case MMSYSERR_NOMEM:
        return WAVE_NO_MEMORY;
    case WAVERR_BADFORMAT:
        return WAVE_BAD_FORMAT;
    case WAVERR_STILLPLAYING:
        return WAVE_STILL_QUEUED;
    case WAVERR_UNPREPARED:
        return WAVE_UNPREPARED;
    default:
        return WAVE_ERROR;
    }
}

std::optional<UINT> SystemDeviceId(std::int32_t deviceId)
{
    if (deviceId == WAVE_MAPPER)
        return WINMM_WAVE_MAPPER;
    if (deviceId < 0)
        return std::nullopt;
    return static_cast<UINT>(deviceId);
}

// The system's own text for result.
std::string SystemText(MMRESULT result)
{
    std::array<wchar_t, MAXERRORLENGTH> text {};
    if (waveInGetErrorTextW(result, text.data(), static_cast<UINT>(text.size())) != MMSYSERR_NOERROR)
        return "error " + std::to_string(result);
    return Utf8FromWide({ text.data(), wcsnlen(text.data(), text.size()) });
}

// "input device 1 "Monitor of Null Output"", or "the default input device
// (WAVE MAPPER)", for saying what failed.
std::string DeviceLabel(std::int32_t deviceId)
{
    if (deviceId == WAVE_MAPPER)
        return "the default input device (WAVE MAPPER)";
    std::string label = "input device " + std::to_string(deviceId);
    WAVEINCAPSW capabilities {};
    if (deviceId >= 0 && static_cast<UINT>(deviceId) < waveInGetNumDevs()
        && waveInGetDevCapsW(static_cast<UINT>(deviceId), &capabilities, sizeof capabilities)
            == MMSYSERR_NOERROR)
        label += " \"" + Utf8FromWide({ capabilities.szPname, wcsnlen(capabilities.szPname, MAXPNAMELEN) })
            + "\"";
    return label;
}

// A format that records no bytes has no block length to watch; the system is
// asked about everything else.
bool RecordsBytes(const CaptureFormat& format)
{
    return format.averageBytesPerSecond > 0 && format.blockAlign > 0;
}

WAVEFORMATEX SystemFormat(const CaptureFormat& format)
{
    WAVEFORMATEX system {};
    system.wFormatTag = format.formatTag;
    system.nChannels = format.channels;
    system.nSamplesPerSec = format.samplesPerSecond;
    system.nAvgBytesPerSec = format.averageBytesPerSecond;
    system.nBlockAlign = format.blockAlign;
    system.wBitsPerSample = format.bitsPerSample;
    system.cbSize = format.extraSize;
    return system;
}

// A buffer of the system's own, one block long.
struct NativeBuffer {
    WAVEHDR system {};
    std::array<std::uint8_t, BLOCK_BYTES> data {};
};

// The caller's buffer done, with the block the system recorded (none: empty).
void FillDone(WaveHeader& header, const NativeBuffer* recorded)
{
    std::uint32_t byteCount = 0;
    if (recorded) {
        byteCount = std::min<std::uint32_t>(recorded->system.dwBytesRecorded, header.dwBufferLength);
        std::memcpy(header.lpData, recorded->data.data(), byteCount);
    }
    header.dwBytesRecorded = byteCount;
    header.dwFlags |= WHDR_DONE;
}

}

struct WinMMWaveInput::OpenDevice {
    HWAVEIN wave = nullptr;
    WaveInHandle handle = NO_WAVE_IN;
    WaveNotificationTarget* target = nullptr;
    Clock::duration blockDuration {};
    // The system holds the addresses of these headers while they are queued,
    // and for good after a lost device.
    std::array<NativeBuffer, NATIVE_BUFFERS> native;
    std::deque<NativeBuffer*> withSystem; // added, in the order the system fills them
    std::deque<NativeBuffer*> backlog; // filled, in order, waiting for a caller's buffer
    std::deque<WaveHeader*> callerQueue; // the caller's added buffers, in order
    // The system's reset failed: it keeps its buffers, and the caller's stay
    // prepared as they were.
    bool keptBySystem = false;
    bool outOfRoom = false; // counted as an overrun

    // --- shared with the watchdog thread, under watchMutex ---
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool watchdogQuit = false;
    bool watching = false; // started and not reset
    bool lossPosted = false;
    Clock::time_point quietSince;
    Clock::duration allowance {};
    DWORD lastPosition = 0;
    std::string label; // the device, for saying what failed; set before the watchdog starts
    std::string startFailure; // why the last start failed; empty when it did not
    // Bytes handed to the device since Open or the last reset, modulo 2^32 as
    // the position counts them.
    std::atomic<DWORD> bytesAdded { 0 };
    std::thread watchdog;

    [[nodiscard]] MMRESULT PrepareNative();
    void UnprepareNative();
    [[nodiscard]] MMRESULT AddNative(NativeBuffer& buffer);
    [[nodiscard]] MMRESULT AddIdleNative();
    [[nodiscard]] NativeBuffer* WithSystem(LPARAM systemHeader) const;
    [[nodiscard]] std::optional<WaveNotification> HandOverOldest();
    [[nodiscard]] bool IsQueued(const WaveHeader* header) const;
    [[nodiscard]] MMRESULT ResetAndReturnQueued();

    void Watch();
    void Allow(Clock::time_point now, int blocks); // watchMutex held
    void Arm(std::string failedStart); // why the start failed; empty when it did not
    void Disarm();
    void StopWatchdog();
};

MMRESULT WinMMWaveInput::OpenDevice::PrepareNative()
{
    for (NativeBuffer& buffer : native) {
        buffer.system.lpData = reinterpret_cast<LPSTR>(buffer.data.data());
        buffer.system.dwBufferLength = BLOCK_BYTES;
        const MMRESULT result = waveInPrepareHeader(wave, &buffer.system, sizeof buffer.system);
        if (result != MMSYSERR_NOERROR)
            return result;
    }
    return MMSYSERR_NOERROR;
}

// Refused for the buffers a lost device keeps: they stay the system's.
void WinMMWaveInput::OpenDevice::UnprepareNative()
{
    for (NativeBuffer& buffer : native)
        static_cast<void>(waveInUnprepareHeader(wave, &buffer.system, sizeof buffer.system));
}

MMRESULT WinMMWaveInput::OpenDevice::AddNative(NativeBuffer& buffer)
{
    buffer.system.dwBytesRecorded = 0;
    const MMRESULT result = waveInAddBuffer(wave, &buffer.system, sizeof buffer.system);
    if (result == MMSYSERR_NOERROR) {
        withSystem.push_back(&buffer);
        bytesAdded += BLOCK_BYTES;
    }
    return result;
}

// Every buffer neither with the system nor in the backlog goes to the system.
MMRESULT WinMMWaveInput::OpenDevice::AddIdleNative()
{
    for (NativeBuffer& buffer : native) {
        const auto busy = [&buffer](const std::deque<NativeBuffer*>& list) {
            return std::find(list.begin(), list.end(), &buffer) != list.end();
        };
        if (busy(withSystem) || busy(backlog))
            continue;
        const MMRESULT result = AddNative(buffer);
        if (result != MMSYSERR_NOERROR)
            return result;
    }
    return MMSYSERR_NOERROR;
}

NativeBuffer* WinMMWaveInput::OpenDevice::WithSystem(LPARAM systemHeader) const
{
    const auto found
        = std::find_if(withSystem.begin(), withSystem.end(), [systemHeader](const NativeBuffer* buffer) {
              return reinterpret_cast<LPARAM>(&buffer->system) == systemHeader;
          });
    return found == withSystem.end() ? nullptr : *found;
}

// The oldest recorded block into the oldest of the caller's buffers, the
// system's buffer straight back to the system; the caller's buffer is done.
std::optional<WaveNotification> WinMMWaveInput::OpenDevice::HandOverOldest()
{
    if (backlog.empty() || callerQueue.empty())
        return std::nullopt;
    NativeBuffer& buffer = *backlog.front();
    backlog.pop_front();
    WaveHeader& header = *callerQueue.front();
    callerQueue.pop_front();
    FillDone(header, &buffer);
    // Refused only by a device that is gone, which the watchdog reports.
    static_cast<void>(AddNative(buffer));
    return WaveNotification { WaveNotification::Kind::BufferDone, handle, &header };
}

bool WinMMWaveInput::OpenDevice::IsQueued(const WaveHeader* header) const
{
    return std::find(callerQueue.begin(), callerQueue.end(), header) != callerQueue.end();
}

// The caller's queued buffers come back in order with the blocks recorded so
// far; the rest of what the system recorded is dropped with its buffers.
MMRESULT WinMMWaveInput::OpenDevice::ResetAndReturnQueued()
{
    const MMRESULT result = waveInReset(wave);
    bytesAdded = 0;
    for (NativeBuffer* buffer : withSystem) {
        if (buffer->system.dwFlags & WINMM_HEADER_DONE)
            backlog.push_back(buffer);
        else
            keptBySystem = true;
    }
    withSystem.clear();
    while (!callerQueue.empty()) {
        WaveHeader* header = callerQueue.front();
        callerQueue.pop_front();
        FillDone(*header, backlog.empty() ? nullptr : backlog.front());
        if (!backlog.empty())
            backlog.pop_front();
        target->PostBufferDone(handle, header);
    }
    backlog.clear();
    return result;
}

// The watchdog thread. The position (waveInGetPosition, in bytes) is what shows
// arrival: under wine it moves every 10 ms period as the system records into
// the queued buffers, whether or not the processing thread has taken the full
// ones back yet, stands still at the bytes added while no buffer is left to fill,
// and stands still for good once the audio server is gone (waveInGetPosition
// still answers at once then). Counting the returned buffers instead would take
// a busy processing thread for a lost device.
void WinMMWaveInput::OpenDevice::Watch()
{
    std::unique_lock lock(watchMutex);
    Clock::time_point lastTick = Clock::now();
    while (!watchdogQuit) {
        watchWake.wait_for(lock, WATCHDOG_TICK);
        const Clock::time_point now = Clock::now();
        const bool stoodStill = now - lastTick > LATE_TICK;
        lastTick = now;
        if (watchdogQuit || !watching || lossPosted)
            continue;
        MMTIME time {};
        time.wType = TIME_BYTES;
        const bool answered
            = waveInGetPosition(wave, &time, sizeof time) == MMSYSERR_NOERROR && time.wType == TIME_BYTES;
        const DWORD position = answered ? time.u.cb : lastPosition;
        const bool moved = position != lastPosition;
        // A position that cannot be read counts as standing still with room to record.
        const bool roomToRecord = !answered || position != bytesAdded.load();
        lastPosition = position;
        if (stoodStill)
            Allow(now, FIRST_BLOCKS);
        else if (moved || !roomToRecord)
            Allow(now, STALL_BLOCKS);
        else if (now - quietSince > allowance) {
            lossPosted = true;
            char quietSeconds[32];
            std::snprintf(
                quietSeconds, sizeof quietSeconds, "%.1f", std::chrono::duration<double>(allowance).count());
            NoteFailureReason(!startFailure.empty()
                    ? "cannot start " + label + ": " + startFailure
                    : label + " stopped: no audio came for " + quietSeconds + " s");
            target->PostDeviceLost(handle);
        }
    }
}

void WinMMWaveInput::OpenDevice::Allow(Clock::time_point now, int blocks)
{
    quietSince = now;
    allowance = blocks * blockDuration;
}

void WinMMWaveInput::OpenDevice::Arm(std::string failedStart)
{
    std::lock_guard lock(watchMutex);
    startFailure = std::move(failedStart);
    watching = true;
    lossPosted = false;
    lastPosition = 0;
    Allow(Clock::now(), FIRST_BLOCKS);
}

void WinMMWaveInput::OpenDevice::Disarm()
{
    // Once this returns the watchdog is not inside waveInGetPosition, and will not
    // call it again until the next Arm.
    std::lock_guard lock(watchMutex);
    watching = false;
}

void WinMMWaveInput::OpenDevice::StopWatchdog()
{
    {
        std::lock_guard lock(watchMutex);
        watchdogQuit = true;
        watching = false;
    }
    watchWake.notify_one();
    watchdog.join();
}

WinMMWaveInput::WinMMWaveInput(HWND notifiedWindow)
    : window(notifiedWindow)
{
}

WinMMWaveInput::~WinMMWaveInput()
{
    if (open)
        Close(open->handle);
}

WinMMWaveInput::OpenDevice* WinMMWaveInput::DeviceOf(WaveInHandle device) const
{
    return open && device == open->handle ? open.get() : nullptr;
}

std::uint32_t WinMMWaveInput::GetDeviceCount()
{
    return waveInGetNumDevs();
}

WaveResult WinMMWaveInput::GetDeviceName(std::uint32_t deviceIndex, std::string& name)
{
    // The system would answer the mapper's name for its own number, which is no device index.
    if (deviceIndex >= waveInGetNumDevs())
        return WAVE_BAD_DEVICE;
    WAVEINCAPSW capabilities {};
    const MMRESULT result = waveInGetDevCapsW(deviceIndex, &capabilities, sizeof capabilities);
    if (result == MMSYSERR_NOERROR)
        name = Utf8FromWide({ capabilities.szPname, wcsnlen(capabilities.szPname, MAXPNAMELEN) });
    return ResultOf(result);
}

WaveResult WinMMWaveInput::QueryFormat(std::int32_t deviceId, const CaptureFormat& format)
{
    const std::optional<UINT> systemId = SystemDeviceId(deviceId);
    if (!systemId) {
        NoteFailureReason("cannot open " + DeviceLabel(deviceId) + ": the system has no such device");
        return WAVE_BAD_DEVICE;
    }
    if (!RecordsBytes(format)) {
        NoteFailureReason(DeviceLabel(deviceId) + " cannot record a format of no bytes");
        return WAVE_BAD_FORMAT;
    }
    WAVEFORMATEX systemFormat = SystemFormat(format);
    const MMRESULT result = waveInOpen(nullptr, *systemId, &systemFormat, 0, 0, WAVE_FORMAT_QUERY);
    if (result != MMSYSERR_NOERROR)
        NoteFailureReason("cannot open " + DeviceLabel(deviceId) + " for "
            + std::to_string(format.bitsPerSample) + "-bit audio at "
            + std::to_string(format.samplesPerSecond) + " Hz: " + SystemText(result));
    return ResultOf(result);
}

WaveResult WinMMWaveInput::Open(
    WaveInHandle* device, std::int32_t deviceId, const CaptureFormat& format, WaveNotificationTarget* target)
{
    if (!device || !target)
        return WAVE_ERROR;
    if (open)
        return WAVE_DEVICE_IN_USE;
    const std::optional<UINT> systemId = SystemDeviceId(deviceId);
    // Refused before the system is asked, with the query's answer and reason.
    if (!systemId || !RecordsBytes(format))
        return QueryFormat(deviceId, format);

    std::unique_ptr<OpenDevice> opened(new (std::nothrow) OpenDevice);
    if (!opened)
        return WAVE_NO_MEMORY;
    opened->label = DeviceLabel(deviceId);
    WAVEFORMATEX systemFormat = SystemFormat(format);
    const MMRESULT result = waveInOpen(
        &opened->wave, *systemId, &systemFormat, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW);
    if (result != MMSYSERR_NOERROR) {
        NoteFailureReason("cannot open " + opened->label + ": " + SystemText(result));
        return ResultOf(result);
    }
    const MMRESULT prepared = opened->PrepareNative();
    if (prepared != MMSYSERR_NOERROR) {
        NoteFailureReason("cannot open " + opened->label + ": " + SystemText(prepared));
        opened->UnprepareNative();
        waveInClose(opened->wave);
        return ResultOf(prepared);
    }
    opened->handle = ++lastHandle;
    opened->target = target;
    overruns = 0;
    opened->blockDuration = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(BLOCK_BYTES) / format.averageBytesPerSecond));
    try {
        opened->watchdog = std::thread([device = opened.get()] { device->Watch(); });
    } catch (const std::system_error&) {
        opened->UnprepareNative();
        waveInClose(opened->wave);
        return WAVE_NO_MEMORY;
    }
    open = std::move(opened);
    *device = open->handle;
    return WAVE_OK;
}

WaveResult WinMMWaveInput::PrepareHeader(WaveInHandle device, WaveHeader* header)
{
    OpenDevice* opened = DeviceOf(device);
    if (!opened)
        return WAVE_INVALID_HANDLE;
    if (!header || !header->lpData || header->dwBufferLength == 0)
        return WAVE_ERROR;
    if (opened->IsQueued(header))
        return WAVE_STILL_QUEUED;
    header->dwFlags |= WHDR_PREPARED;
    return WAVE_OK;
}

WaveResult WinMMWaveInput::UnprepareHeader(WaveInHandle device, WaveHeader* header)
{
    OpenDevice* opened = DeviceOf(device);
    if (!opened)
        return WAVE_INVALID_HANDLE;
    if (!header)
        return WAVE_ERROR;
    if (opened->IsQueued(header) || opened->keptBySystem)
        return WAVE_STILL_QUEUED;
    header->dwFlags &= ~WHDR_PREPARED;
    return WAVE_OK;
}

WaveResult WinMMWaveInput::AddBuffer(WaveInHandle device, WaveHeader* header)
{
    OpenDevice* opened = DeviceOf(device);
    if (!opened)
        return WAVE_INVALID_HANDLE;
    if (!header || !header->lpData || header->dwBufferLength == 0)
        return WAVE_ERROR;
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVE_UNPREPARED;
    if (opened->IsQueued(header))
        return WAVE_STILL_QUEUED;
    header->dwFlags &= ~WHDR_DONE;
    opened->callerQueue.push_back(header);
    // A recorded block waits for it: handed over when this message comes
    // round, behind every notification already on its way, so the caller's
    // buffers come back in the order of their blocks.
    if (!opened->backlog.empty())
        PostMessageW(window, WINMM_DATA_MESSAGE, reinterpret_cast<WPARAM>(opened->wave), 0);
    return WAVE_OK;
}

WaveResult WinMMWaveInput::Start(WaveInHandle device)
{
    OpenDevice* opened = DeviceOf(device);
    if (!opened)
        return WAVE_INVALID_HANDLE;
    MMRESULT result = opened->AddIdleNative();
    if (result == MMSYSERR_NOERROR)
        result = waveInStart(opened->wave);
    // Watched even when the start failed: capture does not look at this answer,
    // and a device that never records is reported lost, with this reason.
    opened->Arm(result == MMSYSERR_NOERROR ? std::string() : SystemText(result));
    return ResultOf(result);
}

WaveResult WinMMWaveInput::Reset(WaveInHandle device)
{
    OpenDevice* opened = DeviceOf(device);
    if (!opened)
        return WAVE_INVALID_HANDLE;
    opened->Disarm();
    return ResultOf(opened->ResetAndReturnQueued());
}

WaveResult WinMMWaveInput::Close(WaveInHandle device)
{
    OpenDevice* opened = DeviceOf(device);
    if (!opened)
        return WAVE_INVALID_HANDLE;
    opened->StopWatchdog();
    static_cast<void>(opened->ResetAndReturnQueued());
    opened->UnprepareNative();
    const MMRESULT result = waveInClose(opened->wave);
    if (result != MMSYSERR_NOERROR) {
        NoteFailureReason("cannot close " + opened->label + ": " + SystemText(result));
        // The system still has the device and may still write into its buffers:
        // they are left to it for the rest of the process.
        static_cast<void>(open.release());
    }
    open.reset();
    return ResultOf(result);
}

std::optional<WaveNotification> WinMMWaveInput::DataNotification(WPARAM wParam, LPARAM lParam)
{
    if (!open || reinterpret_cast<HWAVEIN>(wParam) != open->wave)
        return std::nullopt;
    // No header: AddBuffer's own message, for a block already recorded.
    if (lParam != 0) {
        NativeBuffer* buffer = open->WithSystem(lParam);
        if (!buffer || !(buffer->system.dwFlags & WINMM_HEADER_DONE))
            return std::nullopt;
        // The system fills its buffers in the order they were added.
        open->withSystem.erase(std::find(open->withSystem.begin(), open->withSystem.end(), buffer));
        open->backlog.push_back(buffer);
        // Every buffer of the system's is full: what it records now is lost,
        // counted once until it has room again.
        const bool noRoom = std::all_of(open->withSystem.begin(), open->withSystem.end(),
            [](const NativeBuffer* queued) { return queued->system.dwFlags & WINMM_HEADER_DONE; });
        if (noRoom && !open->outOfRoom)
            ++overruns;
        open->outOfRoom = noRoom;
    }
    return open->HandOverOldest();
}

std::uint64_t WinMMWaveInput::OverrunCount() const
{
    return overruns;
}
