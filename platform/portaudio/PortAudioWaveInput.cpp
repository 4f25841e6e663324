#include "platform/portaudio/PortAudioWaveInput.h"

#include <portaudio.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/RecorderState.h"
#include "platform/FailureReason.h"
#include "platform/portaudio/LibraryMessages.h"
#include "platform/relay/CaptureRelay.h"

namespace {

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
        static_cast<const std::int16_t*>(input), frameCount, statusFlags);
    return paContinue;
}

void PortAudioWaveInput::Backend::FinishedCallback(void* userData)
{
    // Also after an abort of ours, which the relay, halted first, does not report.
    auto* self = static_cast<Backend*>(userData);
    if (!self->endedNoted.exchange(true))
        self->relay.NoteLost(std::move(self->endedReason));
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
        // Never Pa_StopStream: on a source that delivers nothing it waits for minutes.
        // Once the abort returns, the callback runs no more.
        const LibraryCall call;
        Pa_AbortStream(stream);
        streamStarted = false;
        ForgetAudioThread();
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

    // One callback per block: each brings exactly one buffer's worth, the fewest
    // wake-ups for the same moment of completion.
    const unsigned long framesPerBuffer = BLOCK_BYTES / (2 * format.channels);
    const WaveInHandle handle = b.lastHandle + 1;
    if (const WaveResult result
        = b.relay.Begin(handle, target, format, framesPerBuffer, b.DeviceLabel(deviceId));
        result != WAVE_OK)
        return result;
    PaStream* stream = nullptr;
    {
        const LibraryCall call;
        const PaError error = Pa_OpenStream(&stream, &parameters, nullptr, format.samplesPerSecond,
            framesPerBuffer, paNoFlag, &Backend::AudioCallback, &b);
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
    const LibraryCall call;
    if (const PaError error = Pa_StartStream(b.stream); error != paNoError) {
        // The watchdog reports the device lost: capture does not look at this result.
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
    const PaError error = Pa_CloseStream(b.stream);
    if (error != paNoError)
        NoteFailureReason("cannot close " + b.deviceLabel + ": " + PortAudioReason(error, call));
    b.stream = nullptr;
    b.handle = NO_WAVE_IN;
    return error == paNoError ? WAVE_OK : WAVE_ERROR;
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
