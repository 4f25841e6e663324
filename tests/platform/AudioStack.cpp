/*
 * Runs a private sound server for a test through a shell script, which is called to serve, to wait
 * until the server is ready and to feed a sink. The serving script and each feeder are child
 * processes owned here. The script records the server's process id in server.pid, and killing,
 * stalling and resuming go by that file, because on PipeWire the process clients talk to is not
 * our direct child. Restarting is meant to follow a kill.
 */
#include "tests/platform/AudioStack.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

std::filesystem::path AudioStackScript()
{
    return AUDIO_STACK_SCRIPT;
}

namespace {

// The word the script's serve command takes for each server.
const char* ScriptServerName(AudioServer server)
{
    return server == AudioServer::PipeWire ? "pipewire" : "pulseaudio";
}

}

AudioStack::AudioStack(AudioServer server)
    : audioServer(server)
{
    // Short: the server's socket path may not exceed 108 bytes.
    std::string pattern = "/tmp/vgas.XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so the pattern holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a directory for the audio stack");
    stackDirectory = pattern;
    std::string log;
    for (int attempt = 0; attempt < 3; ++attempt) {
        StartServer();
        // Generous: under ctest -j on a loaded machine a PipeWire stack, four
        // processes and a session manager, has taken seconds to be ready.
        const ChildResult ready
            = RunChild({ "bash", AudioStackScript().string(), "wait", stackDirectory.string(), "20" }, {},
                stackDirectory, 30s);
        if (ready.exitStatus == 0)
            return;
        log += ready.standardError;
        // Ends this attempt's server before the next one starts in the same directory.
        daemon.reset();
    }
    // The destructor does not run when a constructor throws, so the directory is removed here.
    std::filesystem::remove_all(stackDirectory);
    throw std::runtime_error("the audio stack did not start:\n" + log);
}

AudioStack::~AudioStack()
{
    for (auto& [sink, feeder] : feeders)
        feeder->Stop(1000ms);
    if (daemon) {
        // A stopped server would not end on TERM.
        ResumeServer();
        daemon->Stop(3000ms);
    }
    std::error_code ignored;
    // The error code overload does not throw on a failed removal, which in a destructor would end
    // the program.
    std::filesystem::remove_all(stackDirectory, ignored);
}

void AudioStack::StartServer()
{
    // A leftover id from an earlier start could be taken for the new server's.
    std::filesystem::remove(stackDirectory / "server.pid");
    ChildOptions options;
    options.standardOutput = stackDirectory / "serve.out";
    options.standardError = stackDirectory / "serve.err";
    const std::vector<std::string> command { "bash", AudioStackScript().string(), "serve",
        stackDirectory.string(), ScriptServerName(audioServer) };
    // The new child starts before the assignment destroys the old one, so callers must have ended
    // that first.
    daemon = std::make_unique<ChildProcess>(command, options);
}

pid_t AudioStack::ServerProcessId() const
{
    const std::string text = ReadTextFile(stackDirectory / "server.pid");
    const pid_t processId = static_cast<pid_t>(std::atol(text.c_str()));
    // kill treats 0 and negative numbers as groups of processes, so callers signal only an id
    // above 0. Text that is no number reads as 0 and becomes -1.
    return processId > 0 ? processId : -1;
}

std::vector<std::string> AudioStack::ClientEnvironment() const
{
    return { "PULSE_SERVER=unix:" + (stackDirectory / "run" / "native").string(),
        "XDG_CONFIG_HOME=" + (stackDirectory / "config").string() };
}

void AudioStack::UseInThisProcess() const
{
    for (const std::string& variable : ClientEnvironment()) {
        // Splits at the first equals sign, so the value may contain others.
        const std::size_t equals = variable.find('=');
        setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
}

void AudioStack::Feed(const std::filesystem::path& rawFile, const std::string& sink)
{
    ChildOptions options;
    options.standardError = stackDirectory / ("feed-" + sink + ".err");
    // The feeder this replaces is killed first, so two never play into one sink.
    feeders[sink].reset();
    const std::vector<std::string> command { "bash", AudioStackScript().string(), "feed",
        stackDirectory.string(), rawFile.string(), sink };
    feeders[sink] = std::make_unique<ChildProcess>(command, options);
}

void AudioStack::KillServer()
{
    if (!daemon)
        return;
    // Read before the file is removed, as nothing else here knows the id.
    const pid_t processId = ServerProcessId();
    // Its number may be given to another process once it has gone.
    std::filesystem::remove(stackDirectory / "server.pid");
    if (audioServer == AudioServer::PulseAudio) {
        // The daemon is our child itself: kill and reap it.
        daemon->Signal(SIGKILL);
        (void)daemon->Wait(5000ms);
        return;
    }
    // pipewire-pulse is the script's child, reaped there.
    if (processId <= 0 || kill(processId, SIGKILL) != 0)
        return;
    // Signal 0 only asks whether the process exists. It does until the script has reaped it, so
    // this waits for that, for about 5 seconds at most.
    for (int tries = 0; tries < 500 && kill(processId, 0) == 0; ++tries)
        std::this_thread::sleep_for(10ms);
}

void AudioStack::RestartServer()
{
    for (auto& [sink, feeder] : feeders)
        feeder->Stop(1000ms);
    feeders.clear();
    // On PulseAudio the script's process is gone and starts anew. On PipeWire it is still running
    // and is signalled to bring its server back.
    if (audioServer == AudioServer::PulseAudio)
        StartServer();
    else if (daemon)
        daemon->Signal(SIGUSR1);
    const ChildResult ready
        = RunChild({ "bash", AudioStackScript().string(), "wait", stackDirectory.string(), "20" }, {},
            stackDirectory, 30s);
    if (ready.exitStatus != 0)
        throw std::runtime_error("the audio stack did not start again:\n" + ready.standardError);
}

void AudioStack::StallServer()
{
    if (const pid_t processId = ServerProcessId(); daemon && processId > 0)
        kill(processId, SIGSTOP);
}

void AudioStack::ResumeServer()
{
    if (const pid_t processId = ServerProcessId(); daemon && processId > 0)
        kill(processId, SIGCONT);
}

// Success without output gives an empty string, which differs from no value.
std::optional<std::string> AudioStack::Pactl(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command { "pactl" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildResult result = RunChild(command, ClientEnvironment(), stackDirectory, 10s);
    if (result.exitStatus != 0)
        return std::nullopt;
    return result.standardOutput;
}
