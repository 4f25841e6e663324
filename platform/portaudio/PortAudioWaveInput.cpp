#include "platform/portaudio/PortAudioWaveInput.h"

#include <portaudio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/RecorderState.h"
#include "platform/FailureReason.h"
#include "platform/portaudio/BoundedCalls.h"
#include "platform/portaudio/LibraryMessages.h"
#include "platform/relay/CaptureRelay.h"

namespace {

using namespace std::chrono_literals;

// Why PortAudio is not called while a stop or close left to finish alone is still inside it.
constexpr const char* STILL_CLOSING
    = "the previous stream is still closing (the audio server does not answer)";

// The stops and closes of streams, which wait for the audio server. One for the
// process, as PortAudio is one: none of its calls may run beside another. Never
// destroyed, as a backend may be ended among the statics at the process's exit.
BoundedCalls& ServerCalls()
{
    static BoundedCalls* const calls = new BoundedCalls;
    return *calls;
}

// PortAudio is still inside a call left to finish alone: nothing may call it now.
bool PortAudioBusy()
{
    return ServerCalls().Busy();
}

// Runs call on a thread of its own, waiting CLOSE_WAIT for it; false when it is
// left to finish alone. A call behind one left so is not waited for: the audio
// server did not answer that one in time either. What the thread writes to
// stderr is dropped, as it may come long after the LibraryCall that waited.
bool CallWithinCloseWait(std::function<void()> call)
{
    const std::chrono::milliseconds wait = PortAudioBusy() ? 0ms : PortAudioWaveInput::CLOSE_WAIT;
    return ServerCalls().Run(
        [call = std::move(call)] {
            KeepThisThreadQuiet();
            call();
        },
        wait);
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

}

struct PortAudioWaveInput::Backend {
    explicit Backend(std::chrono::seconds backlogLength)
        : relay(backlogLength)
    {
    }

    // What a stream's callbacks reach the backend through. PortAudio runs them until
    // its abort or close of the stream returns; when that is left to finish alone
    // the link is cut, so that a late callback never touches the relay, which goes
    // on to return the buffers and to serve the next stream. The stream's calls
    // hold the link as long as they run.
    struct StreamLink {
        explicit StreamLink(Backend* backend)
            : backend(backend)
        {
        }

        Backend* const backend;

        // PortAudio's audio thread, around each callback: false once cut, and the
        // backend must then not be touched. Takes no lock and never waits.
        [[nodiscard]] bool Enter()
        {
            callbacksInside.fetch_add(1);
            if (!cut.load())
                return true;
            callbacksInside.fetch_sub(1);
            return false;
        }
        void Leave() { callbacksInside.fetch_sub(1); }

        // Processing thread: once this returns, no callback reaches the backend. A
        // callback never waits, so one still inside leaves within microseconds.
        void Cut()
        {
            cut.store(true);
            while (callbacksInside.load() != 0)
                std::this_thread::yield();
        }
        // Processing thread, while no callback can run (the stream is stopped and
        // PortAudio is not busy): the callbacks reach the backend again.
        void Reconnect() { cut.store(false); }

    private:
        // Sequentially consistent, both: a callback that entered after Cut read
        // none inside sees the cut.
        std::atomic<bool> cut { false };
        std::atomic<int> callbacksInside { 0 };
    };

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
    std::shared_ptr<StreamLink> link; // the callbacks' way to the backend
    WaveInHandle handle = NO_WAVE_IN;
    WaveInHandle lastHandle = NO_WAVE_IN;
    double inputLatencySeconds = 0;
    bool streamStarted = false;
    std::string deviceLabel; // of the open stream
    std::string endedReason; // the note for a stream that ends by itself, made at Open

    [[nodiscard]] bool IsOpen(WaveInHandle device) const { return stream && device == handle; }

    // The buffers, the backlog behind them and the stream's watchdog.
    CaptureRelay relay;
    std::atomic<bool> endedNoted { false };

    static int AudioCallback(const void* input, void* output, unsigned long frameCount,
        const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags, void* userData);
    static void FinishedCallback(void* userData);
    void OnAudio(const std::int16_t* input, unsigned long frameCount, PaStreamCallbackFlags statusFlags);

    void ResetStream();
};

void PortAudioWaveInput::Backend::ReadDeviceList()
{
    if (PortAudioBusy())
        return;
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
        const PaDeviceIndex device
            = initialized && !PortAudioBusy() ? Pa_GetDefaultInputDevice() : paNoDevice;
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
    if (PortAudioBusy()) {
        NoteFailureReason("cannot open " + DeviceLabel(deviceId) + ": " + STILL_CLOSING);
        return WAVE_ERROR;
    }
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
    auto* link = static_cast<StreamLink*>(userData);
    if (link->Enter()) {
        link->backend->OnAudio(static_cast<const std::int16_t*>(input), frameCount, statusFlags);
        link->Leave();
    }
    return paContinue;
}

void PortAudioWaveInput::Backend::FinishedCallback(void* userData)
{
    auto* link = static_cast<StreamLink*>(userData);
    if (!link->Enter())
        return;
    // Also after an abort of ours, which the relay, halted first, does not report.
    Backend* self = link->backend;
    if (!self->endedNoted.exchange(true))
        self->relay.NoteLost(std::move(self->endedReason));
    link->Leave();
}

// PortAudio's audio thread: no lock, no allocation, no waiting.
void PortAudioWaveInput::Backend::OnAudio(
    const std::int16_t* input, unsigned long frameCount, PaStreamCallbackFlags statusFlags)
{
    // What PortAudio prints on this thread when the stream fails is dropped.
    NoteAudioThread();
    if (statusFlags & paInputOverflow)
        relay.NoteHostOverflow();
    if (input)
        relay.Deliver(input, frameCount);
    else
        relay.NoteDelivery();
}

void PortAudioWaveInput::Backend::ResetStream()
{
    relay.Halt();
    if (streamStarted) {
        streamStarted = false;
        // Never Pa_StopStream: on a source that delivers nothing it waits for minutes.
        // Once the abort returns, the callback runs no more; until then it may,
        // so an abort left to finish alone has its callbacks cut off.
        const bool aborted = CallWithinCloseWait([aborting = stream, held = link] {
            (void)Pa_AbortStream(aborting);
            ForgetAudioThread();
        });
        if (!aborted)
            link->Cut();
    }
    relay.ReturnEveryBuffer();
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
    // Behind a close left to finish alone, if there is one, never beside it.
    if (backend->initialized)
        (void)CallWithinCloseWait([] { Pa_Terminate(); });
}

std::uint32_t PortAudioWaveInput::GetDeviceCount()
{
    // With a stream open, terminating PortAudio would end it; while PortAudio is
    // busy with a stream left to close, ReadDeviceList keeps the list as it is.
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

    // One callback per block: each brings exactly one buffer's worth, the fewest
    // wake-ups for the same moment of completion.
    const unsigned long framesPerBuffer = BLOCK_BYTES / (2 * format.channels);
    const WaveInHandle handle = b.lastHandle + 1;
    if (const WaveResult result
        = b.relay.Begin(handle, target, format, framesPerBuffer, b.DeviceLabel(deviceId));
        result != WAVE_OK)
        return result;
    auto link = std::make_shared<Backend::StreamLink>(&b);
    PaStream* stream = nullptr;
    {
        const LibraryCall call;
        const PaError error = Pa_OpenStream(&stream, &parameters, nullptr, format.samplesPerSecond,
            framesPerBuffer, paNoFlag, &Backend::AudioCallback, link.get());
        if (error != paNoError) {
            NoteFailureReason("cannot open " + b.DeviceLabel(deviceId) + ": " + PortAudioReason(error, call));
            b.relay.End();
            return ResultOf(error);
        }
    }
    b.deviceLabel = b.DeviceLabel(deviceId);
    Pa_SetStreamFinishedCallback(stream, &Backend::FinishedCallback);
    if (const PaStreamInfo* info = Pa_GetStreamInfo(stream))
        b.inputLatencySeconds = info->inputLatency;
    b.streamStarted = false;
    b.stream = stream;
    b.link = std::move(link);
    b.handle = b.lastHandle = handle;
    *device = b.handle;
    return WAVE_OK;
}

WaveResult PortAudioWaveInput::PrepareHeader(WaveInHandle device, WaveHeader* header)
{
    if (!backend->IsOpen(device))
        return WAVE_INVALID_HANDLE;
    return CaptureRelay::Prepare(header);
}

WaveResult PortAudioWaveInput::UnprepareHeader(WaveInHandle device, WaveHeader* header)
{
    if (!backend->IsOpen(device))
        return WAVE_INVALID_HANDLE;
    return CaptureRelay::Unprepare(header);
}

WaveResult PortAudioWaveInput::AddBuffer(WaveInHandle device, WaveHeader* header)
{
    if (!backend->IsOpen(device))
        return WAVE_INVALID_HANDLE;
    return backend->relay.Add(header);
}

WaveResult PortAudioWaveInput::Start(WaveInHandle device)
{
    Backend& b = *backend;
    if (!b.IsOpen(device))
        return WAVE_INVALID_HANDLE;
    if (b.streamStarted)
        return WAVE_OK;
    b.endedReason = b.deviceLabel
        + " stopped: its stream ended (the device was removed, or the audio server went away)";
    b.endedNoted = false;
    b.relay.Run();
    // The watchdog reports the device lost: capture does not look at this result.
    if (PortAudioBusy()) {
        b.relay.NoteLost("cannot start " + b.deviceLabel + ": " + STILL_CLOSING);
        return WAVE_ERROR;
    }
    b.link->Reconnect();
    const LibraryCall call;
    if (const PaError error = Pa_StartStream(b.stream); error != paNoError) {
        b.relay.NoteLost("cannot start " + b.deviceLabel + ": " + PortAudioReason(error, call));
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
    b.ResetStream();
    b.relay.End();
    const LibraryCall call;
    // Filled in by the close, which may finish after this has returned.
    auto error = std::make_shared<PaError>(paNoError);
    const bool closed = CallWithinCloseWait(
        [closing = b.stream, held = std::move(b.link), error] { *error = Pa_CloseStream(closing); });
    b.stream = nullptr;
    b.handle = NO_WAVE_IN;
    // One left to finish alone has taken the stream over: the handle is free as promised.
    if (!closed)
        return WAVE_OK;
    if (*error != paNoError)
        NoteFailureReason("cannot close " + b.deviceLabel + ": " + PortAudioReason(*error, call));
    return *error == paNoError ? WAVE_OK : WAVE_ERROR;
}

PortAudioWaveInput::LossCounts PortAudioWaveInput::Losses() const
{
    const CaptureRelay::LossCounts relayed = backend->relay.Losses();
    LossCounts counts;
    counts.overrunCount = relayed.overrunCount;
    counts.droppedFrameCount = relayed.droppedFrameCount;
    counts.hostOverflowCount = relayed.hostOverflowCount;
    return counts;
}

std::uint64_t PortAudioWaveInput::OverrunCount() const
{
    const LossCounts losses = Losses();
    return losses.overrunCount + losses.hostOverflowCount;
}

std::optional<PortAudioWaveInput::BlockTiming> PortAudioWaveInput::TimingOf(const WaveHeader* header) const
{
    if (const auto completed = backend->relay.CompletedAt(header))
        return BlockTiming { *completed };
    return std::nullopt;
}

double PortAudioWaveInput::InputLatencySeconds() const
{
    return backend->inputLatencySeconds;
}
