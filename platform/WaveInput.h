// platform/WaveInput.h - the wave-input layer: what capture needs of an audio input.
//
// A device records into buffers that its user hands over one at a time, each
// described by a WaveHeader. When a buffer is full (or the device is reset) the
// device marks it done and tells its notification target, from whatever thread
// the device runs on. The target carries (device, header) over to the one
// processing thread, where the capture code takes the block and hands the
// buffer straight back. Every operation other than the notification runs on
// the processing thread.
//
// Backends: the real audio input (a sound server, PortAudio, WinMM), a
// file-fed device that plays an input as fast as buffers come back, and a
// scriptable device for tests. One backend is active at a time; the program
// picks it at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "core/CaptureFormat.h"

// Result codes: 0 is success, everything else a failure.
using WaveResult = std::uint32_t;
inline constexpr WaveResult WAVE_OK = 0;
inline constexpr WaveResult WAVE_ERROR = 1; // unspecified failure
inline constexpr WaveResult WAVE_BAD_DEVICE = 2; // no such device identifier
inline constexpr WaveResult WAVE_DEVICE_IN_USE = 4; // the device is already open
inline constexpr WaveResult WAVE_INVALID_HANDLE = 5; // no open device has this handle
inline constexpr WaveResult WAVE_NO_DRIVER = 6; // the audio system is not there
inline constexpr WaveResult WAVE_NO_MEMORY = 7;
inline constexpr WaveResult WAVE_BAD_FORMAT = 32; // the device cannot record the format
inline constexpr WaveResult WAVE_STILL_QUEUED = 33; // the buffer is still with the device
inline constexpr WaveResult WAVE_UNPREPARED = 34; // the header is not prepared

// The system's default input device.
inline constexpr std::int32_t WAVE_MAPPER = -1;

// Header flags.
inline constexpr std::uint32_t WHDR_DONE = 1; // the device has returned the buffer
inline constexpr std::uint32_t WHDR_PREPARED = 2; // the header is prepared
// Set by the device on a returned buffer whose audio does not follow on from
// the buffer before: the input lost audio between them (the audio system
// dropped it while the process stood still, or there was no room for it). The
// buffer before ends where the audio stopped.
inline constexpr std::uint32_t WHDR_AFTER_GAP = 0x100;

struct WaveHeader {
    std::uint8_t* lpData = nullptr;
    std::uint32_t dwBufferLength = 0;
    std::uint32_t dwBytesRecorded = 0; // set by the device: valid bytes of a returned buffer
    std::uint32_t dwUser = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t dwLoops = 0;
};

// An open device; NO_WAVE_IN is none.
using WaveInHandle = std::uintptr_t;
inline constexpr WaveInHandle NO_WAVE_IN = 0;

class WaveNotificationTarget {
public:
    virtual ~WaveNotificationTarget() = default;
    // A buffer came back (full, or returned by a reset). Called from the
    // device's own thread or from the processing thread; it must only carry the
    // notification over, never block or process the block itself.
    virtual void PostBufferDone(WaveInHandle device, WaveHeader* header) = 0;
    // The open device stopped delivering for good (pulled out, the audio
    // server went away, an error of the stream). Same threads and rules.
    virtual void PostDeviceLost(WaveInHandle device) = 0;
};

class WaveInput {
public:
    virtual ~WaveInput() = default;

    // Devices are numbered 0..count-1; the list may change between calls
    // while no device is open.
    virtual std::uint32_t GetDeviceCount() = 0;
    virtual WaveResult GetDeviceName(std::uint32_t deviceIndex, std::string& name) = 0;
    // The system's own name for the device, where it has one beside the name
    // shown (a sound server's source name); empty otherwise.
    virtual std::string GetDeviceSystemName(std::uint32_t) { return {}; }

    // Whether the device (or WAVE_MAPPER) can record the format; opens nothing.
    virtual WaveResult QueryFormat(std::int32_t deviceId, const CaptureFormat& format) = 0;
    // On success *device holds the new handle and target receives every
    // returned buffer of it until Close.
    virtual WaveResult Open(WaveInHandle* device, std::int32_t deviceId, const CaptureFormat& format,
        WaveNotificationTarget* target)
        = 0;
    // Sets WHDR_PREPARED.
    virtual WaveResult PrepareHeader(WaveInHandle device, WaveHeader* header) = 0;
    // Clears WHDR_PREPARED; WAVE_STILL_QUEUED while the device holds the buffer.
    virtual WaveResult UnprepareHeader(WaveInHandle device, WaveHeader* header) = 0;
    // Queues a prepared buffer behind those already queued; the device owns it
    // until it returns it with WHDR_DONE set and dwBytesRecorded filled in.
    virtual WaveResult AddBuffer(WaveInHandle device, WaveHeader* header) = 0;
    virtual WaveResult Start(WaveInHandle device) = 0;
    // Stops recording and returns every queued buffer at once, marked done with
    // the bytes recorded so far; each is still notified.
    virtual WaveResult Reset(WaveInHandle device) = 0;
    // Ends the device; the handle is gone afterwards whatever the result.
    virtual WaveResult Close(WaveInHandle device) = 0;

    // How often audio was lost for want of room before it reached a buffer (in
    // the backend or the audio system), counted from Open and kept after Close;
    // 0 from a backend that cannot tell.
    [[nodiscard]] virtual std::uint64_t OverrunCount() const { return 0; }
};

// The one place that picks the backend. Until a program installs one, the
// active backend has no devices and refuses every open.
void UseWaveInput(WaveInput* input);
WaveInput& ActiveWaveInput();
