// platform/pulse/PulseWaveInput.h - the wave-input layer on a PulseAudio sound server.
//
// Speaks libpulse's asynchronous API on a threaded main loop of its own, to
// PulseAudio and to PipeWire's pulse server alike, and never starts a server
// (PA_CONTEXT_NOAUTOSPAWN): the one PULSE_SERVER or the session names must be
// running. The connection is made at first need and made again, while no
// device is open, after the server went away.
//
// Devices: the server's sources under their descriptions, inputs first, then
// the monitors of outputs ("Monitor of Built-in Audio"), each group in the
// server's order; GetDeviceSystemName gives the source's own name
// ("alsa_input.usb-0d8c.mono", "testsink.monitor"). The list is read afresh by
// GetDeviceCount while no device is open; the other calls use it as last read,
// so the numbers a caller was shown stay the numbers it opens. WAVE_MAPPER is
// the server's default source: its stream names no source, so the server's
// default at the time, and the changes of it the server applies to such
// streams, decide. A source chosen by number is recorded from, or the device is
// lost when it goes: the server never moves the stream to another.
//
// The server converts to what it is asked for, so any 16-bit PCM format of one
// or more channels is accepted; 16-bit mono at 44100 Hz arrives in fragments of
// one block. A call that fails notes what failed and the server's own reason
// (FailureReason.h): "cannot open the default source: the sound server did not
// answer: Connection refused". With no source at all, the mapper is refused
// too, with that reason, rather than opened on nothing.
//
// The stream's audio goes through the relay (platform/relay/CaptureRelay.h):
// four buffers and more, a backlog of BACKLOG seconds, audio that finds it full
// dropped and counted, and the watchdog that reports a lost server, a failed
// stream or one that stalled (the relay's allowance) once with PostDeviceLost.
// A hole in the stream becomes silence. The server's overflows are counted, and
// so is audio the server dropped without saying so (pipewire-pulse after it
// stood still), found by the relay against the clock; each is a gap
// (WHDR_AFTER_GAP). The server keeps up to the backlog's length for a client
// that stood still, which the relay takes at once when it runs again. Reset ends the stream and returns every
// queued buffer, in order, marked done with the bytes recorded so far, each notified before Reset returns;
// Close does the same first.
//
// Every WaveInput call runs on the processing thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/WaveInput.h"
#include "platform/relay/CaptureRelay.h"

class PulseWaveInput final : public WaveInput {
public:
    static constexpr std::chrono::seconds BACKLOG = CaptureRelay::BACKLOG;

    explicit PulseWaveInput(std::chrono::seconds backlogLength = BACKLOG);
    ~PulseWaveInput() override;
    PulseWaveInput(const PulseWaveInput&) = delete;
    PulseWaveInput& operator=(const PulseWaveInput&) = delete;

    // Whether a sound server is meant for recording, for choosing the backend:
    // PULSE_SERVER names one (answering or not, so that its failures say why),
    // or the session's answers now. Starts none.
    [[nodiscard]] static bool ServerMeant();

    std::uint32_t GetDeviceCount() override;
    WaveResult GetDeviceName(std::uint32_t deviceIndex, std::string& name) override;
    std::string GetDeviceSystemName(std::uint32_t deviceIndex) override;
    WaveResult QueryFormat(std::int32_t deviceId, const CaptureFormat& format) override;
    WaveResult Open(WaveInHandle* device, std::int32_t deviceId, const CaptureFormat& format,
        WaveNotificationTarget* target) override;
    WaveResult PrepareHeader(WaveInHandle device, WaveHeader* header) override;
    WaveResult UnprepareHeader(WaveInHandle device, WaveHeader* header) override;
    WaveResult AddBuffer(WaveInHandle device, WaveHeader* header) override;
    WaveResult Start(WaveInHandle device) override;
    WaveResult Reset(WaveInHandle device) override;
    WaveResult Close(WaveInHandle device) override;
    // The backlog's overruns and the server's losses, flagged or found.
    [[nodiscard]] std::uint64_t OverrunCount() const override;

    // What the open (or last) stream lost, counted since its Open.
    [[nodiscard]] CaptureRelay::LossCounts Losses() const;
    // When the block in header reached us, for the last few completed buffers.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> CompletedAt(
        const WaveHeader* header) const;
    // The open (or last) stream's fragment as the server granted it, in seconds:
    // how long a sample may wait in the server before it is sent.
    [[nodiscard]] double FragmentSeconds() const;
    // The source the open (or last) stream records from, as the server names it.
    [[nodiscard]] std::string StreamSourceName() const;

private:
    struct Backend;
    std::unique_ptr<Backend> backend;
};
