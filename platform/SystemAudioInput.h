// platform/SystemAudioInput.h - the system's own audio input, for devices and listen.
//
// On Linux the sound server's sources through libpulse, or PortAudio's devices
// (options/AudioSystemOption.h says which is chosen when); WinMM on Windows,
// which takes no choice: the backend the recorder opens for real. Install
// Input() with UseWaveInput, and put it back before the input goes. It
// notifies through the tool's notifications, which must outlive it.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "options/AudioSystemOption.h"
#include "platform/ToolNotifications.h"
#include "platform/WaveInput.h"

class SystemAudioInput {
public:
    SystemAudioInput(ToolNotifications& notifications, AudioSystem system);
    ~SystemAudioInput();
    SystemAudioInput(const SystemAudioInput&) = delete;
    SystemAudioInput& operator=(const SystemAudioInput&) = delete;

    WaveInput& Input();

    // For --stats. When the device completed the block in header (its last
    // sample reached the program), where the backend tells it; none otherwise.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> CompletedAt(
        const WaveHeader* header) const;
    // The backend's own lines about the stream: its latency, the audio lost.
    void PrintStatistics(std::FILE* stream) const;

private:
    struct Backend;
    std::unique_ptr<Backend> backend;
};
