/*
 * Runs a program as a child whose standard output and standard error arrive through two pipes.
 * Start makes the pipes, spawns the child and keeps the reading ends; Read drains either stream
 * until it returns 0, and Wait collects the exit status. RequestStop may come from another thread
 * while Wait is pending: the mutex and the ended flag they share keep a signal from going to a
 * process id already given up. A child blocks once a pipe nobody reads is full, so both streams
 * need draining for Wait to return.
 */
#include "platform/CapturedChild.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace {

// What the child starts from, undone in one place whichever step failed.
struct SpawnSettings {
    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
    // Destroying an object whose init failed is undefined, so each flag is set only after its init
    // has succeeded.
    bool actionsMade = false;
    bool attributesMade = false;

    ~SpawnSettings()
    {
        if (actionsMade)
            posix_spawn_file_actions_destroy(&actions);
        if (attributesMade)
            posix_spawnattr_destroy(&attributes);
    }

    int Make(int outputEnd, int errorEnd)
    {
        if (const int error = posix_spawn_file_actions_init(&actions); error != 0)
            return error;
        actionsMade = true;
        if (const int error = posix_spawnattr_init(&attributes); error != 0)
            return error;
        attributesMade = true;
        if (const int error
            = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            error != 0)
            return error;
        // The pipe ends are close-on-exec, but the copies dup2 makes are not, so these survive
        // into the program.
        if (const int error = posix_spawn_file_actions_adddup2(&actions, outputEnd, STDOUT_FILENO);
            error != 0)
            return error;
        if (const int error = posix_spawn_file_actions_adddup2(&actions, errorEnd, STDERR_FILENO); error != 0)
            return error;
        // Every signal delivered and at its default, whatever this process
        // blocks or handles itself, so the child catches its own requests.
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        if (const int error = posix_spawnattr_setsigmask(&attributes, &none); error != 0)
            return error;
        if (const int error = posix_spawnattr_setsigdefault(&attributes, &all); error != 0)
            return error;
        // Group 0 gives the child a new group under its own process id, so Ctrl+C at the terminal
        // does not reach it directly.
        if (const int error = posix_spawnattr_setpgroup(&attributes, 0); error != 0)
            return error;
        return posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
};

}

CapturedChild::~CapturedChild()
{
    for (const std::intptr_t stream : streams)
        if (stream >= 0)
            close(static_cast<int>(stream));
}

int CapturedChild::Start(const std::string& program, const std::vector<std::string>& arguments)
{
    int outputPipe[2];
    int errorPipe[2];
    if (pipe2(outputPipe, O_CLOEXEC) != 0)
        return errno;
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(outputPipe[0]);
        close(outputPipe[1]);
        return error;
    }
    std::vector<char*> argv;
    // Room for the program name and the closing null: two arguments make four entries.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    SpawnSettings settings;
    int error = settings.Make(outputPipe[1], errorPipe[1]);
    pid_t child = 0;
    if (error == 0)
        error = posix_spawn(
            &child, program.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
    // The child has its own copies of the writing ends: the streams end when it does.
    close(outputPipe[1]);
    close(errorPipe[1]);
    if (error != 0) {
        close(outputPipe[0]);
        close(errorPipe[0]);
        return error;
    }
    // Set only on success, so a failed Start leaves the destructor no new descriptors to close.
    process = child;
    streams[0] = outputPipe[0];
    streams[1] = errorPipe[0];
    return 0;
}

// Blocks until bytes arrive and may return fewer than count. The end of the stream and a read
// error both give 0.
std::size_t CapturedChild::Read(Stream stream, char* bytes, std::size_t count)
{
    const int descriptor = static_cast<int>(streams[stream == Stream::Output ? 0 : 1]);
    for (;;) {
        const ssize_t readBytes = read(descriptor, bytes, count);
        if (readBytes < 0 && errno == EINTR)
            continue;
        return readBytes > 0 ? static_cast<std::size_t>(readBytes) : 0;
    }
}

void CapturedChild::RequestStop(int number)
{
    const std::lock_guard<std::mutex> lock(ending);
    // Once reaped, the process id may be another's.
    if (!ended)
        static_cast<void>(kill(static_cast<pid_t>(process), number));
}

int CapturedChild::Wait()
{
    const auto child = static_cast<pid_t>(process);
    // Waits without reaping, so that RequestStop never meets a reused id.
    siginfo_t info {};
    // The mutex is not held during this long wait, so RequestStop can still signal the child.
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) { }
    const std::lock_guard<std::mutex> lock(ending);
    ended = true;
    int status = 0;
    pid_t reaped = 0;
    // The child has already ended, so this returns without holding the mutex for long.
    do
        reaped = waitpid(child, &status, 0);
    while (reaped < 0 && errno == EINTR);
    if (reaped < 0)
        return -1;
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137, as a shell reports it.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

unsigned AvailableProcessorCount()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    // Reached when the affinity call fails, as it can with more processors than cpu_set_t holds;
    // hardware_concurrency may answer 0, hence the minimum of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}
