// tests/platform/AudioStack.h - a private sound server for one test (scripts/audio-stack.sh):
// PulseAudio, or PipeWire with its pulse server.
//
// Either server offers the same names at the capture format: the null sink
// "testsink" whose monitor "testsink.monitor" is the default source, so what Feed
// plays comes back out of the capture devices "default", "pulse" and "testmic" bit
// for bit, in real time; a second null sink "scanner" whose monitor
// "scanner.monitor" is not the default source and is described as
// SCANNER_DESCRIPTION; "stallmic", which opens but never delivers; and, for ALSA
// clients, "only48k", which records at 48000 Hz only. Each stack has its own
// short directory, so tests may run in parallel. The server is this process's
// descendant and dies with it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/ChildProcess.h"

enum class AudioServer { PulseAudio, PipeWire };

// The device.description of the "scanner" sink, as scripts/audio-stack.sh sets it;
// its monitor's description is derived from it by the server.
inline constexpr const char* SCANNER_DESCRIPTION = "Scanner Küche – Kanal 2";

class AudioStack {
public:
    // Starts the server and waits until it offers every name above (up to three
    // attempts); throws std::runtime_error with the server's log when it never does.
    explicit AudioStack(AudioServer server = AudioServer::PulseAudio);
    // Stops the feeders and the server and removes the directory.
    ~AudioStack();
    AudioStack(const AudioStack&) = delete;
    AudioStack& operator=(const AudioStack&) = delete;

    // PULSE_SERVER and XDG_CONFIG_HOME for a client of this stack.
    std::vector<std::string> ClientEnvironment() const;
    // The same, set in this process, for PortAudio used in-process: it must be in
    // place before PortAudio is initialised.
    void UseInThisProcess() const;

    // Plays raw s16le/mono/44100 samples from file into the sink, from now on; a
    // sink fed before is fed the new file instead, the other sinks go on.
    void Feed(const std::filesystem::path& rawFile, const std::string& sink = "testsink");
    // Ends the process the clients talk to at once, as if it crashed (pulseaudio,
    // or pipewire-pulse), and returns once it has gone.
    void KillServer();
    // After KillServer: starts that process again in the same directory and
    // returns once it offers every name above (throws std::runtime_error with
    // the log when it never does). Feed again: the feeders went with it.
    void RestartServer();
    // Stops that process (SIGSTOP) until ResumeServer, which is harmless when it
    // was not stopped.
    void StallServer();
    void ResumeServer();
    // Runs pactl against this stack: its output, or none when it failed.
    [[nodiscard]] std::optional<std::string> Pactl(const std::vector<std::string>& arguments) const;

    AudioServer server() const { return audioServer; }
    const std::filesystem::path& directory() const { return stackDirectory; }

private:
    void StartServer();
    // The process the clients talk to, as the script recorded it; -1 when unknown.
    pid_t ServerProcessId() const;

    AudioServer audioServer;
    std::filesystem::path stackDirectory;
    std::unique_ptr<ChildProcess> daemon;
    std::map<std::string, std::unique_ptr<ChildProcess>> feeders;
};

// Where the stack's script lives.
std::filesystem::path AudioStackScript();
