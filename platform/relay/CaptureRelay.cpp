#include "platform/relay/CaptureRelay.h"

#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/LittleEndian.h"
#include "core/RecorderState.h"
#include "platform/FailureReason.h"
#include "platform/relay/SingleProducerRing.h"

namespace {

// Marks a buffer that is with the relay. The flag is the relay's own: callers
// only ever look at WHDR_DONE and WHDR_PREPARED.
constexpr std::uint32_t HEADER_IN_QUEUE = 0x10;
// More buffers than capture ever hands over at once.
constexpr std::size_t QUEUE_CAPACITY = 16;
constexpr std::size_t TIMING_SLOTS = 8;
// How often the watchdog looks at a stream that has gone quiet: well within
// the stall allowance, and few wake-ups.
constexpr std::chrono::milliseconds WATCHDOG_INTERVAL { 250 };
// A look this much later than asked for means the whole process stood still.
constexpr std::chrono::milliseconds LATE_LOOK { 500 };
constexpr std::uint32_t BYTES_PER_INT16_SAMPLE = 2;
// The relay moves samples from the backlog into a buffer this many at a time.
constexpr std::size_t RELAY_CHUNK_SAMPLES = 4096;
// More gaps than can lie in the backlog at once.
constexpr std::size_t GAP_CAPACITY = 64;
// A stream that went this many blocks without a delivery had a gap, after
// which the frames received are held against the clock.
constexpr double GAP_BLOCKS = 2;
// A delivery that comes sooner after the one before than this share of its own
// length is part of a burst that catches up; later, the stream is at its pace.
constexpr double BURST_SHARE = 0.9;
// A stream that is still not at its pace this long after a gap is judged then.
constexpr std::chrono::seconds LONGEST_JUDGEMENT { 2 };
// Dropped at least on either side of where the clock places a loss.
constexpr std::chrono::milliseconds LEAST_GAP_MARGIN { 50 };
// No samples are held back.
constexpr std::uint64_t NO_HOLD = UINT64_MAX;
// Frames short of the clock by more than this after a gap were dropped before
// they reached the stream.
constexpr double LOST_AFTER_GAP_BLOCKS = 1;

using Clock = std::chrono::steady_clock;

std::int64_t NowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t NanosecondsOf(std::chrono::nanoseconds duration)
{
    return duration.count();
}

// Streams hand over samples in host order; buffers hold little-endian bytes.
void StoreAsLittleEndian(std::uint8_t* destination, const std::int16_t* samples, std::size_t count)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(destination, samples, count * BYTES_PER_INT16_SAMPLE);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            PutLe16(destination + i * BYTES_PER_INT16_SAMPLE, static_cast<std::uint16_t>(samples[i]));
    }
}

}

struct CaptureRelay::State {
    explicit State(std::chrono::seconds backlogLength)
        : backlogLength(backlogLength)
    {
        sem_init(&wakeUp, 0, 0);
    }
    ~State() { sem_destroy(&wakeUp); }

    // --- set by Begin, before the relay thread starts ---
    WaveInHandle handle = NO_WAVE_IN;
    WaveNotificationTarget* target = nullptr;
    std::uint32_t channelCount = 1;
    std::uint32_t bytesPerFrame = BYTES_PER_INT16_SAMPLE;
    std::uint32_t framesPerSecond = 0;
    std::int64_t blockNanoseconds = 0;
    std::string deviceLabel;

    // --- from the processing thread (adds) to whoever holds relayMutex (fills) ---
    SingleProducerRing<WaveHeader*> queued { QUEUE_CAPACITY };
    WaveHeader* filling = nullptr; // guarded by relayMutex
    std::uint32_t fillBytes = 0; // guarded by relayMutex

    // --- from the stream's thread to whoever holds relayMutex: the audio, and when it came ---
    std::chrono::seconds backlogLength;
    std::unique_ptr<SingleProducerRing<std::int16_t>> backlog;
    struct Arrival {
        std::uint64_t endSample = 0; // the samples pushed so far, this delivery's included
        std::int64_t nanoseconds = 0;
    };
    std::unique_ptr<SingleProducerRing<Arrival>> arrivals; // one per delivery held in the backlog
    std::uint64_t pushedSamples = 0; // the stream thread's own while the stream runs
    // Where audio was lost, as the count of samples pushed before the gap; pushed
    // before the samples that follow it.
    // Where audio was lost, and how many samples from there on are dropped
    // as well: those that may belong to either side of it.
    struct Gap {
        std::uint64_t position = 0;
        std::uint64_t dropped = 0;
    };
    std::unique_ptr<SingleProducerRing<Gap>> gaps;
    // --- the stream thread's own: what it knows of a gap before it pushes on ---
    bool gapPending = false; // what is pushed next follows lost audio
    bool draining = false; // the backlog overflowed and is let half empty first
    std::uint64_t lastGap = 0; // where the newest gap pushed lies
    // Frames against the clock since the first delivery of the running stream.
    std::atomic<bool> clockRestart { true }; // set by Run
    std::int64_t firstDeliveryNanoseconds = 0;
    std::int64_t previousDeliveryNanoseconds = 0;
    std::uint64_t framesSinceFirst = 0;
    double shortfallBeforeGap = 0; // frames the clock was ahead before the last gap
    bool judgingGap = false;
    std::int64_t gapEndedNanoseconds = 0; // the first delivery after it
    // While a gap is judged, what came after it waits in the backlog: the
    // samples from here on are not passed on, as where audio was lost in them
    // is known only once the stream is at its pace again.
    std::atomic<std::uint64_t> heldFrom { NO_HOLD };
    // The relay is woken once this many samples were pushed: when the buffer it
    // fills can be completed, not for every delivery.
    std::atomic<std::uint64_t> wakeAtSample { 0 };
    // pushedSamples as the relay may read it. With wakeAtSample, stored and
    // loaded in the one order of every thread: either the relay sees samples
    // pushed, or the pusher sees the relay's new mark.
    std::atomic<std::uint64_t> publishedSamples { 0 };
    std::uint64_t takenSamples = 0; // guarded by relayMutex
    std::optional<Arrival> pendingArrival; // guarded by relayMutex: the next not yet passed
    std::optional<Gap> pendingGap; // guarded by relayMutex: the next not yet reached
    std::uint64_t droppingLeft = 0; // guarded by relayMutex: of the gap reached last
    bool fillingAfterGap = false; // guarded by relayMutex: the buffer filled follows a gap

    // --- written by the stream's thread ---
    std::atomic<std::int64_t> lastDeliveryNanoseconds { 0 };
    std::atomic<bool> deliverySeen { false };
    std::atomic<std::uint64_t> overrunCount { 0 };
    std::atomic<std::uint64_t> droppedFrameCount { 0 };
    std::atomic<std::uint64_t> hostOverflowCount { 0 };
    std::atomic<std::uint64_t> hostLostFrameCount { 0 };

    // --- a loss noted by the backend: the reason is written before the flag ---
    std::mutex lossMutex;
    std::string lossReason; // guarded by lossMutex
    std::atomic<bool> lossNoted { false };

    // --- relay and watchdog thread ---
    sem_t wakeUp;
    std::thread relay;
    std::atomic<bool> relayQuit { false };
    // Held by whoever fills buffers from the backlog and notifies: the relay
    // thread, or ReturnEveryBuffer.
    std::mutex relayMutex;
    bool running = false; // guarded by relayMutex: started and not halted
    bool lostPosted = false; // guarded by relayMutex
    // When the watchdog found that the process had stood still (guarded by relayMutex).
    std::int64_t resumedNanoseconds = 0;

    void Push(const std::int16_t* samples, std::size_t frameCount);
    void PushSamples(const std::int16_t* samples, std::size_t frameCount, std::int64_t now);
    // What a delivery tells of a gap before it.
    struct Judgement {
        bool done = false; // a gap was judged: the samples held are let go
        std::optional<std::uint64_t> liveFrames; // lost audio, before this many frames at the end
        std::uint64_t marginFrames = 0; // how far off that may be
    };
    [[nodiscard]] Judgement JudgeAgainstClock(std::int64_t now, std::size_t frameCount);
    void PushGap(std::uint64_t position, std::uint64_t dropped = 0);
    // Samples the relay may take: those published, short of any held.
    [[nodiscard]] std::uint64_t AvailableSamples() const;
    [[nodiscard]] double ShortfallAt(std::int64_t nanoseconds) const;
    void RelayLoop();
    void WaitForWakeUp();
    // Why the running stream is lost, as a note; empty while it is not (relayMutex held).
    [[nodiscard]] std::string LossReason(std::int64_t now);
    void FillBuffers(); // relayMutex held
    // FillBuffers, then the mark for the next wake-up, as long as audio comes
    // in between (relayMutex held).
    void FillBuffersAndMarkWakeUp();
    [[nodiscard]] std::optional<std::int64_t> ArrivalOf(std::uint64_t endSample); // relayMutex held
    void ReturnBuffer(WaveHeader* header, std::uint32_t bytesRecorded);
    void DiscardBacklog(); // relayMutex held, stream stopped

    mutable std::mutex timingMutex;
    struct TimingSlot {
        const WaveHeader* header = nullptr;
        std::int64_t completedNanoseconds = 0;
    };
    std::array<TimingSlot, TIMING_SLOTS> timings {};
    std::size_t nextTimingSlot = 0;
    void RememberTiming(const WaveHeader* header, std::int64_t completedNanoseconds);
};

// The stream's thread: no lock, no allocation, no waiting.
void CaptureRelay::State::Push(const std::int16_t* samples, std::size_t frameCount)
{
    const std::int64_t now = NowNanoseconds();
    const Judgement judgement = JudgeAgainstClock(now, frameCount);
    lastDeliveryNanoseconds.store(now, std::memory_order_release);
    deliverySeen.store(true, std::memory_order_release);
    if (frameCount > 0)
        PushSamples(samples, frameCount, now);
    if (!judgement.done)
        return;
    // The lost audio lies before the live audio that came since the gap ended:
    // what the audio system kept from before it came first, in a burst. The
    // clock tells where to within the audio system's latency; the samples that
    // close to it are dropped, so that neither side takes any of the other.
    if (judgement.liveFrames) {
        const std::uint64_t liveSamples = *judgement.liveFrames * channelCount;
        const std::uint64_t held = heldFrom.load(std::memory_order_relaxed);
        const std::uint64_t lost
            = std::max(pushedSamples > liveSamples ? pushedSamples - liveSamples : 0, held);
        const std::uint64_t margin = judgement.marginFrames * channelCount;
        const std::uint64_t from = std::max(lost > margin ? lost - margin : 0, held);
        PushGap(from, lost + margin - from);
        hostLostFrameCount.fetch_add((lost + margin - from) / channelCount, std::memory_order_relaxed);
    }
    heldFrom.store(NO_HOLD, std::memory_order_seq_cst);
    sem_post(&wakeUp);
}

void CaptureRelay::State::PushGap(std::uint64_t position, std::uint64_t dropped)
{
    // Gaps lie in order, each after some audio.
    if (position == 0 || position <= lastGap)
        return;
    lastGap = position + dropped;
    (void)gaps->Push({ position, dropped });
}

std::uint64_t CaptureRelay::State::AvailableSamples() const
{
    return std::min(
        publishedSamples.load(std::memory_order_seq_cst), heldFrom.load(std::memory_order_seq_cst));
}

void CaptureRelay::State::PushSamples(const std::int16_t* samples, std::size_t frameCount, std::int64_t now)
{
    // An overflow drops whole deliveries until the backlog is half empty again,
    // so that it makes one gap, not one after every block that found room.
    const std::size_t sampleCount = frameCount * channelCount;
    if (draining && backlog->Room() < backlog->Capacity() / 2) {
        droppedFrameCount.fetch_add(frameCount, std::memory_order_relaxed);
        return;
    }
    if (draining) {
        draining = false;
        gapPending = true;
    }
    if (sampleCount > backlog->Room()) {
        overrunCount.fetch_add(1, std::memory_order_relaxed);
        droppedFrameCount.fetch_add(frameCount, std::memory_order_relaxed);
        draining = true;
        return;
    }
    // Before the samples, so that whoever sees them also sees the gap.
    if (gapPending)
        PushGap(pushedSamples);
    gapPending = false;
    pushedSamples += sampleCount;
    // Before the samples, so that whoever sees them also sees when they came.
    (void)arrivals->Push({ pushedSamples, now });
    if (samples) {
        (void)backlog->Push(samples, sampleCount);
    } else {
        constexpr std::array<std::int16_t, RELAY_CHUNK_SAMPLES> silence {};
        for (std::size_t left = sampleCount; left > 0;)
            left -= backlog->Push(silence.data(), std::min(left, silence.size()));
    }
    publishedSamples.store(pushedSamples, std::memory_order_seq_cst);
    if (pushedSamples >= wakeAtSample.load(std::memory_order_seq_cst))
        sem_post(&wakeUp);
}

// A stream that stood still either catches up (a burst of what the audio
// system kept) or drops the time, without a word either way: once deliveries
// come at their pace again after a gap, frames short of the clock by more than
// before it were lost, and what comes now follows a gap.
CaptureRelay::State::Judgement CaptureRelay::State::JudgeAgainstClock(
    std::int64_t now, std::size_t frameCount)
{
    Judgement judgement;
    if (clockRestart.exchange(false, std::memory_order_acq_rel)) {
        // The first delivery's frames are the start of the clock.
        firstDeliveryNanoseconds = now;
        previousDeliveryNanoseconds = now;
        framesSinceFirst = 0;
        judgement.done = judgingGap;
        judgingGap = false;
        return judgement;
    }
    const std::int64_t sincePrevious = now - previousDeliveryNanoseconds;
    const double ownNanoseconds = 1e9 * static_cast<double>(frameCount) / framesPerSecond;
    if (sincePrevious > GAP_BLOCKS * static_cast<double>(blockNanoseconds) && !judgingGap) {
        shortfallBeforeGap = ShortfallAt(previousDeliveryNanoseconds);
        judgingGap = true;
        gapEndedNanoseconds = now;
        heldFrom.store(pushedSamples, std::memory_order_seq_cst);
    } else if (judgingGap && frameCount > 0
        && (static_cast<double>(sincePrevious) >= BURST_SHARE * ownNanoseconds
            || now - gapEndedNanoseconds > NanosecondsOf(LONGEST_JUDGEMENT))) {
        const double lostFrames = ShortfallAt(previousDeliveryNanoseconds) - shortfallBeforeGap;
        judgingGap = false;
        judgement.done = true;
        const double blockFrames = static_cast<double>(blockNanoseconds) * framesPerSecond / 1e9;
        if (lostFrames > LOST_AFTER_GAP_BLOCKS * blockFrames) {
            hostOverflowCount.fetch_add(1, std::memory_order_relaxed);
            hostLostFrameCount.fetch_add(static_cast<std::uint64_t>(lostFrames), std::memory_order_relaxed);
            // The lost time is counted once.
            framesSinceFirst += static_cast<std::uint64_t>(lostFrames);
            judgement.liveFrames = static_cast<std::uint64_t>(
                static_cast<double>(now - gapEndedNanoseconds) * framesPerSecond / 1e9);
            // The live audio reaches the stream a delivery or so late.
            judgement.marginFrames = std::max<std::uint64_t>(
                frameCount, static_cast<std::uint64_t>(LEAST_GAP_MARGIN.count() * framesPerSecond / 1000));
        }
    }
    framesSinceFirst += frameCount;
    previousDeliveryNanoseconds = now;
    return judgement;
}

double CaptureRelay::State::ShortfallAt(std::int64_t nanoseconds) const
{
    const double seconds = static_cast<double>(nanoseconds - firstDeliveryNanoseconds) / 1e9;
    return seconds * framesPerSecond - static_cast<double>(framesSinceFirst);
}

void CaptureRelay::State::RelayLoop()
{
    std::int64_t lastLook = NowNanoseconds();
    while (!relayQuit.load(std::memory_order_acquire)) {
        WaitForWakeUp();
        const std::int64_t now = NowNanoseconds();
        const bool stoodStill = now - lastLook > NanosecondsOf(LATE_LOOK);
        lastLook = now;
        std::lock_guard lock(relayMutex);
        if (stoodStill)
            resumedNanoseconds = now;
        FillBuffersAndMarkWakeUp();
        // After the buffers it completed, so that the loss comes last.
        if (running && !lostPosted) {
            if (std::string reason = LossReason(now); !reason.empty()) {
                lostPosted = true;
                NoteFailureReason(std::move(reason));
                target->PostDeviceLost(handle);
            }
        }
    }
}

void CaptureRelay::State::WaitForWakeUp()
{
    std::timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(WATCHDOG_INTERVAL).count();
    deadline.tv_nsec += static_cast<long>(wait);
    deadline.tv_sec += deadline.tv_nsec / 1'000'000'000;
    deadline.tv_nsec %= 1'000'000'000;
    while (sem_clockwait(&wakeUp, CLOCK_MONOTONIC, &deadline) == -1 && errno == EINTR) { }
}

std::string CaptureRelay::State::LossReason(std::int64_t now)
{
    if (lossNoted.load(std::memory_order_acquire)) {
        std::lock_guard lock(lossMutex);
        return lossReason;
    }
    const int allowedBlocks
        = deliverySeen.load(std::memory_order_acquire) ? STALL_BLOCKS : FIRST_DELIVERY_BLOCKS;
    if (now - lastDeliveryNanoseconds.load(std::memory_order_acquire) <= allowedBlocks * blockNanoseconds)
        return {};
    // A process that stood still (stopped, held in a debugger) saw no delivery
    // for as long, through no fault of the stream; it gets the allowance of a
    // stream that begins.
    if (now - resumedNanoseconds <= FIRST_DELIVERY_BLOCKS * blockNanoseconds)
        return {};
    char seconds[32];
    std::snprintf(
        seconds, sizeof seconds, "%.1f", static_cast<double>(allowedBlocks * blockNanoseconds) / 1e9);
    return deviceLabel + " stopped: no audio came for " + seconds + " s";
}

void CaptureRelay::State::FillBuffers()
{
    std::array<std::int16_t, RELAY_CHUNK_SAMPLES> chunk;
    const std::size_t chunkSamples = RELAY_CHUNK_SAMPLES / channelCount * channelCount;
    while (true) {
        if (!filling) {
            const std::optional<WaveHeader*> next = queued.Pop();
            if (!next)
                return;
            filling = *next;
            fillBytes = 0;
        }
        // Whole frames only: the backlog holds whole frames. A buffer ends
        // early where audio was lost, and the next one follows the gap.
        bool atGap = false;
        while (filling->dwBufferLength - fillBytes >= bytesPerFrame) {
            // Every gap before the samples seen lies in the ring of gaps by now.
            const std::uint64_t published = AvailableSamples();
            if (droppingLeft > 0) {
                const std::size_t dropped = backlog->Pop(chunk.data(),
                    static_cast<std::size_t>(
                        std::min<std::uint64_t>({ droppingLeft, published - takenSamples, chunkSamples })));
                if (dropped == 0)
                    return;
                droppingLeft -= dropped;
                takenSamples += dropped;
                continue;
            }
            if (!pendingGap)
                pendingGap = gaps->Pop();
            std::size_t room = (filling->dwBufferLength - fillBytes) / bytesPerFrame * channelCount;
            room = static_cast<std::size_t>(std::min<std::uint64_t>(room, published - takenSamples));
            if (pendingGap && pendingGap->position <= takenSamples) {
                droppingLeft = pendingGap->dropped;
                pendingGap.reset();
                if (fillBytes > 0) {
                    atGap = true;
                    break;
                }
                fillingAfterGap = true;
                continue;
            }
            if (pendingGap)
                room = static_cast<std::size_t>(
                    std::min<std::uint64_t>(room, pendingGap->position - takenSamples));
            const std::size_t taken = backlog->Pop(chunk.data(), std::min(room, chunkSamples));
            if (taken == 0)
                return;
            StoreAsLittleEndian(filling->lpData + fillBytes, chunk.data(), taken);
            fillBytes += static_cast<std::uint32_t>(taken * BYTES_PER_INT16_SAMPLE);
            takenSamples += taken;
        }
        filling->dwBytesRecorded = fillBytes;
        filling->dwFlags
            = (filling->dwFlags & ~HEADER_IN_QUEUE) | WHDR_DONE | (fillingAfterGap ? WHDR_AFTER_GAP : 0);
        fillingAfterGap = atGap;
        if (const std::optional<std::int64_t> arrived = ArrivalOf(takenSamples))
            RememberTiming(filling, *arrived);
        target->PostBufferDone(handle, filling);
        filling = nullptr;
    }
}

void CaptureRelay::State::FillBuffersAndMarkWakeUp()
{
    while (true) {
        FillBuffers();
        // With no buffer to fill, AddBuffer wakes the relay.
        std::uint64_t mark = UINT64_MAX;
        if (filling)
            mark = takenSamples + (filling->dwBufferLength - fillBytes) / bytesPerFrame * channelCount;
        wakeAtSample.store(mark, std::memory_order_seq_cst);
        // Enough came while the mark was made: the pusher may not have seen it.
        if (AvailableSamples() < mark)
            return;
    }
}

std::optional<std::int64_t> CaptureRelay::State::ArrivalOf(std::uint64_t endSample)
{
    while (!pendingArrival || pendingArrival->endSample < endSample) {
        pendingArrival = arrivals->Pop();
        if (!pendingArrival)
            return std::nullopt;
    }
    return pendingArrival->nanoseconds;
}

void CaptureRelay::State::ReturnBuffer(WaveHeader* header, std::uint32_t bytesRecorded)
{
    header->dwBytesRecorded = bytesRecorded;
    header->dwFlags
        = (header->dwFlags & ~HEADER_IN_QUEUE) | WHDR_DONE | (fillingAfterGap ? WHDR_AFTER_GAP : 0);
    fillingAfterGap = false;
    target->PostBufferDone(handle, header);
}

void CaptureRelay::State::DiscardBacklog()
{
    std::array<std::int16_t, RELAY_CHUNK_SAMPLES> chunk;
    while (backlog->Pop(chunk.data(), chunk.size()) > 0) { }
    while (arrivals->Pop()) { }
    while (gaps->Pop()) { }
    pendingArrival.reset();
    pendingGap.reset();
    droppingLeft = 0;
    fillingAfterGap = false;
    pushedSamples = 0;
    lastGap = 0;
    takenSamples = 0;
    wakeAtSample = 0;
    publishedSamples = 0;
}

void CaptureRelay::State::RememberTiming(const WaveHeader* header, std::int64_t completedNanoseconds)
{
    std::lock_guard lock(timingMutex);
    timings[nextTimingSlot] = { header, completedNanoseconds };
    nextTimingSlot = (nextTimingSlot + 1) % TIMING_SLOTS;
}

CaptureRelay::CaptureRelay(std::chrono::seconds backlogLength)
    : state(std::make_unique<State>(backlogLength))
{
}

CaptureRelay::~CaptureRelay()
{
    if (state->relay.joinable())
        End();
}

WaveResult CaptureRelay::Begin(WaveInHandle handle, WaveNotificationTarget* target,
    const CaptureFormat& format, std::uint32_t deliveryFrames, std::string deviceLabel)
{
    State& s = *state;
    s.handle = handle;
    s.target = target;
    s.channelCount = std::max<std::uint32_t>(format.channels, 1);
    s.bytesPerFrame = BYTES_PER_INT16_SAMPLE * s.channelCount;
    s.framesPerSecond = format.samplesPerSecond;
    s.blockNanoseconds
        = static_cast<std::int64_t>(1e9 * BLOCK_BYTES / (s.bytesPerFrame * double(format.samplesPerSecond)));
    s.deviceLabel = std::move(deviceLabel);
    try {
        // As much again as the backlog for what the audio system kept while
        // the whole process stood still, and sends in one burst.
        const std::size_t backlogFrames
            = 2 * static_cast<std::size_t>(s.backlogLength.count()) * format.samplesPerSecond;
        s.backlog = std::make_unique<SingleProducerRing<std::int16_t>>(backlogFrames * s.channelCount);
        // A delivery brings up to deliveryFrames frames, or fewer when the backlog is nearly full.
        s.arrivals = std::make_unique<SingleProducerRing<State::Arrival>>(
            2 * (s.backlog->Capacity() / s.channelCount / std::max<std::uint32_t>(deliveryFrames, 1) + 1));
        s.gaps = std::make_unique<SingleProducerRing<State::Gap>>(GAP_CAPACITY);
    } catch (const std::bad_alloc&) {
        NoteFailureReason("cannot open " + s.deviceLabel + ": no memory for its backlog");
        return WAVE_NO_MEMORY;
    }
    s.pushedSamples = 0;
    s.takenSamples = 0;
    s.pendingArrival.reset();
    s.pendingGap.reset();
    s.droppingLeft = 0;
    s.fillingAfterGap = false;
    s.gapPending = false;
    s.draining = false;
    s.lastGap = 0;
    s.heldFrom = NO_HOLD;
    s.clockRestart = true;
    s.resumedNanoseconds = 0;
    s.filling = nullptr;
    s.fillBytes = 0;
    s.overrunCount = 0;
    s.droppedFrameCount = 0;
    s.hostOverflowCount = 0;
    s.hostLostFrameCount = 0;
    s.running = false;
    s.lostPosted = false;
    s.lossNoted = false;
    s.relayQuit = false;
    s.wakeAtSample = 0;
    s.publishedSamples = 0;
    try {
        s.relay = std::thread([&s] { s.RelayLoop(); });
    } catch (const std::system_error& error) {
        NoteFailureReason("cannot open " + s.deviceLabel + ": " + error.what());
        return WAVE_NO_MEMORY;
    }
    return WAVE_OK;
}

WaveResult CaptureRelay::Add(WaveHeader* header)
{
    if (!header || !header->lpData || header->dwBufferLength == 0)
        return WAVE_ERROR;
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVE_UNPREPARED;
    if (header->dwFlags & HEADER_IN_QUEUE)
        return WAVE_STILL_QUEUED;
    header->dwFlags = (header->dwFlags & ~(WHDR_DONE | WHDR_AFTER_GAP)) | HEADER_IN_QUEUE;
    if (!state->queued.Push(header)) {
        header->dwFlags &= ~HEADER_IN_QUEUE;
        return WAVE_NO_MEMORY;
    }
    // The relay fills it at once from the backlog, if the stream is behind.
    sem_post(&state->wakeUp);
    return WAVE_OK;
}

WaveResult CaptureRelay::Prepare(WaveHeader* header)
{
    if (!header)
        return WAVE_ERROR;
    header->dwFlags |= WHDR_PREPARED;
    return WAVE_OK;
}

WaveResult CaptureRelay::Unprepare(WaveHeader* header)
{
    if (!header)
        return WAVE_ERROR;
    if ((header->dwFlags & HEADER_IN_QUEUE) != 0)
        return WAVE_STILL_QUEUED;
    header->dwFlags &= ~WHDR_PREPARED;
    return WAVE_OK;
}

void CaptureRelay::Run()
{
    State& s = *state;
    s.lastDeliveryNanoseconds = NowNanoseconds();
    s.deliverySeen = false;
    s.lossNoted = false;
    // The stream's thread is not delivering yet: its own state may be set here.
    s.clockRestart = true;
    s.gapPending = false;
    s.draining = false;
    s.judgingGap = false;
    s.heldFrom = NO_HOLD;
    std::lock_guard lock(s.relayMutex);
    s.running = true;
    s.lostPosted = false;
}

void CaptureRelay::Halt()
{
    std::lock_guard lock(state->relayMutex);
    state->running = false;
}

void CaptureRelay::ReturnEveryBuffer()
{
    State& s = *state;
    std::lock_guard lock(s.relayMutex);
    s.running = false;
    if (!s.backlog)
        return;
    // The stream has stopped: nothing more will be judged.
    s.heldFrom = NO_HOLD;
    s.FillBuffers();
    if (s.filling) {
        s.ReturnBuffer(s.filling, s.fillBytes);
        s.filling = nullptr;
        s.fillBytes = 0;
    }
    while (const std::optional<WaveHeader*> header = s.queued.Pop())
        s.ReturnBuffer(*header, 0);
    // What the buffers could not take is past the end of this recording.
    s.DiscardBacklog();
}

void CaptureRelay::End()
{
    State& s = *state;
    ReturnEveryBuffer();
    if (!s.relay.joinable())
        return;
    s.relayQuit.store(true, std::memory_order_release);
    sem_post(&s.wakeUp);
    s.relay.join();
}

void CaptureRelay::Deliver(const std::int16_t* samples, std::size_t frameCount)
{
    state->Push(samples, frameCount);
}

void CaptureRelay::DeliverSilence(std::size_t frameCount)
{
    state->Push(nullptr, frameCount);
}

void CaptureRelay::NoteDelivery()
{
    state->lastDeliveryNanoseconds.store(NowNanoseconds(), std::memory_order_release);
    state->deliverySeen.store(true, std::memory_order_release);
}

void CaptureRelay::NoteHostOverflow()
{
    state->hostOverflowCount.fetch_add(1, std::memory_order_relaxed);
    state->gapPending = true;
}

void CaptureRelay::NoteLost(std::string reason)
{
    State& s = *state;
    {
        std::lock_guard lock(s.lossMutex);
        if (s.lossNoted.load(std::memory_order_relaxed))
            return;
        s.lossReason = std::move(reason);
        s.lossNoted.store(true, std::memory_order_release);
    }
    sem_post(&s.wakeUp);
}

CaptureRelay::LossCounts CaptureRelay::Losses() const
{
    LossCounts counts;
    counts.overrunCount = state->overrunCount.load(std::memory_order_relaxed);
    counts.droppedFrameCount = state->droppedFrameCount.load(std::memory_order_relaxed);
    counts.hostOverflowCount = state->hostOverflowCount.load(std::memory_order_relaxed);
    counts.hostLostFrameCount = state->hostLostFrameCount.load(std::memory_order_relaxed);
    return counts;
}

std::optional<std::chrono::steady_clock::time_point> CaptureRelay::CompletedAt(const WaveHeader* header) const
{
    std::lock_guard lock(state->timingMutex);
    // Newest first: a buffer comes round again every few slots.
    for (std::size_t age = 1; age <= TIMING_SLOTS; ++age) {
        const State::TimingSlot& slot
            = state->timings[(state->nextTimingSlot + TIMING_SLOTS - age) % TIMING_SLOTS];
        if (slot.header == header)
            return Clock::time_point(std::chrono::nanoseconds(slot.completedNanoseconds));
    }
    return std::nullopt;
}
