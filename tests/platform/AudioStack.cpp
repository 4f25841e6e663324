/*
 * Runs a private audio server for a test by way of a bash script, and gives clients the settings
 * to reach it. The constructor makes a directory, starts the script's serve command and asks its
 * wait command whether the server is up. Feed, Pactl and the client environment then work under
 * that same directory, so it must outlive the children that use it. The destructor therefore stops
 * feeder and daemon before it removes the files.
 */
#include "tests/platform/AudioStack.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;

std::filesystem::path AudioStackScript()
{
    return AUDIO_STACK_SCRIPT;
}

AudioStack::AudioStack()
{
    // Short: the daemon's socket path may not exceed 108 bytes.
    std::string pattern = "/tmp/vgas.XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a directory for the audio stack");
    stackDirectory = pattern;
    std::string log;
    for (int attempt = 0; attempt < 3; ++attempt) {
        StartDaemon();
        const ChildResult ready
            = RunChild({ "bash", AudioStackScript().string(), "wait", stackDirectory.string(), "10" }, {},
                stackDirectory, 15s);
        if (ready.exitStatus == 0)
            return;
        log += ready.standardError;
        // Destroying the ChildProcess kills and reaps the daemon that did not answer, so the next
        // attempt does not share the directory with it.
        daemon.reset();
    }
    // A constructor that throws gets no destructor call, so the directory has to be removed here.
    std::filesystem::remove_all(stackDirectory);
    throw std::runtime_error("the audio stack did not start:\n" + log);
}

AudioStack::~AudioStack()
{
    if (feeder)
        feeder->Stop(1000ms);
    if (daemon)
        daemon->Stop(3000ms);
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(stackDirectory, ignored);
}

void AudioStack::StartDaemon()
{
    ChildOptions options;
    options.standardOutput = stackDirectory / "serve.out";
    options.standardError = stackDirectory / "serve.err";
    daemon = std::make_unique<ChildProcess>(
        std::vector<std::string> { "bash", AudioStackScript().string(), "serve", stackDirectory.string() },
        options);
}

std::vector<std::string> AudioStack::ClientEnvironment() const
{
    return { "PULSE_SERVER=unix:" + (stackDirectory / "run" / "native").string(),
        "XDG_CONFIG_HOME=" + (stackDirectory / "config").string() };
}

void AudioStack::UseInThisProcess() const
{
    for (const std::string& variable : ClientEnvironment()) {
        const std::size_t equals = variable.find('=');
        setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
    }
}

void AudioStack::Feed(const std::filesystem::path& rawFile)
{
    ChildOptions options;
    options.standardError = stackDirectory / "feed.err";
    // The new feeder is started before the assignment destroys, and so kills, an earlier one.
    feeder = std::make_unique<ChildProcess>(std::vector<std::string> { "bash", AudioStackScript().string(),
                                                "feed", stackDirectory.string(), rawFile.string() },
        options);
}

void AudioStack::KillServer()
{
    if (daemon) {
        daemon->Signal(SIGKILL);
        (void)daemon->Wait(5000ms);
    }
}

std::optional<std::string> AudioStack::Pactl(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command { "pactl" };
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildResult result = RunChild(command, ClientEnvironment(), stackDirectory, 10s);
    // An empty status, left when pactl ran into the 10 s limit, also compares unequal to 0 and
    // counts as failure.
    if (result.exitStatus != 0)
        return std::nullopt;
    return result.standardOutput;
}
