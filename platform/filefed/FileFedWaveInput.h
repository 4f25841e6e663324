// platform/filefed/FileFedWaveInput.h - a wave input that plays a stream of samples.
//
// One device, "File Input", that records from a SampleSource instead of a
// microphone, as fast as its buffers come back: a buffer is filled the moment
// it is handed over to the started device (and the buffers queued before Start
// at Start), marked done and notified at once, on the calling thread. The
// processing thread therefore finds the next block waiting in its queue every
// time it hands one back, and the whole input passes through exactly the
// recorder's buffers, hand-back and gate. The source reads straight into each
// buffer, which must be aligned for 16-bit samples. The last block may be
// short. Once the stream is over, buffers stay queued and Finished() is true.
//
// It keeps the header rules of a real device (prepare before queueing, no
// unprepare while queued, a reset returns the queued buffers oldest first,
// marked done with 0 bytes). Every member runs on the processing thread.
//
// Usage:
//   FileFedWaveInput input(source);
//   UseWaveInput(&input);   // and UseWaveInput(nullptr) before input goes
//   ... OpenCapture(), then per notification ProcessBlock ...
//   input.SamplesThrough(header);   // the clock of the block in header
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/WaveInput.h"
#include "platform/filefed/SampleSource.h"

class FileFedWaveInput final : public WaveInput {
public:
    explicit FileFedWaveInput(SampleSource& source);

    // One device, index 0; WAVE_MAPPER stands for it.
    std::uint32_t GetDeviceCount() override;
    WaveResult GetDeviceName(std::uint32_t deviceIndex, std::string& name) override;
    // Only 16-bit mono PCM at 44100 Hz, the form in which the source delivers.
    WaveResult QueryFormat(std::int32_t deviceId, const CaptureFormat& format) override;
    // One open at a time (else WAVE_DEVICE_IN_USE). The stream is played once:
    // a later open goes on where the earlier one stopped.
    WaveResult Open(WaveInHandle* device, std::int32_t deviceId, const CaptureFormat& format,
        WaveNotificationTarget* target) override;
    WaveResult PrepareHeader(WaveInHandle device, WaveHeader* header) override;
    // WAVE_STILL_QUEUED while the buffer is queued.
    WaveResult UnprepareHeader(WaveInHandle device, WaveHeader* header) override;
    // WAVE_UNPREPARED for a header without WHDR_PREPARED, WAVE_STILL_QUEUED for
    // one already queued. Started and with samples left: filled, done and
    // notified before it returns; otherwise queued.
    WaveResult AddBuffer(WaveInHandle device, WaveHeader* header) override;
    // Fills, marks done and notifies the buffers queued so far, oldest first.
    WaveResult Start(WaveInHandle device) override;
    // Stops, and returns every queued buffer oldest first, marked done with 0
    // bytes recorded, notifying each.
    WaveResult Reset(WaveInHandle device) override;
    // The handle is gone afterwards in every case; buffers still queued are
    // dropped unreturned and the answer is WAVE_STILL_QUEUED.
    WaveResult Close(WaveInHandle device) override;

    // The stream is over: no buffer will be filled again.
    bool Finished() const { return finished; }
    // Samples played so far, and the count up to and including the last block
    // delivered in header (0 for a header never filled).
    std::uint64_t SamplesDelivered() const { return samplesDelivered; }
    std::uint64_t SamplesThrough(const WaveHeader* header) const;

private:
    static constexpr WaveInHandle FILE_DEVICE_HANDLE = 1;
    static constexpr std::size_t MAXIMUM_QUEUED = 16;

    bool IsOpenHandle(WaveInHandle device) const;
    bool IsQueued(const WaveHeader* header) const;
    // Fills header from the source and notifies it; false, with header
    // untouched, when the stream is over.
    bool Deliver(WaveHeader* header);
    void NoteDelivery(const WaveHeader* header);

    SampleSource& source;
    WaveNotificationTarget* target = nullptr;
    bool open = false;
    bool started = false;
    bool finished = false;
    std::uint64_t samplesDelivered = 0;

    // Oldest first; a handful of buffers, so a fixed ring without allocation.
    std::array<WaveHeader*, MAXIMUM_QUEUED> queue {};
    std::size_t queueFront = 0;
    std::size_t queuedCount = 0;

    struct Delivery {
        const WaveHeader* header = nullptr;
        std::uint64_t samplesThrough = 0;
    };
    std::vector<Delivery> deliveries; // one entry per header ever filled
};
