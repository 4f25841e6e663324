// tests/platform/AudioStack.h - a private PulseAudio for one test (scripts/audio-stack.sh).
//
// A null sink at the capture format whose monitor is the default source, so what
// Feed plays comes back out of the capture devices "default", "pulse" and
// "testmic" bit for bit, in real time; "stallmic" never delivers; "only48k"
// records at 48000 Hz only. Each stack has its own short directory, so tests may
// run in parallel. The daemon is this process's child and dies with it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/ChildProcess.h"

class AudioStack {
public:
    // Starts the daemon and waits until it answers (up to three attempts);
    // throws std::runtime_error with the daemon's log when it never does.
    AudioStack();
    // Stops the feeder and the daemon and removes the directory.
    ~AudioStack();
    AudioStack(const AudioStack&) = delete;
    AudioStack& operator=(const AudioStack&) = delete;

    // PULSE_SERVER and XDG_CONFIG_HOME for a client of this stack.
    std::vector<std::string> ClientEnvironment() const;
    // The same, set in this process, for PortAudio used in-process: it must be in
    // place before PortAudio is initialised.
    void UseInThisProcess() const;

    // Plays raw s16le/mono/44100 samples from file into the sink, from now on.
    void Feed(const std::filesystem::path& rawFile);
    // Ends the audio server at once, as if it crashed.
    void KillServer();
    // Runs pactl against this stack: its output, or none when it failed.
    [[nodiscard]] std::optional<std::string> Pactl(const std::vector<std::string>& arguments) const;

    const std::filesystem::path& directory() const { return stackDirectory; }

private:
    void StartDaemon();

    std::filesystem::path stackDirectory;
    std::unique_ptr<ChildProcess> daemon;
    std::unique_ptr<ChildProcess> feeder;
};

// Where the stack's script lives.
std::filesystem::path AudioStackScript();
