#include "platform/winmm/WinMMWaveInput.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/RecorderState.h"
#include "platform/win32/WideText.h"
#include "platform/winmm/MMSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

// More headers than capture ever prepares on one device.
constexpr std::size_t BUFFER_SLOTS = 16;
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

std::uint32_t LayerFlagsOf(DWORD systemFlags)
{
    std::uint32_t flags = 0;
    if (systemFlags & WINMM_HEADER_DONE)
        flags |= WHDR_DONE;
    if (systemFlags & WINMM_HEADER_PREPARED)
        flags |= WHDR_PREPARED;
    return flags;
}

// A caller's header and the system's header and buffer that stand for it.
struct Buffer {
    WaveHeader* header = nullptr; // none: the slot is free
    WAVEHDR system {};
    std::vector<std::uint8_t> data;
    bool withDevice = false; // added, and not yet given back to the caller
    std::uint64_t addOrder = 0;
};

}

struct WinMMWaveInput::OpenDevice {
    HWAVEIN wave = nullptr;
    WaveInHandle handle = NO_WAVE_IN;
    WaveNotificationTarget* target = nullptr;
    Clock::duration blockDuration {};
    // The system holds the addresses of these headers while they are queued.
    std::array<Buffer, BUFFER_SLOTS> buffers;
    std::uint64_t addCount = 0;

    // --- shared with the watchdog thread, under watchMutex ---
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool watchdogQuit = false;
    bool watching = false; // started and not reset
    bool lossPosted = false;
    Clock::time_point quietSince;
    Clock::duration allowance {};
    DWORD lastPosition = 0;
    // Bytes handed to the device since Open or the last reset, modulo 2^32 as
    // the position counts them.
    std::atomic<DWORD> bytesAdded { 0 };
    std::thread watchdog;

    [[nodiscard]] Buffer* BufferOf(const WaveHeader* header);
    [[nodiscard]] Buffer* NewBuffer(WaveHeader* header);
    [[nodiscard]] Buffer* BufferOfSystemHeader(LPARAM systemHeader);
    static void BringOver(Buffer& buffer);
    [[nodiscard]] MMRESULT ResetAndReturnQueued();

    void Watch();
    void Allow(Clock::time_point now, int blocks); // watchMutex held
    void Arm();
    void Disarm();
    void StopWatchdog();
};

Buffer* WinMMWaveInput::OpenDevice::BufferOf(const WaveHeader* header)
{
    const auto found = std::find_if(
        buffers.begin(), buffers.end(), [header](const Buffer& buffer) { return buffer.header == header; });
    return found == buffers.end() ? nullptr : &*found;
}

Buffer* WinMMWaveInput::OpenDevice::NewBuffer(WaveHeader* header)
{
    Buffer* free = BufferOf(nullptr);
    if (free)
        free->header = header;
    return free;
}

Buffer* WinMMWaveInput::OpenDevice::BufferOfSystemHeader(LPARAM systemHeader)
{
    const auto found = std::find_if(buffers.begin(), buffers.end(), [systemHeader](const Buffer& buffer) {
        return buffer.header && reinterpret_cast<LPARAM>(&buffer.system) == systemHeader;
    });
    return found == buffers.end() ? nullptr : &*found;
}

void WinMMWaveInput::OpenDevice::BringOver(Buffer& buffer)
{
    WaveHeader& header = *buffer.header;
    const std::uint32_t byteCount
        = std::min<std::uint32_t>(buffer.system.dwBytesRecorded, header.dwBufferLength);
    std::memcpy(header.lpData, buffer.data.data(), byteCount);
    header.dwBytesRecorded = byteCount;
    header.dwFlags = (header.dwFlags & ~(WHDR_DONE | WHDR_PREPARED)) | LayerFlagsOf(buffer.system.dwFlags);
    buffer.withDevice = false;
}

MMRESULT WinMMWaveInput::OpenDevice::ResetAndReturnQueued()
{
    const MMRESULT result = waveInReset(wave);
    bytesAdded = 0;
    std::array<Buffer*, BUFFER_SLOTS> queued {};
    std::size_t queuedCount = 0;
    for (Buffer& buffer : buffers) {
        if (buffer.header && buffer.withDevice)
            queued[queuedCount++] = &buffer;
    }
    std::sort(queued.begin(), queued.begin() + queuedCount,
        [](const Buffer* left, const Buffer* right) { return left->addOrder < right->addOrder; });
    for (std::size_t i = 0; i < queuedCount; ++i) {
        Buffer& buffer = *queued[i];
        if (buffer.system.dwFlags & WINMM_HEADER_DONE) {
            // The system's own MM_WIM_DATA for it follows.
            BringOver(buffer);
        } else {
            // Kept by the system (its reset failed): the caller has it back empty,
            // and no message of the system will say so.
            buffer.header->dwBytesRecorded = 0;
            buffer.header->dwFlags |= WHDR_DONE;
            buffer.withDevice = false;
            target->PostBufferDone(handle, buffer.header);
        }
    }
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
            target->PostDeviceLost(handle);
        }
    }
}

void WinMMWaveInput::OpenDevice::Allow(Clock::time_point now, int blocks)
{
    quietSince = now;
    allowance = blocks * blockDuration;
}

void WinMMWaveInput::OpenDevice::Arm()
{
    std::lock_guard lock(watchMutex);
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
    if (!systemId)
        return WAVE_BAD_DEVICE;
    if (!RecordsBytes(format))
        return WAVE_BAD_FORMAT;
    WAVEFORMATEX systemFormat = SystemFormat(format);
    return ResultOf(waveInOpen(nullptr, *systemId, &systemFormat, 0, 0, WAVE_FORMAT_QUERY));
}

WaveResult WinMMWaveInput::Open(
    WaveInHandle* device, std::int32_t deviceId, const CaptureFormat& format, WaveNotificationTarget* target)
{
    if (!device || !target)
        return WAVE_ERROR;
    if (open)
        return WAVE_DEVICE_IN_USE;
    const std::optional<UINT> systemId = SystemDeviceId(deviceId);
    if (!systemId)
        return WAVE_BAD_DEVICE;
    if (!RecordsBytes(format))
        return WAVE_BAD_FORMAT;

    std::unique_ptr<OpenDevice> opened(new (std::nothrow) OpenDevice);
    if (!opened)
        return WAVE_NO_MEMORY;
    WAVEFORMATEX systemFormat = SystemFormat(format);
    const MMRESULT result = waveInOpen(
        &opened->wave, *systemId, &systemFormat, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW);
    if (result != MMSYSERR_NOERROR)
        return ResultOf(result);
    opened->handle = ++lastHandle;
    opened->target = target;
    opened->blockDuration = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(BLOCK_BYTES) / format.averageBytesPerSecond));
    try {
        opened->watchdog = std::thread([device = opened.get()] { device->Watch(); });
    } catch (const std::system_error&) {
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
    Buffer* buffer = opened->BufferOf(header);
    if (!buffer)
        buffer = opened->NewBuffer(header);
    if (!buffer)
        return WAVE_NO_MEMORY;
    if (buffer->system.dwFlags & WINMM_HEADER_IN_QUEUE)
        return WAVE_STILL_QUEUED;
    if (!(buffer->system.dwFlags & WINMM_HEADER_PREPARED)) {
        try {
            buffer->data.resize(header->dwBufferLength);
        } catch (const std::bad_alloc&) {
            return WAVE_NO_MEMORY;
        }
        buffer->system = {};
        buffer->system.lpData = reinterpret_cast<LPSTR>(buffer->data.data());
        buffer->system.dwBufferLength = header->dwBufferLength;
    }
    const MMRESULT result = waveInPrepareHeader(opened->wave, &buffer->system, sizeof buffer->system);
    if (result == MMSYSERR_NOERROR)
        header->dwFlags |= WHDR_PREPARED;
    return ResultOf(result);
}

WaveResult WinMMWaveInput::UnprepareHeader(WaveInHandle device, WaveHeader* header)
{
    OpenDevice* opened = DeviceOf(device);
    if (!opened)
        return WAVE_INVALID_HANDLE;
    if (!header)
        return WAVE_ERROR;
    Buffer* buffer = opened->BufferOf(header);
    if (!buffer) {
        // Never prepared on this device: there is nothing of the system's to undo.
        header->dwFlags &= ~WHDR_PREPARED;
        return WAVE_OK;
    }
    const MMRESULT result = waveInUnprepareHeader(opened->wave, &buffer->system, sizeof buffer->system);
    if (result == MMSYSERR_NOERROR)
        header->dwFlags &= ~WHDR_PREPARED;
    return ResultOf(result);
}

WaveResult WinMMWaveInput::AddBuffer(WaveInHandle device, WaveHeader* header)
{
    OpenDevice* opened = DeviceOf(device);
    if (!opened)
        return WAVE_INVALID_HANDLE;
    if (!header || !header->lpData || header->dwBufferLength == 0)
        return WAVE_ERROR;
    Buffer* buffer = opened->BufferOf(header);
    if (!buffer || !(buffer->system.dwFlags & WINMM_HEADER_PREPARED))
        return WAVE_UNPREPARED;
    const MMRESULT result = waveInAddBuffer(opened->wave, &buffer->system, sizeof buffer->system);
    if (result == MMSYSERR_NOERROR) {
        header->dwFlags &= ~WHDR_DONE;
        buffer->withDevice = true;
        buffer->addOrder = ++opened->addCount;
        opened->bytesAdded += buffer->system.dwBufferLength;
    }
    return ResultOf(result);
}

WaveResult WinMMWaveInput::Start(WaveInHandle device)
{
    OpenDevice* opened = DeviceOf(device);
    if (!opened)
        return WAVE_INVALID_HANDLE;
    const MMRESULT result = waveInStart(opened->wave);
    // Watched even when the start failed: capture does not look at this answer,
    // and a device that never records is reported lost.
    opened->Arm();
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
    for (Buffer& buffer : opened->buffers) {
        if (buffer.system.dwFlags & WINMM_HEADER_PREPARED)
            static_cast<void>(waveInUnprepareHeader(opened->wave, &buffer.system, sizeof buffer.system));
    }
    const MMRESULT result = waveInClose(opened->wave);
    if (result != MMSYSERR_NOERROR) {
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
    Buffer* buffer = open->BufferOfSystemHeader(lParam);
    if (!buffer || !(buffer->system.dwFlags & WINMM_HEADER_DONE))
        return std::nullopt;
    if (buffer->withDevice)
        OpenDevice::BringOver(*buffer);
    return WaveNotification { WaveNotification::Kind::BufferDone, open->handle, buffer->header };
}
