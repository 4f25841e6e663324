/*
 * Spawns programs, polls for their end and turns the wait status into one number. The shared state
 * is exitStatus: while it is empty the child has not been reaped and its process id is still its
 * own; once Wait or Stop fills it, no more signals go to that id. RunChild combines the steps:
 * spawn with output files, wait up to the limit, let the destructor kill a late child, then read
 * the files.
 */
#include "tests/platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& replacements)
{
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable(*entry);
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = false;
        // An inherited variable that has a replacement is dropped here and the replacement
        // appended below, so the child does not get both the old and the new entry.
        for (const std::string& replacement : replacements)
            replaced = replaced || replacement.substr(0, replacement.find('=')) == name;
        if (!replaced)
            merged.push_back(variable);
    }
    merged.insert(merged.end(), replacements.begin(), replacements.end());
    return merged;
}

std::vector<char*> PointersTo(std::vector<std::string>& strings)
{
    // The pointers lead into the strings' own storage, so the vector passed in must stay alive and
    // unchanged until the spawn call. The null at the end marks the end of argv and envp.
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

int StatusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    // Wait and Stop ask waitpid for ended children only, so one that did not exit was ended by a
    // signal: SIGKILL, 9, gives 137.
    return 128 + WTERMSIG(waitStatus);
}

}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const ChildOptions& options)
{
    std::vector<std::string> argumentCopy = arguments;
    std::vector<std::string> environment = MergedEnvironment(options.environment);
    std::vector<char*> argv = PointersTo(argumentCopy);
    std::vector<char*> envp = PointersTo(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.standardInput.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, options.standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(
        &actions, STDERR_FILENO, options.standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The spawn call returns its error number instead of setting errno.
    const int error = posix_spawnp(&processId, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess()
{
    if (!exitStatus)
        Stop(std::chrono::milliseconds(0));
}

bool ChildProcess::Running()
{
    return !Wait(std::chrono::milliseconds(0));
}

void ChildProcess::Signal(int signalNumber)
{
    // After reaping, the system may give the id to another process, so a signal must not be sent
    // any more.
    if (!exitStatus)
        kill(processId, signalNumber);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitStatus) {
        int waitStatus = 0;
        // The child is polled before the clock is looked at, so a timeout of 0 still notices one
        // that has already ended.
        if (waitpid(processId, &waitStatus, WNOHANG) == processId)
            exitStatus = StatusOf(waitStatus);
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitStatus;
}

int ChildProcess::Stop(std::chrono::milliseconds grace)
{
    Signal(SIGTERM);
    if (!Wait(grace)) {
        Signal(SIGKILL);
        int waitStatus = 0;
        // SIGKILL cannot be caught or ignored, so this wait may block without a limit.
        waitpid(processId, &waitStatus, 0);
        exitStatus = StatusOf(waitStatus);
    }
    return *exitStatus;
}

std::string ReadTextFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>() };
}

ChildResult RunChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
    const std::filesystem::path& scratch, std::chrono::milliseconds timeLimit)
{
    ChildOptions options;
    options.environment = environment;
    options.standardOutput = scratch / "child.out";
    options.standardError = scratch / "child.err";
    ChildResult result;
    {
        // The inner scope destroys a late child, and so kills and reaps it, before its output is
        // read; the status stored in the result stays empty.
        ChildProcess child(arguments, options);
        result.exitStatus = child.Wait(timeLimit);
    }
    result.standardOutput = ReadTextFile(options.standardOutput);
    result.standardError = ReadTextFile(options.standardError);
    return result;
}
