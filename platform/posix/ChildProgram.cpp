/*
 * Starts a program in the background and lets the caller poll for its end without blocking. The
 * handle is the process id itself, so it means this child only until ChildExitStatus has returned
 * a status; after that the system may give the id to another process. KillChildProgram and
 * ChildProcessId are therefore for use before that point.
 */
#include "platform/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

pid_t ProcessOf(ChildHandle child)
{
    return static_cast<pid_t>(child);
}

// What the child starts from, undone in one place whichever step failed.
struct SpawnSettings {
    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
    // These record which inits succeeded, since only those objects may be destroyed.
    bool actionsMade = false;
    bool attributesMade = false;

    ~SpawnSettings()
    {
        if (actionsMade)
            posix_spawn_file_actions_destroy(&actions);
        if (attributesMade)
            posix_spawnattr_destroy(&attributes);
    }

    int Make()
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
        // The child's standard output joins this process's standard error, so its text never mixes
        // with what this process writes to standard output.
        if (const int error = posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
            error != 0)
            return error;
        // The child starts with every signal delivered and at its default, as
        // from a shell, whatever this process blocks or handles itself.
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
        if (const int error = posix_spawnattr_setpgroup(&attributes, 0); error != 0)
            return error;
        // The mask, defaults and group set above take effect only when their flags are named here.
        return posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
};

}

int StartChildProgram(
    const std::string& program, const std::vector<std::string>& arguments, ChildHandle& child)
{
    SpawnSettings settings;
    if (const int error = settings.Make(); error != 0)
        return error;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t process = 0;
    // Unlike posix_spawn, this searches PATH when the name holds no slash. The error comes back as
    // the result, not in errno, and child is then left untouched.
    if (const int error = posix_spawnp(
            &process, program.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
        error != 0)
        return error;
    child = static_cast<ChildHandle>(process);
    return 0;
}

// Empty while the child runs. The first status returned also reaps it, so the caller must keep
// that value: asking again normally finds no such child and gives -1.
std::optional<int> ChildExitStatus(ChildHandle child)
{
    int status = 0;
    pid_t ended = 0;
    do
        ended = waitpid(ProcessOf(child), &status, WNOHANG);
    while (ended < 0 && errno == EINTR);
    if (ended == 0)
        return std::nullopt;
    if (ended < 0)
        return -1;
    // An end by SIGKILL, signal 9, reads as 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void KillChildProgram(ChildHandle child)
{
    // This does not reap: ChildExitStatus must still be polled to collect the child.
    static_cast<void>(kill(ProcessOf(child), SIGKILL));
}

std::int64_t ChildProcessId(ChildHandle child)
{
    return ProcessOf(child);
}
