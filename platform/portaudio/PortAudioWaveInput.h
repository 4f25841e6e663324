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
// nothing and never waits: it only appends the audio to the backlog, a ring of
// BACKLOG seconds made at Open. The backend's relay thread fills the queued
// buffers from the backlog in the order they were added; when one is full it sets
// dwBytesRecorded and WHDR_DONE and posts the notification (so that a target whose
// posting allocates or locks, as an event loop's does, never runs on the audio
// thread). A buffer added while the backlog holds audio is filled at once, so a
// processing thread held for up to BACKLOG seconds (a slow disk, a message box
// left open) loses no sample and catches up as it takes the blocks. Audio that
// finds the backlog full is dropped and counted. Reset aborts the stream, fills
// the queued buffers with what the backlog still held, and returns every one, in
// order, marked done with the bytes recorded so far, each notified before Reset
// returns; the rest of the backlog is dropped. Close does the same first.
//
// The relay thread is also the stream's watchdog: while started, a stream that
// ends by itself (the device was pulled, the audio server went away), fails to
// start, or delivers nothing for STALL_BLOCKS block lengths (a server can move a
// stream silently to a source that gives nothing) is reported once with
// PostDeviceLost, after every buffer it completed and after noting which of the
// three it was. When the watchdog's own looks
// come late, the whole process stood still (stopped and continued, held in a
// debugger): the stream then has FIRST_CALLBACK_BLOCKS again to deliver. Streams
// are ended only with Pa_AbortStream: stopping one that stalled can hang for
// minutes.
//
// Every WaveInput call runs on the processing thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/WaveInput.h"

class PortAudioWaveInput final : public WaveInput {
public:
    // A started stream with no callback for this many block lengths is lost; before
    // its first callback the allowance is FIRST_CALLBACK_BLOCKS, as a server may take
    // a while to begin a stream.
    static constexpr int STALL_BLOCKS = 5;
    static constexpr int FIRST_CALLBACK_BLOCKS = 15;
    // How much audio the backlog holds at least, whatever the format.
    static constexpr std::chrono::seconds BACKLOG { 10 };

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
