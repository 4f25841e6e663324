#include "platform/portaudio/PortAudioWaveInput.h"

#include <portaudio.h>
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
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/LittleEndian.h"
#include "core/RecorderState.h"
#include "platform/FailureReason.h"
#include "platform/portaudio/LibraryMessages.h"
#include "platform/portaudio/SingleProducerRing.h"

namespace {

// Marks a buffer that is with the device. The flag is the backend's own: callers
// only ever look at WHDR_DONE and WHDR_PREPARED.
constexpr std::uint32_t HEADER_IN_QUEUE = 0x10;
// More buffers than capture ever hands over at once.
constexpr std::size_t QUEUE_CAPACITY = 16;
constexpr std::size_t TIMING_SLOTS = 8;
// How often the watchdog looks at a stream that has gone quiet.
constexpr std::chrono::milliseconds WATCHDOG_INTERVAL { 100 };
// A look this much later than asked for means the whole process stood still.
constexpr std::chrono::milliseconds LATE_LOOK { 500 };
constexpr std::uint32_t BYTES_PER_INT16_SAMPLE = 2;
// The relay moves samples from the backlog into a buffer this many at a time.
constexpr std::size_t RELAY_CHUNK_SAMPLES = 4096;

using Clock = std::chrono::steady_clock;

std::int64_t NowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

WaveResult ResultOf(PaError error)
{
    switch (error) {
    case paNoError:
        return WAVE_OK;
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
        return WAVE_BAD_FORMAT;
    case paInvalidDevice:
    case paBadIODeviceCombination: // what ALSA's failing open becomes: the device is gone
        return WAVE_BAD_DEVICE;
    case paDeviceUnavailable:
        return WAVE_DEVICE_IN_USE;
    case paInsufficientMemory:
        return WAVE_NO_MEMORY;
    case paNotInitialized:
        return WAVE_NO_DRIVER;
    default:
        return WAVE_ERROR;
    }
}

std::int64_t NanosecondsOf(std::chrono::nanoseconds duration)
{
    return duration.count();
}

// PortAudio's text for error, with what the system and ALSA said where they
// said more: "Unanticipated host error: Device or resource busy (ALSA: ...)".
std::string PortAudioReason(PaError error, const LibraryCall& call)
{
    std::string reason = Pa_GetErrorText(error);
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText)
            reason += std::string(": ") + host->errorText;
    }
    if (const std::string alsa = call.AlsaMessage(); !alsa.empty())
        reason += " (ALSA: " + alsa + ")";
    return reason;
}

// "16-bit mono at 44100 Hz".
std::string FormatText(const CaptureFormat& format)
{
    const std::string channels
        = format.channels == 1 ? "mono" : std::to_string(format.channels) + " channels";
    return std::to_string(format.bitsPerSample) + "-bit " + channels + " at "
        + std::to_string(format.samplesPerSecond) + " Hz";
}

// PortAudio hands over samples in host order; buffers hold little-endian bytes.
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

struct PortAudioWaveInput::Backend {
    explicit Backend(std::chrono::seconds backlogLength)
        : backlogLength(backlogLength)
    {
        sem_init(&wakeUp, 0, 0);
    }
    ~Backend() { sem_destroy(&wakeUp); }

    // --- device list (processing thread) ---
    bool initialized = false;
    PaError initializeError = paNoError; // of the last Pa_Initialize
    std::vector<PaDeviceIndex> inputDevices; // our device number -> PortAudio's
    std::vector<std::string> inputNames;

    void ReadDeviceList();
    void EnsureDeviceList()
    {
        if (!initialized)
            ReadDeviceList();
    }
    [[nodiscard]] std::optional<PaDeviceIndex> PortAudioDevice(std::int32_t deviceId);
    [[nodiscard]] WaveResult StreamParameters(
        std::int32_t deviceId, const CaptureFormat& format, PaStreamParameters& parameters);
    // "input device 3 "only48k"", or "the default input device "default"", for
    // saying what failed.
    [[nodiscard]] std::string DeviceLabel(std::int32_t deviceId);

    // --- the open stream (processing thread) ---
    PaStream* stream = nullptr;
    WaveInHandle handle = NO_WAVE_IN; // also read by the relay thread, which lives inside Open..Close
    WaveInHandle lastHandle = NO_WAVE_IN;
    WaveNotificationTarget* target = nullptr;
    std::uint32_t bytesPerFrame = BYTES_PER_INT16_SAMPLE;
    std::uint32_t channelCount = 1;
    double sampleRateHz = 0;
    double inputLatencySeconds = 0;
    std::int64_t blockNanoseconds = 0;
    bool streamStarted = false;
    std::string deviceLabel; // of the open stream; set before its relay starts
    std::string startFailure; // why the start failed; written before startFailed is set

    [[nodiscard]] bool IsOpen(WaveInHandle device) const { return stream && device == handle; }

    // --- from the processing thread (adds) to whoever holds relayMutex (fills) ---
    SingleProducerRing<WaveHeader*> queued { QUEUE_CAPACITY };
    WaveHeader* filling = nullptr; // guarded by relayMutex
    std::uint32_t fillBytes = 0; // guarded by relayMutex

    // --- from the callback to whoever holds relayMutex: the audio, and when it came ---
    std::chrono::seconds backlogLength;
    std::unique_ptr<SingleProducerRing<std::int16_t>> backlog; // made by Open
    struct Arrival {
        std::uint64_t endSample = 0; // the samples pushed so far, this callback's included
        std::int64_t nanoseconds = 0;
    };
    std::unique_ptr<SingleProducerRing<Arrival>> arrivals; // one per callback held in the backlog
    std::uint64_t pushedSamples = 0; // the callback's own while the stream runs
    std::uint64_t takenSamples = 0; // guarded by relayMutex
    std::optional<Arrival> pendingArrival; // guarded by relayMutex: the next not yet passed

    // --- written by the stream's callbacks ---
    std::atomic<std::int64_t> lastCallbackNanoseconds { 0 };
    std::atomic<bool> callbackSeen { false };
    std::atomic<bool> streamFinished { false };
    std::atomic<bool> startFailed { false };
    std::atomic<std::uint64_t> overrunCount { 0 };
    std::atomic<std::uint64_t> droppedFrameCount { 0 };
    std::atomic<std::uint64_t> hostOverflowCount { 0 };

    static int AudioCallback(const void* input, void* output, unsigned long frameCount,
        const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags, void* userData);
    static void FinishedCallback(void* userData);
    void OnAudio(const std::uint8_t* input, unsigned long frameCount, PaStreamCallbackFlags statusFlags);

    // --- relay and watchdog thread ---
    sem_t wakeUp;
    std::thread relay;
    std::atomic<bool> relayQuit { false };
    // Held by whoever fills buffers from the backlog and notifies: the relay thread, or Reset.
    std::mutex relayMutex;
    bool running = false; // guarded by relayMutex: started and not reset
    bool lostPosted = false; // guarded by relayMutex

    // When the watchdog found that the process had stood still (guarded by relayMutex).
    std::int64_t resumedNanoseconds = 0;

    void RelayLoop();
    void WaitForWakeUp();
    // Why the started stream is lost, as a note; empty while it is not (relayMutex held).
    [[nodiscard]] std::string LossReason(std::int64_t now) const;
    void FillBuffers(); // relayMutex held
    [[nodiscard]] std::optional<std::int64_t> ArrivalOf(std::uint64_t endSample); // relayMutex held
    void ReturnEveryBuffer(); // relayMutex held, stream stopped
    void DiscardBacklog(); // relayMutex held, stream stopped
    void ReturnBuffer(WaveHeader* header, std::uint32_t bytesRecorded);

    mutable std::mutex timingMutex;
    struct TimingSlot {
        const WaveHeader* header = nullptr;
        BlockTiming timing;
    };
    std::array<TimingSlot, TIMING_SLOTS> timings {};
    std::size_t nextTimingSlot = 0;
    void RememberTiming(const WaveHeader* header, std::int64_t completedNanoseconds);

    void ResetStream();
    void CloseStream();
};

void PortAudioWaveInput::Backend::ReadDeviceList()
{
    if (initialized) {
        const LibraryCall call;
        Pa_Terminate();
        initialized = false;
    }
    inputDevices.clear();
    inputNames.clear();
    {
        const LibraryCall call;
        initializeError = Pa_Initialize();
    }
    // Said when a device is asked for: the audio system is not there.
    if (initializeError != paNoError)
        return;
    initialized = true;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex index = 0; index < count; ++index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (info && info->maxInputChannels > 0) {
            inputDevices.push_back(index);
            inputNames.emplace_back(info->name ? info->name : "");
        }
    }
}

std::optional<PaDeviceIndex> PortAudioWaveInput::Backend::PortAudioDevice(std::int32_t deviceId)
{
    EnsureDeviceList();
    if (!initialized)
        return std::nullopt;
    if (deviceId == WAVE_MAPPER) {
        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        if (device == paNoDevice)
            return std::nullopt;
        return device;
    }
    if (deviceId < 0 || static_cast<std::size_t>(deviceId) >= inputDevices.size())
        return std::nullopt;
    return inputDevices[static_cast<std::size_t>(deviceId)];
}

std::string PortAudioWaveInput::Backend::DeviceLabel(std::int32_t deviceId)
{
    if (deviceId == WAVE_MAPPER) {
        const PaDeviceIndex device = initialized ? Pa_GetDefaultInputDevice() : paNoDevice;
        const PaDeviceInfo* info = device != paNoDevice ? Pa_GetDeviceInfo(device) : nullptr;
        return "the default input device"
            + (info && info->name ? " \"" + std::string(info->name) + "\"" : "");
    }
    std::string label = "input device " + std::to_string(deviceId);
    if (deviceId >= 0 && static_cast<std::size_t>(deviceId) < inputNames.size())
        label += " \"" + inputNames[static_cast<std::size_t>(deviceId)] + "\"";
    return label;
}

WaveResult PortAudioWaveInput::Backend::StreamParameters(
    std::int32_t deviceId, const CaptureFormat& format, PaStreamParameters& parameters)
{
    const std::optional<PaDeviceIndex> device = PortAudioDevice(deviceId);
    if (!device) {
        const std::string cannot = "cannot open " + DeviceLabel(deviceId) + ": ";
        if (!initialized) {
            NoteFailureReason(
                cannot + "the audio system did not start (" + Pa_GetErrorText(initializeError) + ")");
            return WAVE_NO_DRIVER;
        }
        if (deviceId == WAVE_MAPPER)
            NoteFailureReason(cannot + "the system has none");
        else if (inputDevices.empty())
            NoteFailureReason(cannot + "the system has no input devices");
        else
            NoteFailureReason(cannot + "there is no such device (the input devices are 0 to "
                + std::to_string(inputDevices.size() - 1) + ")");
        return WAVE_BAD_DEVICE;
    }
    if (format.formatTag != FORMAT_TAG_PCM || format.bitsPerSample != 16 || format.channels == 0
        || format.samplesPerSecond == 0) {
        NoteFailureReason(DeviceLabel(deviceId) + " cannot record " + FormatText(format));
        return WAVE_BAD_FORMAT;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(*device);
    if (!info) {
        NoteFailureReason("cannot open " + DeviceLabel(deviceId) + ": PortAudio does not know it");
        return WAVE_BAD_DEVICE;
    }
    parameters = {};
    parameters.device = *device;
    parameters.channelCount = format.channels;
    parameters.sampleFormat = paInt16;
    // The high latency: capture needs no promptness finer than a block, and a
    // deeper buffer rides out a busy machine.
    parameters.suggestedLatency = info->defaultHighInputLatency;
    return WAVE_OK;
}

int PortAudioWaveInput::Backend::AudioCallback(const void* input, void*, unsigned long frameCount,
    const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags statusFlags, void* userData)
{
    static_cast<Backend*>(userData)->OnAudio(
        static_cast<const std::uint8_t*>(input), frameCount, statusFlags);
    return paContinue;
}

void PortAudioWaveInput::Backend::FinishedCallback(void* userData)
{
    auto* self = static_cast<Backend*>(userData);
    self->streamFinished.store(true, std::memory_order_release);
    sem_post(&self->wakeUp);
}

// PortAudio's audio thread: no lock, no allocation, no waiting.
void PortAudioWaveInput::Backend::OnAudio(
    const std::uint8_t* input, unsigned long frameCount, PaStreamCallbackFlags statusFlags)
{
    // What PortAudio prints on this thread when the stream fails is dropped.
    NoteAudioThread();
    const std::int64_t now = NowNanoseconds();
    lastCallbackNanoseconds.store(now, std::memory_order_release);
    callbackSeen.store(true, std::memory_order_release);
    if (statusFlags & paInputOverflow)
        hostOverflowCount.fetch_add(1, std::memory_order_relaxed);
    if (!input)
        return;

    const std::size_t frames = std::min<std::size_t>(frameCount, backlog->Room() / channelCount);
    if (frames < frameCount) {
        overrunCount.fetch_add(1, std::memory_order_relaxed);
        droppedFrameCount.fetch_add(frameCount - frames, std::memory_order_relaxed);
    }
    if (frames == 0)
        return;
    const std::size_t samples = frames * channelCount;
    pushedSamples += samples;
    // Before the samples, so that whoever sees them also sees when they came.
    (void)arrivals->Push({ pushedSamples, now });
    (void)backlog->Push(reinterpret_cast<const std::int16_t*>(input), samples);
    sem_post(&wakeUp);
}

void PortAudioWaveInput::Backend::RelayLoop()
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
        FillBuffers();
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

void PortAudioWaveInput::Backend::WaitForWakeUp()
{
    std::timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(WATCHDOG_INTERVAL).count();
    deadline.tv_nsec += static_cast<long>(wait);
    deadline.tv_sec += deadline.tv_nsec / 1'000'000'000;
    deadline.tv_nsec %= 1'000'000'000;
    while (sem_clockwait(&wakeUp, CLOCK_MONOTONIC, &deadline) == -1 && errno == EINTR) { }
}

std::string PortAudioWaveInput::Backend::LossReason(std::int64_t now) const
{
    if (startFailed.load(std::memory_order_acquire))
        return "cannot start " + deviceLabel + ": " + startFailure;
    if (streamFinished.load(std::memory_order_acquire))
        return deviceLabel
            + " stopped: its stream ended (the device was removed, or the audio server went away)";
    const int allowedBlocks
        = callbackSeen.load(std::memory_order_acquire) ? STALL_BLOCKS : FIRST_CALLBACK_BLOCKS;
    if (now - lastCallbackNanoseconds.load(std::memory_order_acquire) <= allowedBlocks * blockNanoseconds)
        return {};
    // A process that stood still (stopped, held in a debugger) saw no callback
    // for as long, through no fault of the stream; it gets the allowance of a
    // stream that begins.
    if (now - resumedNanoseconds <= FIRST_CALLBACK_BLOCKS * blockNanoseconds)
        return {};
    char seconds[32];
    std::snprintf(
        seconds, sizeof seconds, "%.1f", static_cast<double>(allowedBlocks * blockNanoseconds) / 1e9);
    return deviceLabel + " stopped: no audio came for " + seconds + " s";
}

void PortAudioWaveInput::Backend::FillBuffers()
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
        // Whole frames only: the backlog holds whole frames.
        while (filling->dwBufferLength - fillBytes >= bytesPerFrame) {
            const std::size_t room = (filling->dwBufferLength - fillBytes) / bytesPerFrame * channelCount;
            const std::size_t taken = backlog->Pop(chunk.data(), std::min(room, chunkSamples));
            if (taken == 0)
                return;
            StoreAsLittleEndian(filling->lpData + fillBytes, chunk.data(), taken);
            fillBytes += static_cast<std::uint32_t>(taken * BYTES_PER_INT16_SAMPLE);
            takenSamples += taken;
        }
        filling->dwBytesRecorded = fillBytes;
        filling->dwFlags = (filling->dwFlags & ~HEADER_IN_QUEUE) | WHDR_DONE;
        if (const std::optional<std::int64_t> arrived = ArrivalOf(takenSamples))
            RememberTiming(filling, *arrived);
        target->PostBufferDone(handle, filling);
        filling = nullptr;
    }
}

std::optional<std::int64_t> PortAudioWaveInput::Backend::ArrivalOf(std::uint64_t endSample)
{
    while (!pendingArrival || pendingArrival->endSample < endSample) {
        pendingArrival = arrivals->Pop();
        if (!pendingArrival)
            return std::nullopt;
    }
    return pendingArrival->nanoseconds;
}

void PortAudioWaveInput::Backend::ReturnBuffer(WaveHeader* header, std::uint32_t bytesRecorded)
{
    header->dwBytesRecorded = bytesRecorded;
    header->dwFlags = (header->dwFlags & ~HEADER_IN_QUEUE) | WHDR_DONE;
    target->PostBufferDone(handle, header);
}

void PortAudioWaveInput::Backend::ReturnEveryBuffer()
{
    FillBuffers();
    if (filling) {
        ReturnBuffer(filling, fillBytes);
        filling = nullptr;
        fillBytes = 0;
    }
    while (const std::optional<WaveHeader*> header = queued.Pop())
        ReturnBuffer(*header, 0);
}

void PortAudioWaveInput::Backend::DiscardBacklog()
{
    std::array<std::int16_t, RELAY_CHUNK_SAMPLES> chunk;
    while (backlog->Pop(chunk.data(), chunk.size()) > 0) { }
    while (arrivals->Pop()) { }
    pendingArrival.reset();
    pushedSamples = 0;
    takenSamples = 0;
}

void PortAudioWaveInput::Backend::RememberTiming(const WaveHeader* header, std::int64_t completedNanoseconds)
{
    BlockTiming timing;
    timing.completed = Clock::time_point(std::chrono::nanoseconds(completedNanoseconds));
    std::lock_guard lock(timingMutex);
    timings[nextTimingSlot] = { header, timing };
    nextTimingSlot = (nextTimingSlot + 1) % TIMING_SLOTS;
}

void PortAudioWaveInput::Backend::ResetStream()
{
    {
        std::lock_guard lock(relayMutex);
        running = false;
    }
    if (streamStarted) {
        // Never Pa_StopStream: on a source that delivers nothing it waits for minutes.
        // Once the abort returns, the callback runs no more.
        const LibraryCall call;
        Pa_AbortStream(stream);
        streamStarted = false;
        ForgetAudioThread();
    }
    // What the backlog still held goes into the buffers; what they cannot take
    // is past the end of this recording.
    std::lock_guard lock(relayMutex);
    ReturnEveryBuffer();
    DiscardBacklog();
}

void PortAudioWaveInput::Backend::CloseStream()
{
    ResetStream();
    relayQuit.store(true, std::memory_order_release);
    sem_post(&wakeUp);
    relay.join();
}

PortAudioWaveInput::PortAudioWaveInput(std::chrono::seconds backlogLength)
    : backend(std::make_unique<Backend>(backlogLength))
{
    KeepLibraryMessagesOffStderr();
}

PortAudioWaveInput::~PortAudioWaveInput()
{
    if (backend->stream)
        Close(backend->handle);
    if (backend->initialized) {
        const LibraryCall call;
        Pa_Terminate();
    }
}

std::uint32_t PortAudioWaveInput::GetDeviceCount()
{
    // With a stream open, terminating PortAudio would end it.
    if (backend->stream)
        backend->EnsureDeviceList();
    else
        backend->ReadDeviceList();
    return static_cast<std::uint32_t>(backend->inputDevices.size());
}

WaveResult PortAudioWaveInput::GetDeviceName(std::uint32_t deviceIndex, std::string& name)
{
    backend->EnsureDeviceList();
    if (deviceIndex >= backend->inputNames.size())
        return WAVE_BAD_DEVICE;
    name = backend->inputNames[deviceIndex];
    return WAVE_OK;
}

WaveResult PortAudioWaveInput::QueryFormat(std::int32_t deviceId, const CaptureFormat& format)
{
    PaStreamParameters parameters;
    if (const WaveResult result = backend->StreamParameters(deviceId, format, parameters); result != WAVE_OK)
        return result;
    const LibraryCall call;
    const PaError error = Pa_IsFormatSupported(&parameters, nullptr, format.samplesPerSecond);
    if (error != paNoError)
        NoteFailureReason(backend->DeviceLabel(deviceId) + " does not record " + FormatText(format) + ": "
            + PortAudioReason(error, call));
    return ResultOf(error);
}

WaveResult PortAudioWaveInput::Open(
    WaveInHandle* device, std::int32_t deviceId, const CaptureFormat& format, WaveNotificationTarget* target)
{
    Backend& b = *backend;
    if (!device || !target)
        return WAVE_ERROR;
    if (b.stream)
        return WAVE_DEVICE_IN_USE;
    PaStreamParameters parameters;
    if (const WaveResult result = b.StreamParameters(deviceId, format, parameters); result != WAVE_OK)
        return result;

    b.channelCount = format.channels;
    b.bytesPerFrame = BYTES_PER_INT16_SAMPLE * format.channels;
    b.sampleRateHz = format.samplesPerSecond;
    b.blockNanoseconds = static_cast<std::int64_t>(1e9 * BLOCK_BYTES / (b.bytesPerFrame * b.sampleRateHz));
    const unsigned long framesPerBuffer = BLOCK_BYTES / b.bytesPerFrame;
    try {
        const std::size_t backlogFrames
            = static_cast<std::size_t>(b.backlogLength.count()) * format.samplesPerSecond;
        b.backlog = std::make_unique<SingleProducerRing<std::int16_t>>(backlogFrames * format.channels);
        // A callback brings framesPerBuffer frames, or fewer when the backlog is nearly full.
        b.arrivals = std::make_unique<SingleProducerRing<Backend::Arrival>>(
            2 * (b.backlog->Capacity() / format.channels / framesPerBuffer + 1));
    } catch (const std::bad_alloc&) {
        NoteFailureReason("cannot open " + b.DeviceLabel(deviceId) + ": no memory for its backlog");
        return WAVE_NO_MEMORY;
    }
    b.pushedSamples = 0;
    b.takenSamples = 0;
    b.pendingArrival.reset();
    b.resumedNanoseconds = 0;
    b.filling = nullptr;
    b.fillBytes = 0;
    b.overrunCount = 0;
    b.droppedFrameCount = 0;
    b.hostOverflowCount = 0;
    b.running = false;
    b.lostPosted = false;
    b.streamStarted = false;

    // One callback per block: each brings exactly one buffer's worth, the fewest
    // wake-ups for the same moment of completion.
    PaStream* stream = nullptr;
    {
        const LibraryCall call;
        const PaError error = Pa_OpenStream(&stream, &parameters, nullptr, format.samplesPerSecond,
            framesPerBuffer, paNoFlag, &Backend::AudioCallback, &b);
        if (error != paNoError) {
            NoteFailureReason("cannot open " + b.DeviceLabel(deviceId) + ": " + PortAudioReason(error, call));
            return ResultOf(error);
        }
    }
    b.deviceLabel = b.DeviceLabel(deviceId);
    Pa_SetStreamFinishedCallback(stream, &Backend::FinishedCallback);
    if (const PaStreamInfo* info = Pa_GetStreamInfo(stream))
        b.inputLatencySeconds = info->inputLatency;

    b.stream = stream;
    b.handle = ++b.lastHandle;
    b.target = target;
    b.relayQuit = false;
    try {
        b.relay = std::thread([&b] { b.RelayLoop(); });
    } catch (const std::system_error& error) {
        NoteFailureReason("cannot open " + b.deviceLabel + ": " + error.what());
        const LibraryCall call;
        Pa_CloseStream(stream);
        b.stream = nullptr;
        b.handle = NO_WAVE_IN;
        b.target = nullptr;
        return WAVE_NO_MEMORY;
    }
    *device = b.handle;
    return WAVE_OK;
}

WaveResult PortAudioWaveInput::PrepareHeader(WaveInHandle device, WaveHeader* header)
{
    if (!backend->IsOpen(device))
        return WAVE_INVALID_HANDLE;
    if (!header)
        return WAVE_ERROR;
    header->dwFlags |= WHDR_PREPARED;
    return WAVE_OK;
}

WaveResult PortAudioWaveInput::UnprepareHeader(WaveInHandle device, WaveHeader* header)
{
    if (!backend->IsOpen(device))
        return WAVE_INVALID_HANDLE;
    if (!header)
        return WAVE_ERROR;
    if (header->dwFlags & HEADER_IN_QUEUE)
        return WAVE_STILL_QUEUED;
    header->dwFlags &= ~WHDR_PREPARED;
    return WAVE_OK;
}

WaveResult PortAudioWaveInput::AddBuffer(WaveInHandle device, WaveHeader* header)
{
    if (!backend->IsOpen(device))
        return WAVE_INVALID_HANDLE;
    if (!header || !header->lpData || header->dwBufferLength == 0)
        return WAVE_ERROR;
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVE_UNPREPARED;
    if (header->dwFlags & HEADER_IN_QUEUE)
        return WAVE_STILL_QUEUED;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | HEADER_IN_QUEUE;
    if (!backend->queued.Push(header)) {
        header->dwFlags &= ~HEADER_IN_QUEUE;
        return WAVE_NO_MEMORY;
    }
    // The relay fills it at once from the backlog, if the stream is behind.
    sem_post(&backend->wakeUp);
    return WAVE_OK;
}

WaveResult PortAudioWaveInput::Start(WaveInHandle device)
{
    Backend& b = *backend;
    if (!b.IsOpen(device))
        return WAVE_INVALID_HANDLE;
    if (b.streamStarted)
        return WAVE_OK;
    b.lastCallbackNanoseconds = NowNanoseconds();
    b.callbackSeen = false;
    b.streamFinished = false;
    b.startFailed = false;
    {
        std::lock_guard lock(b.relayMutex);
        b.running = true;
        b.lostPosted = false;
    }
    const LibraryCall call;
    if (const PaError error = Pa_StartStream(b.stream); error != paNoError) {
        // The watchdog reports the device lost: capture does not look at this result.
        b.startFailure = PortAudioReason(error, call);
        b.startFailed = true;
        sem_post(&b.wakeUp);
        return WAVE_ERROR;
    }
    b.streamStarted = true;
    return WAVE_OK;
}

WaveResult PortAudioWaveInput::Reset(WaveInHandle device)
{
    if (!backend->IsOpen(device))
        return WAVE_INVALID_HANDLE;
    backend->ResetStream();
    return WAVE_OK;
}

WaveResult PortAudioWaveInput::Close(WaveInHandle device)
{
    Backend& b = *backend;
    if (!b.IsOpen(device))
        return WAVE_INVALID_HANDLE;
    b.CloseStream();
    const LibraryCall call;
    const PaError error = Pa_CloseStream(b.stream);
    if (error != paNoError)
        NoteFailureReason("cannot close " + b.deviceLabel + ": " + PortAudioReason(error, call));
    b.stream = nullptr;
    b.handle = NO_WAVE_IN;
    b.target = nullptr;
    return error == paNoError ? WAVE_OK : WAVE_ERROR;
}

PortAudioWaveInput::LossCounts PortAudioWaveInput::Losses() const
{
    LossCounts counts;
    counts.overrunCount = backend->overrunCount.load(std::memory_order_relaxed);
    counts.droppedFrameCount = backend->droppedFrameCount.load(std::memory_order_relaxed);
    counts.hostOverflowCount = backend->hostOverflowCount.load(std::memory_order_relaxed);
    return counts;
}

std::uint64_t PortAudioWaveInput::OverrunCount() const
{
    const LossCounts losses = Losses();
    return losses.overrunCount + losses.hostOverflowCount;
}

std::optional<PortAudioWaveInput::BlockTiming> PortAudioWaveInput::TimingOf(const WaveHeader* header) const
{
    std::lock_guard lock(backend->timingMutex);
    // Newest first: a buffer comes round again every few slots.
    for (std::size_t age = 1; age <= TIMING_SLOTS; ++age) {
        const Backend::TimingSlot& slot
            = backend->timings[(backend->nextTimingSlot + TIMING_SLOTS - age) % TIMING_SLOTS];
        if (slot.header == header)
            return slot.timing;
    }
    return std::nullopt;
}

double PortAudioWaveInput::InputLatencySeconds() const
{
    return backend->inputLatencySeconds;
}
