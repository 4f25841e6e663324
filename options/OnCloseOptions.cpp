/*
 * Collects the program to run on finished recordings and the time each run may take. The limit is
 * read as a decimal number of seconds, so "0.5" is accepted, and converted to the clock's own
 * ticks. Whether the program exists is not looked at here.
 */
#include "options/OnCloseOptions.h"

#include <charconv>
#include <cmath>

namespace {

using Clock = OnCloseCommands::Clock;

Clock::duration TimeLimitIn(const std::string& text)
{
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    // Written as !(seconds > 0) so that NaN, which from_chars reads from "nan", is refused too;
    // "inf" parses as well and is caught by isfinite.
    if (text.empty() || error != std::errc() || stop != end || !(seconds > 0) || !std::isfinite(seconds))
        throw UsageError("--on-close-limit: '" + text + "' is not a positive number");
    // A start time plus a limit past the clock's end would wrap into the past.
    const double longest = std::floor(std::chrono::duration<double>(Clock::duration::max()).count() / 2);
    // Half the clock's range is left for the start time. With 64-bit nanosecond ticks the whole is
    // about 9223372036 s, so the limit must be below 4611686018.
    if (!(seconds < longest))
        throw UsageError("--on-close-limit: " + text + " is more than the clock can count: less than "
            + std::to_string(static_cast<long long>(longest)));
    // Needs the check above: converting a double too large for the tick type is undefined.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}

bool TakeOnCloseOption(ArgumentReader& reader, OnCloseOptions& options)
{
    if (reader.Option("--on-close")) {
        std::string program = reader.Value();
        // A set program means there is something to run, so an empty one must not be stored.
        if (program.empty())
            throw UsageError("--on-close: the program to run is empty");
        options.program = std::move(program);
        return true;
    }
    if (reader.Option("--on-close-limit")) {
        options.timeLimit = TimeLimitIn(reader.Value());
        return true;
    }
    return false;
}

const char* OnCloseOptionsHelp()
{
    return "  --on-close PROGRAM\n"
           "                    run PROGRAM on each recording file closed complete, with the\n"
           "                    file's full path as its one argument (no shell: for more, a\n"
           "                    script); at most 4 run at once, recording never waits for them.\n"
           "                    The first that fails, cannot start or is killed shows\n"
           "                    \"WARNING : On Close Command.\" once; each is said on stderr\n"
           "  --on-close-limit SECONDS\n"
           "                    kill a PROGRAM still running after SECONDS (default 600);\n"
           "                    Exit waits 1 s for those still running, then leaves them\n";
}
