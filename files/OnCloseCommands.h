// files/OnCloseCommands.h - --on-close: a program run on each recording file closed complete.
//
// The program gets the file's full path as its one argument, with no shell
// between (ChildProgram.h). It is started and left to run: the processing
// thread never waits for it, and its end is looked for at every Poll. At most
// MAX_RUNNING_COMMANDS run at once; files closed meanwhile wait in their order.
// A program that cannot be started, ends with a status other than 0 or runs
// past the time limit (then killed) goes to the caller's report with the
// file's path and what happened; recording goes on whatever it does. The
// report is called from Add, Poll and Finish, so it must not call back into
// them (a modal box's nested loop could). Processing thread only.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/ChildProgram.h"

inline constexpr std::size_t MAX_RUNNING_COMMANDS = 4;
inline constexpr std::chrono::seconds DEFAULT_COMMAND_TIME_LIMIT { 600 };
// How long listen's end waits for the commands still running or waiting.
inline constexpr std::chrono::seconds COMMANDS_WAIT_AT_END { 5 };

class OnCloseCommands {
public:
    using Clock = std::chrono::steady_clock;

    // Told the file's path and what went wrong, as a short English phrase.
    using Report = std::function<void(const std::string& path, const std::string& what)>;

    OnCloseCommands(std::string program, Clock::duration timeLimit, Report report);
    ~OnCloseCommands() = default;
    OnCloseCommands(const OnCloseCommands&) = delete;
    OnCloseCommands& operator=(const OnCloseCommands&) = delete;

    // Runs the program on path now, or once a running one has ended.
    void Add(const std::string& path);
    // Takes the ended programs, says which failed, kills those past the time
    // limit and starts the waiting ones in the room made. Never waits.
    void Poll();
    // At the end: polls until nothing runs or waits, for at most wait; then
    // reports each program still running (left to run, not killed) and each
    // file it never ran on.
    void Finish(Clock::duration wait);

    // Whether any program failed, as reported, or was left at the end.
    [[nodiscard]] bool AnyFailed() const { return anyFailed; }

private:
    struct Running {
        ChildHandle child;
        std::string path;
        Clock::time_point started;
        bool killed;
    };

    void StartWaiting();
    void Tell(const std::string& path, const std::string& what);

    std::string program;
    Clock::duration timeLimit;
    Report report;
    std::vector<Running> running;
    std::deque<std::string> waiting;
    bool anyFailed = false;
};
