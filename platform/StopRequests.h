// platform/StopRequests.h - the requests from outside to stop, honoured between two blocks.
//
// While a StopRequests exists (one at a time), a request to stop does not end
// the program: it is noted, and the tool's loop ends between two notifications,
// so that its caller can close an open recording as a complete file. The
// requests are SIGHUP (the terminal closing), SIGINT (Ctrl-C), SIGQUIT
// (Ctrl-\) and SIGTERM; on Windows Ctrl-C, Ctrl-Break, closing the console
// window, logoff and shutdown, where the system waits for the program to
// finish its recording before it ends it (at logoff and shutdown the
// recording is closed at once, on the thread that made the StopRequests,
// while its loop waits for a notification). An input read from a pipe ends
// at the request as well (platform/SoundFileOpen.h), so a silent pipe holds up
// nothing. A second request while the first is being honoured (say, by a
// close that waits on a stalled disk) ends the program at once, as if it had
// not been caught. A reader of stdout that goes away (say, "| head -n 1")
// ends nothing either: its line is lost, the recording goes on.
#pragma once

#include <string>

class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // The request noted since construction as a signal number, or 0. On
    // Windows the C runtime's numbers: SIGINT for Ctrl-C, SIGBREAK for
    // Ctrl-Break, SIGTERM for the console's closing, logoff and shutdown.
    [[nodiscard]] static int Caught();
};

// The request, as the tool's last message names it: "signal 15", "Ctrl-C".
[[nodiscard]] std::string StopRequestName(int number);

// The requests and their numbers N, as --help names them: a line of its own.
extern const char* const STOP_REQUESTS_HELP;
