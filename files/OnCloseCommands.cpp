/*
 * Runs a program once for each path added, with the path as its argument, and reports what goes
 * wrong. Paths wait in a queue until StartWaiting moves them into the limited list of running
 * children; Poll takes ended children out, kills those past the time limit and fills the freed
 * places. No thread or timer does this here, so ends and overruns are noticed only when Poll is
 * called. Finish polls for a bounded time, then reports and forgets what is left.
 */
#include "files/OnCloseCommands.h"

#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// How often the end looks for programs that have ended.
constexpr std::chrono::milliseconds END_POLL_INTERVAL { 50 };

}

OnCloseCommands::OnCloseCommands(std::string program, Clock::duration timeLimit, Report report)
    : program(std::move(program))
    , timeLimit(timeLimit)
    , report(std::move(report))
{
}

void OnCloseCommands::Add(const std::string& path)
{
    waiting.push_back(path);
    StartWaiting();
}

void OnCloseCommands::Poll()
{
    const Clock::time_point now = Clock::now();
    for (auto command = running.begin(); command != running.end();) {
        if (const std::optional<int> status = ChildExitStatus(command->child)) {
            // A killed program's status says only that it was killed, as told.
            if (*status != 0 && !command->killed)
                Tell(command->path, "exit status " + std::to_string(*status));
            // erase returns the entry after the removed one, so the loop goes on without the
            // increment below.
            command = running.erase(command);
            continue;
        }
        // Its end is taken by a later look, as every other one's.
        if (!command->killed && now - command->started >= timeLimit) {
            KillChildProgram(command->child);
            // Keeps later looks from killing and reporting it again; the entry still takes up a
            // place until its exit status is read.
            command->killed = true;
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g", std::chrono::duration<double>(timeLimit).count());
            Tell(command->path, std::string("still running after ") + limit + " s: killed");
        }
        ++command;
    }
    StartWaiting();
}

void OnCloseCommands::Finish(Clock::duration wait)
{
    const Clock::time_point until = Clock::now() + wait;
    // One look before the loop, so that even a wait of zero collects what has already ended.
    Poll();
    while ((!running.empty() || !waiting.empty()) && Clock::now() < until) {
        std::this_thread::sleep_for(END_POLL_INTERVAL);
        Poll();
    }
    for (const Running& command : running)
        Tell(command.path,
            "still running at the end, left to run (process " + std::to_string(ChildProcessId(command.child))
                + ")");
    for (const std::string& path : waiting)
        Tell(path, "not run: the recorder ended first");
    running.clear();
    waiting.clear();
}

void OnCloseCommands::StartWaiting()
{
    while (running.size() < MAX_RUNNING_COMMANDS && !waiting.empty()) {
        const std::string path = std::move(waiting.front());
        waiting.pop_front();
        ChildHandle child {};
        if (const int error = StartChildProgram(program, { path }, child); error != 0) {
            Tell(path, "cannot start " + program + ": " + std::strerror(error));
            // A failed start takes no place, so the loop tries the next path at once; the failed
            // path is reported and not queued again.
            continue;
        }
        running.push_back({ child, path, Clock::now(), false });
    }
}

void OnCloseCommands::Tell(const std::string& path, const std::string& what)
{
    anyFailed = true;
    report(path, what);
}
