// platform/relay/CaptureRelay.h - the buffer cycle of a capture backend whose audio arrives on a thread of
// its own.
//
// A backend (PortAudio, libpulse) hands the relay what its stream delivers, on
// the stream's own thread: Deliver takes no lock, allocates nothing and never
// waits; it only appends the audio to the backlog, a ring of at least the
// backlog length made by Begin (twice that: as much again for what the
// audio system kept while the whole process stood still and then sends in one
// burst). The relay's own thread fills the queued buffers
// from the backlog in the order they were added; when one is full it sets
// dwBytesRecorded and WHDR_DONE and posts the notification (so that a target
// whose posting allocates or locks, as an event loop's does, never runs on the
// stream's thread). A buffer added while the backlog holds audio is filled at
// once, so a processing thread held for up to the backlog's length loses no
// sample and catches up as it takes the blocks. Audio that finds the backlog full
// is dropped and counted, whole deliveries until the backlog is half empty
// again, so that an overflow makes one gap.
//
// Audio lost before the stream got it is found too: after a gap in the
// deliveries, once they come at their pace again, frames short of the clock
// since the stream started were dropped on the way (a stopped pipewire-pulse
// drops the time, a PulseAudio that kept too much for the process that stood
// still drops the rest, neither says so). Every loss (an overflow of the
// backlog, one the audio system flagged, one found against the clock) is a gap:
// the buffer being filled ends where the audio stopped, and the next one
// carries WHDR_AFTER_GAP, so that no recording joins two moments. Where in a
// burst after a pause the lost audio lies shows only once the stream is at its
// pace again (what the audio system kept comes first, then the live audio, as
// long since the pause ended as the clock says): the burst waits in the backlog
// until then, and the audio within the audio system's latency of that place
// (a delivery, 50 ms at least, on either side) is dropped and counted with the
// loss, so that neither side takes any of the other.
//
// The relay thread is also the stream's watchdog: while running, a stream that
// the backend notes lost (NoteLost: it ended by itself, failed, the server went
// away) or that delivers nothing for STALL_BLOCKS block lengths (the backlog's
// length: a stall the backlog rides through loses nothing) is reported once
// with PostDeviceLost, after every buffer it completed, with the reason noted
// (FailureReason.h). When the watchdog's own looks come late, the whole process
// stood still (stopped and continued, held in a debugger): the stream then has
// FIRST_DELIVERY_BLOCKS again to deliver, as it has before its first delivery.
//
// Begin, Add, Run, Halt, ReturnEveryBuffer and End run on the processing thread;
// the Note and Deliver calls on the stream's thread (one at a time); the counts
// and timings may be read from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/CaptureFormat.h"
#include "platform/WaveInput.h"

class CaptureRelay {
public:
    // A running stream with no delivery for this many block lengths is lost;
    // before its first delivery the allowance is FIRST_DELIVERY_BLOCKS, as a
    // server may take a while to begin a stream.
    static constexpr int STALL_BLOCKS = 50;
    static constexpr int FIRST_DELIVERY_BLOCKS = 15;
    // How much audio the backlog holds at least, whatever the format.
    static constexpr std::chrono::seconds BACKLOG { 10 };

    explicit CaptureRelay(std::chrono::seconds backlogLength = BACKLOG);
    // Ends the relay thread if End was not called.
    ~CaptureRelay();
    CaptureRelay(const CaptureRelay&) = delete;
    CaptureRelay& operator=(const CaptureRelay&) = delete;

    // Makes the backlog for 16-bit samples of format, arriving up to
    // deliveryFrames at a time, and starts the relay thread, which posts to
    // target under handle. deviceLabel names the device in the notes ("the
    // default source"). WAVE_NO_MEMORY, with a note, when the backlog or the
    // thread cannot be had; every count starts from 0.
    [[nodiscard]] WaveResult Begin(WaveInHandle handle, WaveNotificationTarget* target,
        const CaptureFormat& format, std::uint32_t deliveryFrames, std::string deviceLabel);
    // AddBuffer's part for an open device: the checks of the header, then the queue.
    [[nodiscard]] WaveResult Add(WaveHeader* header);
    // PrepareHeader's and UnprepareHeader's part for an open device: the header's
    // WHDR_PREPARED set or cleared; WAVE_STILL_QUEUED while the relay holds the
    // buffer (added and not yet returned).
    [[nodiscard]] static WaveResult Prepare(WaveHeader* header);
    [[nodiscard]] static WaveResult Unprepare(WaveHeader* header);
    // The stream was started: the watchdog watches from now on.
    void Run();
    // The watchdog stops watching, before the backend stops its stream, so that
    // the stop is not taken for a loss.
    void Halt();
    // After the stream has stopped delivering: what the backlog still held goes
    // into the buffers, and every queued buffer is returned, in order, marked
    // done with the bytes recorded so far, each notified before this returns;
    // the rest of the backlog is dropped.
    void ReturnEveryBuffer();
    // Halt and ReturnEveryBuffer, then ends the relay thread; Begin may follow.
    void End();

    // A delivery of frames of samples in host order from the stream's thread.
    void Deliver(const std::int16_t* samples, std::size_t frameCount);
    // As Deliver, with frameCount frames of silence: what a hole in the stream becomes.
    void DeliverSilence(std::size_t frameCount);
    // The stream came by without audio (a callback with no input): it is alive.
    void NoteDelivery();
    // The audio system said it lost input before the stream got it: what is
    // delivered next follows a gap. The stream's thread.
    void NoteHostOverflow();
    // The running stream is lost for reason ("the default source stopped: ...").
    // Any thread but the relay's; reported once, after the buffers it completed.
    void NoteLost(std::string reason);

    // What the open (or last) stream lost, counted since its Begin.
    struct LossCounts {
        std::uint64_t overrunCount = 0; // overflows of the backlog
        std::uint64_t droppedFrameCount = 0; // the frames those deliveries dropped
        std::uint64_t hostOverflowCount = 0; // losses the audio system flagged or the clock showed
        std::uint64_t hostLostFrameCount = 0; // the frames of those the clock showed missing
    };
    [[nodiscard]] LossCounts Losses() const;

    // When a completed buffer's last sample reached us (the delivery that brought
    // it, however long it then waited in the backlog), for measuring how long
    // processing lags behind the audio. Kept for the last few completed buffers.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> CompletedAt(
        const WaveHeader* header) const;

private:
    struct State;
    std::unique_ptr<State> state;
};
