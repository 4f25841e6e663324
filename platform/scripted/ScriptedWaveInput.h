// platform/scripted/ScriptedWaveInput.h - a wave input whose every move the caller scripts.
//
// A backend for tests: a list of named devices, buffers that fill only when
// the caller says so, and failures on demand. It keeps the header rules of a
// real device (prepare before queueing, no unprepare while queued, buffers
// returned oldest first), so capture code that breaks them fails here too.
//
// Usage:
//   ScriptedWaveInput input({{"Line In", true}, {"Broken Mic", false}});
//   UseWaveInput(&input);                   // and UseWaveInput(nullptr) at the end
//   ... OpenCapture() ...
//   input.FailCall(ScriptedOperation::AddBuffer, 2, WAVE_NO_MEMORY);
//   input.FillNext(bytes);                  // oldest queued buffer done, target notified
//   std::thread device([&] { input.FillNext(bytes); });   // also from a thread
//   input.LoseDevice();                     // target gets PostDeviceLost
//
// Notifications go to the target passed to Open, synchronously on the thread
// that fills (or resets, or loses) the device. All members may be called from
// any thread; the capture operations themselves belong to the processing thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/WaveInput.h"

struct ScriptedDevice {
    std::string name;
    bool acceptsFormat = true; // false: QueryFormat and Open answer WAVE_BAD_FORMAT
};

enum class ScriptedOperation {
    QueryFormat,
    Open,
    PrepareHeader,
    UnprepareHeader,
    AddBuffer,
    Start,
    Reset,
    Close,
};

struct ScriptedCall {
    ScriptedOperation operation;
    WaveHeader* header = nullptr; // the header operations only
    WaveResult result = WAVE_OK;
};

class ScriptedWaveInput final : public WaveInput {
public:
    explicit ScriptedWaveInput(std::vector<ScriptedDevice> devices = { { "Scripted Input", true } });

    std::uint32_t GetDeviceCount() override;
    WaveResult GetDeviceName(std::uint32_t deviceIndex, std::string& name) override;
    // WAVE_MAPPER stands for the first device that accepts the format.
    WaveResult QueryFormat(std::int32_t deviceId, const CaptureFormat& format) override;
    // One device open at a time (else WAVE_DEVICE_IN_USE); every open gives a
    // handle never used before, so notifications of an earlier open are told apart.
    WaveResult Open(WaveInHandle* device, std::int32_t deviceId, const CaptureFormat& format,
        WaveNotificationTarget* target) override;
    WaveResult PrepareHeader(WaveInHandle device, WaveHeader* header) override;
    // WAVE_STILL_QUEUED while the buffer is queued.
    WaveResult UnprepareHeader(WaveInHandle device, WaveHeader* header) override;
    // WAVE_UNPREPARED for a header without WHDR_PREPARED, WAVE_STILL_QUEUED for
    // one already queued; clears WHDR_DONE.
    WaveResult AddBuffer(WaveInHandle device, WaveHeader* header) override;
    WaveResult Start(WaveInHandle device) override;
    // Stops, and returns every queued buffer oldest first, marked done with 0
    // bytes recorded, notifying each.
    WaveResult Reset(WaveInHandle device) override;
    // The handle is gone afterwards in every case. Buffers still queued are
    // dropped unreturned and the answer is WAVE_STILL_QUEUED: reset first.
    WaveResult Close(WaveInHandle device) override;

    // Arms one failure: the nthCall-th call of operation from now on (1: the
    // very next) answers result and does nothing else. A failing Close still
    // ends the device, as every close does. Several failures may be armed.
    void FailCall(ScriptedOperation operation, unsigned nthCall = 1, WaveResult result = WAVE_ERROR);

    // The device fills its oldest queued buffer with bytes (at most the
    // buffer's length; fewer, even none, make a short buffer), sets
    // dwBytesRecorded and WHDR_DONE, takes it off the queue and notifies the
    // target. False, with nothing done, unless a device is open, started, not
    // lost, and holds a buffer. afterGap: the buffer carries WHDR_AFTER_GAP, as
    // after audio the input lost.
    bool FillNext(std::span<const std::uint8_t> bytes, bool afterGap = false);
    // The devices from now on, as when inputs come, go or move: an open device
    // stays open under its handle.
    void SetDevices(std::vector<ScriptedDevice> newDevices);
    // The open device stops delivering for good and notifies PostDeviceLost.
    // It stays open (its handle valid) until closed. False with none open.
    bool LoseDevice();

    // What the capture code did, for the test to check.
    bool IsOpen() const;
    bool IsRunning() const;
    WaveInHandle OpenHandle() const; // NO_WAVE_IN while closed
    std::int32_t OpenedDeviceId() const; // as passed to the last successful Open
    CaptureFormat OpenedFormat() const;
    std::vector<WaveHeader*> QueuedHeaders() const; // oldest first
    std::vector<ScriptedCall> Calls() const; // every operation above, in order
    void ClearCalls();

private:
    struct ArmedFailure {
        std::uint64_t atCall;
        WaveResult result;
    };

    // Counts the call; true with the armed answer in result when a failure is
    // due. Both with the mutex held.
    bool FailureDue(ScriptedOperation operation, WaveResult& result);
    WaveResult Log(ScriptedOperation operation, WaveHeader* header, WaveResult result);
    bool IsQueued(const WaveHeader* header) const;
    // The device an open of deviceId would use, or -1 with the reason in result.
    std::int32_t ResolveDevice(std::int32_t deviceId, WaveResult& result) const;

    mutable std::mutex mutex;
    std::vector<ScriptedDevice> devices;
    std::map<ScriptedOperation, std::uint64_t> callCounts;
    std::multimap<ScriptedOperation, ArmedFailure> armedFailures;
    std::vector<ScriptedCall> calls;

    WaveInHandle openHandle = NO_WAVE_IN;
    WaveInHandle lastHandle = NO_WAVE_IN;
    std::int32_t openedDeviceId = WAVE_MAPPER;
    CaptureFormat openedFormat;
    WaveNotificationTarget* target = nullptr;
    bool running = false;
    bool lost = false;
    std::deque<WaveHeader*> queue;
};
