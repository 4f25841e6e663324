/*
 * Plays a capture device from a script: no audio is produced here, and buffers complete only when
 * the caller supplies bytes through FillNext or resets the device. A normal run goes Open,
 * PrepareHeader, AddBuffer, Start, then FillNext for the oldest queued buffer, and at the end
 * Reset before Close. The device calls from QueryFormat to Close first ask FailureDue whether a
 * failure armed by FailCall applies, and record their outcome with Log. One device can be open at
 * a time, and its handle, queue and flags are shared under one mutex. Notifications are posted
 * after that mutex is released.
 */
#include "platform/scripted/ScriptedWaveInput.h"

#include <algorithm>
#include <cstring>

ScriptedWaveInput::ScriptedWaveInput(std::vector<ScriptedDevice> devices)
    : devices(std::move(devices))
{
}

std::uint32_t ScriptedWaveInput::GetDeviceCount()
{
    std::lock_guard lock(mutex);
    return static_cast<std::uint32_t>(devices.size());
}

WaveResult ScriptedWaveInput::GetDeviceName(std::uint32_t deviceIndex, std::string& name)
{
    std::lock_guard lock(mutex);
    if (deviceIndex >= devices.size())
        return WAVE_BAD_DEVICE;
    name = devices[deviceIndex].name;
    return WAVE_OK;
}

// Turns a requested id into an index into devices, or -1 with the reason in result. WAVE_MAPPER
// takes the first device that accepts the format: with a refusing device at 0 and an accepting one
// at 1 it gives 1. The caller must hold the mutex.
std::int32_t ScriptedWaveInput::ResolveDevice(std::int32_t deviceId, WaveResult& result) const
{
    if (deviceId == WAVE_MAPPER) {
        const auto accepting = std::find_if(devices.begin(), devices.end(),
            [](const ScriptedDevice& device) { return device.acceptsFormat; });
        if (accepting != devices.end()) {
            result = WAVE_OK;
            return static_cast<std::int32_t>(accepting - devices.begin());
        }
        // With no devices there is nothing to map to; with some, all of them refused the format.
        result = devices.empty() ? WAVE_BAD_DEVICE : WAVE_BAD_FORMAT;
        return -1;
    }
    if (deviceId < 0 || static_cast<std::size_t>(deviceId) >= devices.size()) {
        result = WAVE_BAD_DEVICE;
        return -1;
    }
    result = devices[static_cast<std::size_t>(deviceId)].acceptsFormat ? WAVE_OK : WAVE_BAD_FORMAT;
    return result == WAVE_OK ? deviceId : -1;
}

// The format itself is not examined: the answer comes from the device's acceptsFormat. An armed
// failure takes the place of the lookup.
WaveResult ScriptedWaveInput::QueryFormat(std::int32_t deviceId, const CaptureFormat&)
{
    std::lock_guard lock(mutex);
    WaveResult result = WAVE_OK;
    if (!FailureDue(ScriptedOperation::QueryFormat, result))
        ResolveDevice(deviceId, result);
    return Log(ScriptedOperation::QueryFormat, nullptr, result);
}

WaveResult ScriptedWaveInput::Open(WaveInHandle* device, std::int32_t deviceId, const CaptureFormat& format,
    WaveNotificationTarget* notificationTarget)
{
    std::lock_guard lock(mutex);
    WaveResult result = WAVE_OK;
    if (FailureDue(ScriptedOperation::Open, result))
        return Log(ScriptedOperation::Open, nullptr, result);
    if (openHandle != NO_WAVE_IN)
        return Log(ScriptedOperation::Open, nullptr, WAVE_DEVICE_IN_USE);
    // Only the sign matters here; the resolved index is not kept.
    if (ResolveDevice(deviceId, result) < 0)
        return Log(ScriptedOperation::Open, nullptr, result);
    // Handles count up and are not reused, so one kept from an earlier Open fails the handle
    // checks after a reopen.
    openHandle = ++lastHandle;
    // The id as requested: after opening through the mapper this stays WAVE_MAPPER, not the index
    // it resolved to.
    openedDeviceId = deviceId;
    openedFormat = format;
    target = notificationTarget;
    running = false;
    lost = false;
    *device = openHandle;
    return Log(ScriptedOperation::Open, nullptr, WAVE_OK);
}

WaveResult ScriptedWaveInput::PrepareHeader(WaveInHandle device, WaveHeader* header)
{
    std::lock_guard lock(mutex);
    WaveResult result = WAVE_OK;
    if (FailureDue(ScriptedOperation::PrepareHeader, result))
        return Log(ScriptedOperation::PrepareHeader, header, result);
    if (device == NO_WAVE_IN || device != openHandle)
        return Log(ScriptedOperation::PrepareHeader, header, WAVE_INVALID_HANDLE);
    header->dwFlags |= WHDR_PREPARED;
    return Log(ScriptedOperation::PrepareHeader, header, WAVE_OK);
}

WaveResult ScriptedWaveInput::UnprepareHeader(WaveInHandle device, WaveHeader* header)
{
    std::lock_guard lock(mutex);
    WaveResult result = WAVE_OK;
    if (FailureDue(ScriptedOperation::UnprepareHeader, result))
        return Log(ScriptedOperation::UnprepareHeader, header, result);
    if (device == NO_WAVE_IN || device != openHandle)
        return Log(ScriptedOperation::UnprepareHeader, header, WAVE_INVALID_HANDLE);
    // A queued header is still to be written by FillNext or Reset, so it must keep its preparation
    // until it has come back.
    if (IsQueued(header))
        return Log(ScriptedOperation::UnprepareHeader, header, WAVE_STILL_QUEUED);
    header->dwFlags &= ~WHDR_PREPARED;
    return Log(ScriptedOperation::UnprepareHeader, header, WAVE_OK);
}

WaveResult ScriptedWaveInput::AddBuffer(WaveInHandle device, WaveHeader* header)
{
    std::lock_guard lock(mutex);
    WaveResult result = WAVE_OK;
    if (FailureDue(ScriptedOperation::AddBuffer, result))
        return Log(ScriptedOperation::AddBuffer, header, result);
    if (device == NO_WAVE_IN || device != openHandle)
        return Log(ScriptedOperation::AddBuffer, header, WAVE_INVALID_HANDLE);
    if (!(header->dwFlags & WHDR_PREPARED))
        return Log(ScriptedOperation::AddBuffer, header, WAVE_UNPREPARED);
    if (IsQueued(header))
        return Log(ScriptedOperation::AddBuffer, header, WAVE_STILL_QUEUED);
    // Clears the mark of the previous round, so that WHDR_DONE on a queued buffer can only come
    // from its next completion.
    header->dwFlags &= ~WHDR_DONE;
    queue.push_back(header);
    return Log(ScriptedOperation::AddBuffer, header, WAVE_OK);
}

WaveResult ScriptedWaveInput::Start(WaveInHandle device)
{
    std::lock_guard lock(mutex);
    WaveResult result = WAVE_OK;
    if (FailureDue(ScriptedOperation::Start, result))
        return Log(ScriptedOperation::Start, nullptr, result);
    if (device == NO_WAVE_IN || device != openHandle)
        return Log(ScriptedOperation::Start, nullptr, WAVE_INVALID_HANDLE);
    running = true;
    return Log(ScriptedOperation::Start, nullptr, WAVE_OK);
}

// Stops the device and returns every queued buffer empty, in the order added, leaving the device
// open. An armed failure leaves both the queue and the running state untouched.
WaveResult ScriptedWaveInput::Reset(WaveInHandle device)
{
    std::vector<WaveHeader*> returned;
    WaveNotificationTarget* notified = nullptr;
    {
        std::lock_guard lock(mutex);
        WaveResult result = WAVE_OK;
        if (FailureDue(ScriptedOperation::Reset, result))
            return Log(ScriptedOperation::Reset, nullptr, result);
        if (device == NO_WAVE_IN || device != openHandle)
            return Log(ScriptedOperation::Reset, nullptr, WAVE_INVALID_HANDLE);
        running = false;
        // Copied and emptied under the lock, so a buffer added again during the notifications
        // below joins a fresh queue and is not returned twice.
        returned.assign(queue.begin(), queue.end());
        queue.clear();
        for (WaveHeader* header : returned) {
            header->dwBytesRecorded = 0;
            header->dwFlags |= WHDR_DONE;
        }
        notified = target;
        // Logged before posting, so that calls a target makes in response appear after the Reset
        // in the log.
        Log(ScriptedOperation::Reset, nullptr, WAVE_OK);
    }
    // Outside the lock: a target may hand the buffer straight back.
    if (notified) {
        for (WaveHeader* header : returned)
            notified->PostBufferDone(device, header);
    }
    return WAVE_OK;
}

// For the open handle this closes the device whatever it returns, even with an armed failure or
// WAVE_STILL_QUEUED. Buffers still queued are forgotten without WHDR_DONE or a notification, so
// Reset has to come first to get them back. A wrong handle closes nothing.
WaveResult ScriptedWaveInput::Close(WaveInHandle device)
{
    std::lock_guard lock(mutex);
    WaveResult result = WAVE_OK;
    const bool failureDue = FailureDue(ScriptedOperation::Close, result);
    if (device == NO_WAVE_IN || device != openHandle)
        return Log(ScriptedOperation::Close, nullptr, failureDue ? result : WAVE_INVALID_HANDLE);
    if (!failureDue && !queue.empty())
        result = WAVE_STILL_QUEUED;
    queue.clear();
    openHandle = NO_WAVE_IN;
    target = nullptr;
    running = false;
    lost = false;
    return Log(ScriptedOperation::Close, nullptr, result);
}

void ScriptedWaveInput::FailCall(ScriptedOperation operation, unsigned nthCall, WaveResult result)
{
    std::lock_guard lock(mutex);
    // Counted from now, with 0 taken as 1: after 3 calls of the operation, nthCall 2 arms call 5.
    const std::uint64_t atCall = callCounts[operation] + std::max(nthCall, 1U);
    armedFailures.insert({ operation, { atCall, result } });
}

// Completes the oldest queued buffer with bytes, one buffer per call. Bytes beyond dwBufferLength
// are dropped, not carried over: 100 bytes into a 64-byte buffer record 64. An empty span
// completes the buffer with 0 bytes. False, with nothing changed, when the device is not open, not
// running or lost, or no buffer waits.
bool ScriptedWaveInput::FillNext(std::span<const std::uint8_t> bytes, bool afterGap)
{
    WaveInHandle device = NO_WAVE_IN;
    WaveHeader* header = nullptr;
    WaveNotificationTarget* notified = nullptr;
    {
        std::lock_guard lock(mutex);
        if (openHandle == NO_WAVE_IN || !running || lost || queue.empty())
            return false;
        header = queue.front();
        queue.pop_front();
        const std::size_t count = std::min<std::size_t>(bytes.size(), header->dwBufferLength);
        // An empty span may have a null data pointer, which memcpy must not be given even for a
        // length of 0.
        if (count > 0)
            std::memcpy(header->lpData, bytes.data(), count);
        header->dwBytesRecorded = static_cast<std::uint32_t>(count);
        header->dwFlags |= WHDR_DONE | (afterGap ? WHDR_AFTER_GAP : 0);
        device = openHandle;
        notified = target;
    }
    if (notified)
        notified->PostBufferDone(device, header);
    return true;
}

// An open device stays open with its queue; the new list matters to later lookups.
void ScriptedWaveInput::SetDevices(std::vector<ScriptedDevice> newDevices)
{
    std::lock_guard lock(mutex);
    devices = std::move(newDevices);
}

// Marks the open device lost and notifies its target, whether or not it was started. Queued
// buffers stay queued until Reset or Close, and FillNext refuses from here on; only Close or a new
// Open clears the mark.
bool ScriptedWaveInput::LoseDevice()
{
    WaveInHandle device = NO_WAVE_IN;
    WaveNotificationTarget* notified = nullptr;
    {
        std::lock_guard lock(mutex);
        if (openHandle == NO_WAVE_IN)
            return false;
        lost = true;
        device = openHandle;
        notified = target;
    }
    if (notified)
        notified->PostDeviceLost(device);
    return true;
}

bool ScriptedWaveInput::IsOpen() const
{
    std::lock_guard lock(mutex);
    return openHandle != NO_WAVE_IN;
}

bool ScriptedWaveInput::IsRunning() const
{
    std::lock_guard lock(mutex);
    return openHandle != NO_WAVE_IN && running && !lost;
}

WaveInHandle ScriptedWaveInput::OpenHandle() const
{
    std::lock_guard lock(mutex);
    return openHandle;
}

// Close does not reset this or the opened format, so both still describe the last successful Open
// afterwards.
std::int32_t ScriptedWaveInput::OpenedDeviceId() const
{
    std::lock_guard lock(mutex);
    return openedDeviceId;
}

CaptureFormat ScriptedWaveInput::OpenedFormat() const
{
    std::lock_guard lock(mutex);
    return openedFormat;
}

std::vector<WaveHeader*> ScriptedWaveInput::QueuedHeaders() const
{
    std::lock_guard lock(mutex);
    return { queue.begin(), queue.end() };
}

std::vector<ScriptedCall> ScriptedWaveInput::Calls() const
{
    std::lock_guard lock(mutex);
    return calls;
}

// Empties the log only: the call counts and armed failures remain, so a failure armed earlier
// still falls on the same call.
void ScriptedWaveInput::ClearCalls()
{
    std::lock_guard lock(mutex);
    calls.clear();
}

// Counts this call and, if a failure is armed for exactly that number, uses it up and puts its
// result in result; otherwise result is untouched. It must run once per call, before the other
// checks, as refused calls count too. The caller holds the mutex.
bool ScriptedWaveInput::FailureDue(ScriptedOperation operation, WaveResult& result)
{
    const std::uint64_t call = ++callCounts[operation];
    auto [first, last] = armedFailures.equal_range(operation);
    for (auto failure = first; failure != last; ++failure) {
        if (failure->second.atCall == call) {
            result = failure->second.result;
            armedFailures.erase(failure);
            return true;
        }
    }
    return false;
}

// Hands result back so that a caller can record and return in one statement. The caller holds the
// mutex.
WaveResult ScriptedWaveInput::Log(ScriptedOperation operation, WaveHeader* header, WaveResult result)
{
    calls.push_back({ operation, header, result });
    return result;
}

bool ScriptedWaveInput::IsQueued(const WaveHeader* header) const
{
    return std::find(queue.begin(), queue.end(), header) != queue.end();
}
