// platform/CapturedChild.h - another program whose standard output and error come back through pipes.
//
// Started as ChildProgram.h starts a program (no shell, each argument as it
// is, standard input the null device), but what it prints comes back to this
// process, its standard output and its standard error each through a pipe of
// its own, and it hears the requests to stop that this process hears
// (StopRequests.h). On POSIX it runs in a process group of its own, so that a
// Ctrl-C at the terminal reaches this process alone, which passes each
// request on with RequestStop, once; on Windows it shares this process's
// console, whose Ctrl-C and closing reach every program on it, so RequestStop
// has nothing to pass on there. Start from one thread only: on Windows a
// child started meanwhile from another would inherit the pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CapturedChild {
public:
    enum class Stream { Output, Error };

    CapturedChild() = default;
    // Closes this end of the pipes. The child must have been waited for.
    ~CapturedChild();
    CapturedChild(const CapturedChild&) = delete;
    CapturedChild& operator=(const CapturedChild&) = delete;

    // Starts program (a full path) with arguments after its own name. 0 when
    // it runs; else the errno of why it could not start, and nothing runs.
    [[nodiscard]] int Start(const std::string& program, const std::vector<std::string>& arguments);

    // Waits for bytes of the stream, up to count: 0 at its end, when the child
    // (and whatever inherited the pipe from it) has closed it, or on a failure.
    // Each stream may be read on a thread of its own.
    [[nodiscard]] std::size_t Read(Stream stream, char* bytes, std::size_t count);

    // Passes the request to stop (StopRequests::Caught's number) on to the
    // child, unless it has ended. Any thread, while another waits.
    void RequestStop(int number);

    // Waits for the child's end: its exit code, or 128 + N after signal N on
    // POSIX; -1 when the system lost track of it.
    [[nodiscard]] int Wait();

private:
    std::intptr_t process = -1;
    std::intptr_t streams[2] = { -1, -1 };
    std::mutex ending; // between RequestStop and the end of Wait
    bool ended = false;
};

// The processors this process may run on: its affinity on Linux, the
// system's count elsewhere; at least 1.
[[nodiscard]] unsigned AvailableProcessorCount();
