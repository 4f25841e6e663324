/*
 * Runs a child process for each input, at most jobs at once, and merges what they print into this
 * process's output. The calling thread starts the children, polls for stop requests, joins
 * finished followers and keeps the counters. Each child has a follower thread that relays its
 * stdout, with a second thread for its stderr, then stores the exit status and marks the split
 * finished under the runner's lock. A separate lock in SharedOutput keeps relayed lines and the
 * progress line apart. The day pages are written once, after the last follower is joined.
 */
#include "cli/SplitInputs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/Commands.h"
#include "cli/EscapedName.h"
#include "cli/TerminalLine.h"
#include "files/DayPages.h"
#include "platform/CapturedChild.h"
#include "platform/ConsoleText.h"
#include "platform/StopRequests.h"
#include "platform/Utf8Path.h"

namespace {

constexpr auto STOP_CHECK_INTERVAL = std::chrono::milliseconds(50);
constexpr std::size_t READ_CHUNK_BYTES = 4096;

// This process's own output, shared by every split's relays and the progress line.
class SharedOutput {
public:
    explicit SharedOutput(bool progressWanted)
        : progress(progressWanted)
    {
    }

    void WriteLine(std::FILE* stream, const std::string& line)
    {
        const std::lock_guard<std::mutex> lock(writing);
        // Without this the line would be printed behind the bar; the runner's next pass draws the
        // bar again.
        progress.Clear();
        WriteText(stream, line);
        if (stream == stdout)
            FlushStandardOutput();
        else
            std::fflush(stream);
    }

    void ShowProgress(
        std::size_t inputsDone, std::size_t inputCount, std::uintmax_t bytesDone, std::uintmax_t totalBytes)
    {
        const std::lock_guard<std::mutex> lock(writing);
        if (!progress.Shown())
            return;
        // 30 MB of 120 MB give 25 percent, and 25 * 30 / 100 marks 7 cells; inputs that hold no
        // bytes at all show 0 instead of dividing by zero.
        const int percent = totalBytes ? static_cast<int>(bytesDone * 100 / totalBytes) : 0;
        char text[128];
        std::snprintf(text, sizeof text, "%s %zu of %zu inputs  %.1f of %.1f MB",
            TerminalLine::Bar(percent * TerminalLine::BAR_CELLS / 100).c_str(), inputsDone, inputCount,
            static_cast<double>(bytesDone) / 1e6, static_cast<double>(totalBytes) / 1e6);
        progress.Draw(text);
    }

    void ClearProgress()
    {
        const std::lock_guard<std::mutex> lock(writing);
        progress.Clear();
    }

private:
    std::mutex writing;
    TerminalLine progress;
};

// Passes one stream of a split on, line by line; a last line without its
// end is passed on with one. A CR before the end is the child's own console
// line end (Windows), which this process's writing adds again.
void RelayLines(
    CapturedChild& child, CapturedChild::Stream stream, std::FILE* destination, SharedOutput& output)
{
    // Holds an unfinished line between reads: the chunks "ab\ncd" and "e\n" come out as the lines
    // ab and cde.
    std::string pending;
    char bytes[READ_CHUNK_BYTES];
    for (std::size_t count; (count = child.Read(stream, bytes, sizeof bytes)) > 0;) {
        pending.append(bytes, count);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            output.WriteLine(destination, line + "\n");
        }
    }
    if (!pending.empty())
        output.WriteLine(destination, pending + "\n");
}

// One input's split: started by the caller's thread, followed by a thread of its own.
struct InputSplit {
    // Indexes inputs and inputBytes, not splits: an input whose child could not start has no entry
    // in splits.
    std::size_t inputIndex = 0;
    CapturedChild child;
    std::thread follower;
    bool finished = false; // guarded by the runner's lock
    int exitStatus = 0;
};

// A split's exit status among the others': 2, then 1, then 0.
int Worse(int status, int other)
{
    // A status that is neither EXIT_OK nor EXIT_USAGE ranks in the middle, and on a tie the first
    // argument stays.
    const auto rank = [](int value) { return value == EXIT_USAGE ? 2 : value == EXIT_OK ? 0 : 1; };
    return rank(other) > rank(status) ? other : status;
}

std::uintmax_t InputBytes(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(PathFromUtf8(path), error);
    // file_size reports an error as the largest value, which would wrap the total; an unreadable
    // size counts as 0 and only affects the progress line.
    return error ? 0 : bytes;
}

// The pages of every day under the folder, as a split writes its own days'.
bool WriteDayPages(const std::string& outDirectory, SharedOutput& output)
{
    const std::string basePath = Utf8FromPath(std::filesystem::absolute(PathFromUtf8(outDirectory)));
    std::vector<std::string> days;
    PagesFailure failure;
    if (const int error = ListRecordedDays(basePath, days); error != 0)
        failure = { "list", basePath, error };
    else if (WriteRecordingPages(
                 basePath, days, [](const std::string&) {}, failure))
        return true;
    output.WriteLine(stderr,
        "vosgrave-cli split: cannot " + failure.action + " " + EscapedName(failure.path) + ": "
            + std::strerror(failure.error) + "\n");
    return false;
}

}

int SplitInputsSideBySide(const std::string& program, const std::vector<std::string>& childArguments,
    const std::vector<std::string>& inputs, const std::string& outDirectory, unsigned jobs, bool progress)
{
#ifdef _WIN32
    _putenv_s(PAGES_WRITTEN_BY_CALLER, "1");
#else
    // Set before the first child starts and while no follower runs, since setenv may not race with
    // other threads reading the environment.
    setenv(PAGES_WRITTEN_BY_CALLER, "1", 1);
#endif
    SharedOutput output(progress);
    StopRequests stopRequests;
    std::mutex state;
    std::condition_variable someFinished;
    std::vector<std::unique_ptr<InputSplit>> splits;
    std::vector<std::uintmax_t> inputBytes;
    std::uintmax_t totalBytes = 0;
    for (const std::string& input : inputs) {
        inputBytes.push_back(InputBytes(input));
        totalBytes += inputBytes.back();
    }

    int worst = EXIT_OK;
    int stopRequest = 0;
    // started equals running + done: a failed start goes straight to done, so done reaching
    // started means that no child is left.
    std::size_t started = 0;
    std::size_t running = 0;
    std::size_t done = 0;
    std::uintmax_t bytesDone = 0;
    std::unique_lock<std::mutex> lock(state);
    while (done < started || (started < inputs.size() && stopRequest == 0)) {
        // jobs must be at least 1; with 0 nothing would start and the outer loop would go round
        // until a stop request.
        while (stopRequest == 0 && running < jobs && started < inputs.size()) {
            auto split = std::make_unique<InputSplit>();
            std::vector<std::string> arguments = childArguments;
            arguments.insert(arguments.end(), { "--", inputs[started] });
            if (const int error = split->child.Start(program, arguments); error != 0) {
                output.WriteLine(stderr,
                    "vosgrave-cli split: " + EscapedName(inputs[started])
                        + ": cannot start its split: " + std::strerror(error) + "\n");
                // Counted as done with its bytes, so the progress still reaches its totals, and
                // the free place goes to the next input.
                worst = Worse(worst, EXIT_FAILED);
                bytesDone += inputBytes[started];
                ++started;
                ++done;
                continue;
            }
            split->inputIndex = started;
            // Stays valid when the pointer moves into splits, as the object itself stays where it
            // is on the heap.
            InputSplit& ours = *split;
            ours.follower = std::thread([&ours, &output, &state, &someFinished] {
                // Both streams are read at once: a child blocked on a full stderr could otherwise
                // leave the stdout relay waiting for ever.
                std::thread errors([&ours, &output] {
                    RelayLines(ours.child, CapturedChild::Stream::Error, stderr, output);
                });
                RelayLines(ours.child, CapturedChild::Stream::Output, stdout, output);
                errors.join();
                // Both streams have ended here, so a split's lines are all out before it counts as
                // finished.
                const int status = ours.child.Wait();
                const std::lock_guard<std::mutex> finishing(state);
                ours.exitStatus = status;
                ours.finished = true;
                someFinished.notify_one();
            });
            splits.push_back(std::move(split));
            ++started;
            ++running;
        }
        output.ShowProgress(done, inputs.size(), bytesDone, totalBytes);
        // The timeout bounds how late a stop request is noticed, and covers a notification sent
        // while a join below had the lock released.
        someFinished.wait_for(lock, STOP_CHECK_INTERVAL);
        if (stopRequest == 0 && (stopRequest = StopRequests::Caught()) != 0)
            for (const auto& split : splits)
                split->child.RequestStop(stopRequest);
        for (std::size_t index = 0; index < splits.size(); ++index) {
            InputSplit& split = *splits[index];
            // Joined splits stay in the vector; joinable() keeps them from being counted twice.
            if (!split.finished || !split.follower.joinable())
                continue;
            lock.unlock();
            split.follower.join();
            lock.lock();
            // A split stopped by the request it was passed is told by its own lines.
            const bool stoppedByRequest = stopRequest != 0 && split.exitStatus == 128 + stopRequest;
            if (!stoppedByRequest)
                worst = Worse(worst, split.exitStatus);
            bytesDone += inputBytes[split.inputIndex];
            --running;
            ++done;
        }
    }
    lock.unlock();
    output.ClearProgress();
    // Done after a stop too, since the children left the pages to this call.
    const bool pagesWritten = WriteDayPages(outDirectory, output);
    if (stopRequest != 0) {
        output.WriteLine(stderr,
            "vosgrave-cli split: stopped by " + StopRequestName(stopRequest) + ", " + std::to_string(done)
                + " of " + std::to_string(inputs.size()) + " inputs split\n");
        return 128 + stopRequest;
    }
    // Failed pages turn EXIT_OK into EXIT_FAILED but leave EXIT_USAGE standing.
    return pagesWritten ? worst : Worse(worst, EXIT_FAILED);
}
