/*
 * Puts a PortAudio input behind the interface the tool uses. The backend is created with the
 * object, and the reference from Input points into it, so it must not be used after the object is
 * gone. Completion times and loss counts are read from that same input.
 */
#include "cli/SystemAudioInput.h"

#include "cli/ConsoleText.h"
#include "platform/portaudio/PortAudioWaveInput.h"

struct SystemAudioInput::Backend {
    PortAudioWaveInput input;
};

// The notifications are not needed to build this backend, so the parameter stays unnamed.
SystemAudioInput::SystemAudioInput(ToolNotifications&)
    : backend(std::make_unique<Backend>())
{
}

SystemAudioInput::~SystemAudioInput() = default;

WaveInput& SystemAudioInput::Input()
{
    return backend->input;
}

std::optional<std::chrono::steady_clock::time_point> SystemAudioInput::CompletedAt(
    const WaveHeader* header) const
{
    // Without a timing for this header the caller gets none, not a made-up time.
    if (const std::optional<PortAudioWaveInput::BlockTiming> timing = backend->input.TimingOf(header))
        return timing->completed;
    return std::nullopt;
}

void SystemAudioInput::PrintStatistics(std::FILE* stream) const
{
    PrintText(stream, "  input latency of the stream, as PortAudio states it: %.3f s\n",
        backend->input.InputLatencySeconds());
    const PortAudioWaveInput::LossCounts losses = backend->input.Losses();
    PrintText(stream, "  overruns: %llu (%llu frames dropped); overflows flagged by PortAudio: %llu\n",
        static_cast<unsigned long long>(losses.overrunCount),
        static_cast<unsigned long long>(losses.droppedFrameCount),
        static_cast<unsigned long long>(losses.hostOverflowCount));
}
