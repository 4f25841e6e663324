/*
 * Chooses one of two capture backends when constructed, the Pulse sound server or PortAudio, and
 * keeps to it for the object's life. Exactly one of the two pointers in the backend is set, so the
 * other methods test the Pulse pointer and otherwise use the PortAudio one unchecked. Callers
 * record through the reference from Input, while CompletedAt and PrintStatistics smooth over what
 * the two report differently.
 */
#include "platform/SystemAudioInput.h"

#include "platform/ConsoleText.h"
#include "platform/portaudio/PortAudioWaveInput.h"
#include "platform/pulse/PulseWaveInput.h"

struct SystemAudioInput::Backend {
    std::unique_ptr<PulseWaveInput> pulse;
    std::unique_ptr<PortAudioWaveInput> portAudio;
};

SystemAudioInput::SystemAudioInput(ToolNotifications&, AudioSystem system)
    : backend(std::make_unique<Backend>())
{
    // The server is probed only for the automatic choice; an explicit one is followed without
    // asking. A choice that is neither Pulse nor automatic ends at PortAudio.
    if (system == AudioSystem::Pulse || (system == AudioSystem::Automatic && PulseWaveInput::ServerMeant()))
        backend->pulse = std::make_unique<PulseWaveInput>();
    else
        backend->portAudio = std::make_unique<PortAudioWaveInput>();
}

// Defaulted here, where Backend is a complete type, as the unique_ptr needs to delete it.
SystemAudioInput::~SystemAudioInput() = default;

WaveInput& SystemAudioInput::Input()
{
    if (backend->pulse)
        return *backend->pulse;
    return *backend->portAudio;
}

std::optional<std::chrono::steady_clock::time_point> SystemAudioInput::CompletedAt(
    const WaveHeader* header) const
{
    if (backend->pulse)
        return backend->pulse->CompletedAt(header);
    // No timing for this header gives no time, rather than a made-up one.
    if (const std::optional<PortAudioWaveInput::BlockTiming> timing = backend->portAudio->TimingOf(header))
        return timing->completed;
    return std::nullopt;
}

void SystemAudioInput::PrintStatistics(std::FILE* stream) const
{
    if (backend->pulse) {
        const CaptureRelay::LossCounts losses = backend->pulse->Losses();
        PrintText(stream, "  audio system: the sound server, source %s, fragment as granted: %.3f s\n",
            backend->pulse->StreamSourceName().c_str(), backend->pulse->FragmentSeconds());
        PrintText(stream,
            "  overruns: %llu (%llu frames dropped); losses of the server: %llu (%llu frames found "
            "missing)\n",
            static_cast<unsigned long long>(losses.overrunCount),
            static_cast<unsigned long long>(losses.droppedFrameCount),
            static_cast<unsigned long long>(losses.hostOverflowCount),
            static_cast<unsigned long long>(losses.hostLostFrameCount));
        return;
    }
    PrintText(stream,
        "  audio system: PortAudio; input latency of the stream, as PortAudio states it: %.3f s\n",
        backend->portAudio->InputLatencySeconds());
    const PortAudioWaveInput::LossCounts losses = backend->portAudio->Losses();
    PrintText(stream, "  overruns: %llu (%llu frames dropped); overflows flagged by PortAudio: %llu\n",
        static_cast<unsigned long long>(losses.overrunCount),
        static_cast<unsigned long long>(losses.droppedFrameCount),
        static_cast<unsigned long long>(losses.hostOverflowCount));
}
