// platform/portaudio/PortAudioWaveInput.h - the wave-input layer on PortAudio.
//
// Devices: device i is the i-th PortAudio device that has input channels, in
// PortAudio's order, under PortAudio's name for it; WAVE_MAPPER is PortAudio's
// default input device. PortAudio sees devices that came or went only when it is
// initialised again, so GetDeviceCount reads the list afresh (terminate,
// initialise) every time it is asked while no device is open; the other calls
// use the list as last read (read once at first use), so the numbers a caller
// was shown stay the numbers it opens. The audio libraries' own chatter never
// reaches stderr (LibraryMessages.h); a call that fails notes instead what failed
// and why (FailureReason.h): the device, PortAudio's text for its error, the
// system's (the host error) and ALSA's last message where they say more.
//
// One device is open at a time. Its stream's callback takes no lock, allocates
// nothing and never waits: it only hands the audio to the relay
// (platform/relay/CaptureRelay.h), which fills the queued buffers from a backlog
// of BACKLOG seconds on a thread of its own, posts their notifications, counts
// the audio that finds the backlog full, and watches the stream: one that ends
// by itself (the device was pulled, the audio server went away), fails to start,
// or delivers nothing for the relay's stall allowance (a server can move a stream
// silently to a source that gives nothing) is reported once with PostDeviceLost,
// after every buffer it completed and after noting which of the three it was.
// Reset aborts the stream and returns every queued buffer, in order, marked done
// with the bytes recorded so far, each notified before Reset returns; Close does
// the same first. Streams are ended only with Pa_AbortStream: stopping one that
// stalled can hang for minutes.
//
// An abort or a close waits for the audio server's answer, half a minute for
// each when the server stands still (stopped, hung). Reset and Close wait up to
// CLOSE_WAIT for each, then leave the call to finish on a thread of its own and
// go on as promised: the buffers come back, the handle is gone, and Close says
// WAVE_OK. Until that call has returned, PortAudio is called by nobody else (it
// is not safe on two threads at once), in any backend of the process: Open and
// QueryFormat fail with WAVE_ERROR and the note "the previous stream is still
// closing", Start fails as a failed start does, the device list stays as last
// read. Opening, starting and reading the list wait for the server as before.
//
// Every WaveInput call runs on the processing thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/WaveInput.h"
#include "platform/relay/CaptureRelay.h"

class PortAudioWaveInput final : public WaveInput {
public:
    static constexpr std::chrono::seconds BACKLOG = CaptureRelay::BACKLOG;
    // How long Reset and Close wait for PortAudio's abort and close of the
    // stream, each; a healthy server answers both within milliseconds.
    static constexpr std::chrono::seconds CLOSE_WAIT { 3 };

    explicit PortAudioWaveInput(std::chrono::seconds backlogLength = BACKLOG);
    ~PortAudioWaveInput() override;
    PortAudioWaveInput(const PortAudioWaveInput&) = delete;
    PortAudioWaveInput& operator=(const PortAudioWaveInput&) = delete;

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
    // Both the backlog's overruns and the overflows PortAudio flagged.
    [[nodiscard]] std::uint64_t OverrunCount() const override;

    // What the open (or last) stream lost, counted since its Open.
    struct LossCounts {
        std::uint64_t overrunCount = 0; // callbacks whose audio did not all fit in the backlog
        std::uint64_t droppedFrameCount = 0; // the frames those callbacks dropped
        std::uint64_t hostOverflowCount = 0; // callbacks PortAudio flagged as having lost input
    };
    [[nodiscard]] LossCounts Losses() const;

    // When a completed buffer's last sample reached us (the callback that brought
    // it, however long it then waited in the backlog), for measuring how long
    // processing lags behind the audio. Kept for the last few completed buffers.
    struct BlockTiming {
        std::chrono::steady_clock::time_point completed;
    };
    [[nodiscard]] std::optional<BlockTiming> TimingOf(const WaveHeader* header) const;
    // The open (or last) stream's input latency as PortAudio states it: how long
    // the audio stack may hold a sample before the callback sees it.
    [[nodiscard]] double InputLatencySeconds() const;

private:
    struct Backend;
    std::unique_ptr<Backend> backend;
};
