// tests/platform/ChildProcess.h - runs another program for a test, with a time limit.
//
// The child gets this process's environment with some variables replaced, and its
// output goes to files, so a chatty child can never block on a full pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ChildOptions {
    std::vector<std::string> environment; // "NAME=value", replacing or adding to ours
    std::filesystem::path standardOutput = "/dev/null";
    std::filesystem::path standardError = "/dev/null";
    std::filesystem::path standardInput = "/dev/null";
};

class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(const std::vector<std::string>& arguments, const ChildOptions& options);
    // A child still running is killed (SIGKILL) and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return processId; }
    [[nodiscard]] bool Running();
    void Signal(int signalNumber);
    // The exit status (128 + n after signal n), or none when the child is still
    // running after timeout.
    [[nodiscard]] std::optional<int> Wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it has not ended after grace; always reaped.
    int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    pid_t processId = -1;
    std::optional<int> exitStatus;
};

struct ChildResult {
    std::optional<int> exitStatus; // none: killed at the time limit
    std::string standardOutput;
    std::string standardError;
};

// Runs the program to its end, killing it at the time limit; outputs go through
// files in scratch.
ChildResult RunChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
    const std::filesystem::path& scratch, std::chrono::milliseconds timeLimit);

std::string ReadTextFile(const std::filesystem::path& file);
