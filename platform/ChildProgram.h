// platform/ChildProgram.h - another program, started with its arguments as they are
// and watched without waiting for it.
//
// No shell comes between: each argument reaches the program unchanged, with its
// spaces, quotes and shell characters (posix_spawnp on POSIX; on Windows
// CreateProcessW with a command line quoted as CommandLineQuoting.h says). The
// program's standard input is the null device and its standard output goes to
// this process's standard error, so that what it prints never mixes with this
// process's own output; its standard error is this process's. On POSIX it runs
// in a process group of its own: a Ctrl-C at the terminal, meant for this
// process, does not cut it short. Paths and arguments are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using ChildHandle = std::intptr_t;

// Starts program (a path, or a name looked up in PATH) with arguments after its
// own name. 0 with child set; else the errno of why it could not start
// (ENOENT for no such program, EACCES for one that may not be run, ...), and
// nothing runs.
[[nodiscard]] int StartChildProgram(
    const std::string& program, const std::vector<std::string>& arguments, ChildHandle& child);

// Never waits: none while the program runs; once it has ended, its exit code,
// or 128 + N after signal N on POSIX; -1 when the system lost track of it. After an exit status has been
// returned the handle is released and must not be used again.
[[nodiscard]] std::optional<int> ChildExitStatus(ChildHandle child);

// Ends the program at once (SIGKILL, TerminateProcess); ChildExitStatus tells
// its end soon after.
void KillChildProgram(ChildHandle child);

// The program's process id, for telling which one was left running.
[[nodiscard]] std::int64_t ChildProcessId(ChildHandle child);
