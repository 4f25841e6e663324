// vosgrave-cli split: an existing recording cut into the files the recorder
// would have made while listening to it.
//
// No second gate: the input plays through the file-fed device, and every
// block takes the recorder's own road (RecycleCaptureBuffer, ProcessBlock, the
// recording files), driven by the tool's notification loop. The clock that
// names the recordings follows the input, not the wall.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureControl.h"
#include "cli/Commands.h"
#include "cli/ConsoleText.h"
#include "cli/FileTimes.h"
#include "cli/GateOptions.h"
#include "cli/InputClock.h"
#include "cli/NotificationLoop.h"
#include "cli/SoundFileSource.h"
#include "cli/StopRequests.h"
#include "cli/TerminalLine.h"
#include "cli/ToolMessageSink.h"
#include "core/BaseFolder.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "files/RecordingFiles.h"
#include "platform/filefed/FileFedWaveInput.h"

namespace {

constexpr const char* SPLIT_USAGE
    = "usage: vosgrave-cli split INPUT [--out DIR] [--mode peak|sn] [--limit N] [--pre N] [--post N]\n"
      "                              [--filter] [--high-quality] [--start \"YYYY-MM-DD HH:MM:SS\"]\n";

constexpr const char* SPLIT_DESCRIPTION
    = "\n"
      "Cuts an existing recording into the files the recorder would have made while\n"
      "listening to it: one WAV file for each stretch of activity, DIR/YYYYMMDD/HHMMSS.wav,\n"
      "named by the local time at which the stretch would have been heard. INPUT is any\n"
      "audio file libsndfile reads; unless it is 16-bit mono at 44100 Hz it is converted\n"
      "first (channels averaged, rate changed to 44100 Hz).\n"
      "\n";

constexpr const char* SPLIT_MORE_HELP
    = "  --start TIME      local time of the input's first sample, \"YYYY-MM-DD HH:MM:SS\"\n"
      "                    (default: the input's modification time minus its length; for a\n"
      "                    pipe or standard input the time the split starts)\n"
      "  --help            this text\n"
      "\n"
      "Prints the full path of each recording as it is made, in the system's own separators,\n"
      "as UTF-8 (a console window shows it as text). Exit status: 0 done; 1 the input could\n"
      "not be read, or ended before the length its header declares (the recordings made\n"
      "until then are complete), or a recording could not be written; 2 bad usage; 128 + N\n"
      "when stopped from outside, N the request's number (below), with the open recording\n"
      "closed as a complete file (a second request ends the split at once).\n";

struct SplitArguments {
    std::string inputPath;
    GateOptions gate;
    std::optional<std::int64_t> startSeconds;
    bool help = false;
};

SplitArguments ParseSplitArguments(const std::vector<std::string>& arguments)
{
    SplitArguments parsed;
    bool haveInput = false;
    for (std::size_t index = 0; index < arguments.size();) {
        const std::string& argument = arguments[index];
        if (TakeGateOption(arguments, index, parsed.gate))
            continue;
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
            return parsed;
        }
        if (argument == "--start") {
            if (index + 1 >= arguments.size())
                throw UsageError("--start: needs a value");
            const std::string& text = arguments[index + 1];
            parsed.startSeconds = ParseLocalTime(text);
            if (!parsed.startSeconds)
                throw UsageError("--start: '" + text + "' is not a local time \"YYYY-MM-DD HH:MM:SS\"");
            index += 2;
            continue;
        }
        // A lone "-" is standard input, which libsndfile reads like a file.
        if (argument.size() > 1 && argument[0] == '-')
            throw UsageError(argument + ": unknown option");
        if (haveInput)
            throw UsageError("'" + argument + "': only one INPUT is taken");
        parsed.inputPath = argument;
        haveInput = true;
        ++index;
    }
    if (!haveInput)
        throw UsageError("INPUT: no input file given");
    return parsed;
}

// The wall clock, for an input that tells no time of its own (standard input).
InputInstant Now()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    return { static_cast<std::int64_t>(seconds.count()),
        static_cast<std::int64_t>(std::chrono::nanoseconds(sinceEpoch - seconds).count()) };
}

// By default a file is taken to end when it was last written: its first
// sample lies its length before that. A stream (a pipe, standard input) is
// heard as it comes, from now on: its header's length tells nothing of when it
// began, and is often a mark for "unknown" hours long.
InputInstant DefaultStart(const std::string& path, const SoundFileSource& input)
{
    if (!input.Seekable())
        return Now();
    const InputInstant end = LastWriteTime(path).value_or(Now());
    const std::int64_t frames = input.FileFrames();
    const std::int64_t rate = input.FileRate();
    InputInstant start { end.seconds - frames / rate,
        end.nanoseconds - frames % rate * NANOSECONDS_PER_SECOND / rate };
    if (start.nanoseconds < 0) {
        start.nanoseconds += NANOSECONDS_PER_SECOND;
        --start.seconds;
    }
    return start;
}

// A bar on stderr, for a person watching a terminal; nothing otherwise.
class ProgressLine {
public:
    explicit ProgressLine(std::uint64_t expectedSamples)
        : expectedSamples(expectedSamples)
    {
    }

    void Update(std::uint64_t samplesDone)
    {
        if (!line.Shown())
            return;
        const std::uint64_t secondsDone = samplesDone / 44100;
        const int percent = expectedSamples
            ? static_cast<int>(std::min<std::uint64_t>(100, samplesDone * 100 / expectedSamples))
            : -1;
        if (line.Drawn() && percent == drawnPercent
            && (percent >= 0 || secondsDone / 60 == drawnSeconds / 60))
            return;
        char text[96];
        if (percent >= 0)
            std::snprintf(text, sizeof text, "%s %3d%%  %s",
                TerminalLine::Bar(percent * TerminalLine::BAR_CELLS / 100).c_str(), percent,
                Clock(secondsDone).c_str());
        else
            std::snprintf(text, sizeof text, "%s of input", Clock(secondsDone).c_str());
        line.Draw(text);
        drawnPercent = percent;
        drawnSeconds = secondsDone;
    }

    void Clear() { line.Clear(); }

private:
    static std::string Clock(std::uint64_t seconds)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
            static_cast<unsigned long long>(seconds / 3600),
            static_cast<unsigned long long>(seconds / 60 % 60),
            static_cast<unsigned long long>(seconds % 60));
        return text;
    }

    TerminalLine line;
    std::uint64_t expectedSamples;
    int drawnPercent = -1;
    std::uint64_t drawnSeconds = 0;
};

// Moves the clock to each block before the gate sees it, names every new
// recording on stdout the moment it exists, and ends the loop when the input
// is used up or the recorder has closed the device after a failure.
class SplitObserver final : public NotificationObserver {
public:
    SplitObserver(FileFedWaveInput& device, InputClock& clock, ProgressLine& progress)
        : device(device)
        , clock(clock)
        , progress(progress)
    {
    }

    void BeforeBlock(WaveInHandle, const WaveHeader* header) override
    {
        clock.SetSamplesThrough(device.SamplesThrough(header));
    }

    void AfterNotification() override
    {
        AnnounceNewRecording();
        progress.Update(device.SamplesDelivered());
    }

    bool Finished() override { return recorder.state.armed == 0 || device.Finished(); }

private:
    void AnnounceNewRecording()
    {
        const std::string& latest = LatestRecordingPath();
        if (latest == announced)
            return;
        announced = latest;
        progress.Clear();
        WriteText(stdout, latest + "\n");
        std::fflush(stdout);
    }

    FileFedWaveInput& device;
    InputClock& clock;
    ProgressLine& progress;
    std::string announced;
};

// Puts back the process-wide seams the split installed.
struct InstalledSeams {
    InstalledSeams(WaveInput& input, LocalClock& clock)
    {
        UseWaveInput(&input);
        InstallLocalClock(&clock);
    }
    ~InstalledSeams()
    {
        recorder.state.trayWindow = nullptr;
        UseWaveInput(nullptr);
        InstallLocalClock(nullptr);
    }
    InstalledSeams(const InstalledSeams&) = delete;
    InstalledSeams& operator=(const InstalledSeams&) = delete;
};

// Start-up as the tray program does it, then the Setup dialog's Device
// button: the base folder's checks and the open. Shows what fails; a window
// for the notifications that the system could not give counts as memory it
// could not give, as the buffers do.
bool OpenRecorder(const ToolNotifications& notifications)
{
    if (!notifications.Ready() || !InitializeCapture()) {
        ShowMessage(Message::MemoryAllocate);
        return false;
    }
    if (!EnterBaseFolder())
        return false;
    if (!OpenCapture()) {
        ShowMessage(Message::DeviceOpen);
        return false;
    }
    return true;
}

int Split(const SplitArguments& arguments, SoundFileSource& input)
{
    ProgressLine progress(input.ExpectedSamples());
    ToolMessageSink messages;
    messages.beforeShow = [&progress] { progress.Clear(); };

    FileFedWaveInput device(input);
    InputClock clock(arguments.startSeconds ? InputInstant { *arguments.startSeconds, 0 }
                                            : DefaultStart(arguments.inputPath, input));
    InstalledSeams seams(device, clock);
    NotificationLoop loop;
    SplitObserver observer(device, clock, progress);

    LoadDefaults();
    ApplyGateOptions(arguments.gate);
    recorder.state.trayWindow = &loop.Notifications().Target();
    const bool opened = OpenRecorder(loop.Notifications());
    const int stopRequest = opened ? loop.Run(observer) : 0;
    // Still armed unless a failure closed the device. At the end of the input,
    // or after a stop request, an open recording is closed as "Close" does:
    // with the last block written.
    const bool closedByFailure = recorder.state.armed == 0;
    ShutdownCapture();
    progress.Clear();

    if (input.Failed())
        PrintText(
            stderr, "vosgrave-cli split: %s: %s\n", arguments.inputPath.c_str(), input.Failure().c_str());
    // The recordings it made are complete all the same: the end of the input closed them.
    const bool cutShort = input.MissingFrames() > 0;
    if (cutShort)
        PrintText(stderr, "vosgrave-cli split: %s: cut short: %lld of the %lld frames its header declares\n",
            arguments.inputPath.c_str(), static_cast<long long>(input.FramesRead()),
            static_cast<long long>(input.DeclaredFrames().value_or(0)));
    if (stopRequest != 0) {
        PrintText(stderr, "vosgrave-cli split: stopped by %s\n", StopRequestName(stopRequest).c_str());
        return 128 + stopRequest;
    }
    return closedByFailure || messages.AnyShown() || input.Failed() || cutShort ? EXIT_FAILED : EXIT_OK;
}

}

int RunSplit(const std::vector<std::string>& arguments)
{
    SplitArguments parsed;
    try {
        parsed = ParseSplitArguments(arguments);
    } catch (const UsageError& error) {
        PrintText(stderr, "vosgrave-cli split: %s\n%s", error.what(), SPLIT_USAGE);
        return EXIT_USAGE;
    }
    if (parsed.help) {
        PrintText(stdout, "%s%s%s%s%s", SPLIT_USAGE, SPLIT_DESCRIPTION, GateOptionsHelp(), SPLIT_MORE_HELP,
            STOP_REQUESTS_HELP);
        return EXIT_OK;
    }

    SoundFileSource input;
    if (!input.Open(parsed.inputPath)) {
        PrintText(stderr, "vosgrave-cli split: %s: %s\n", parsed.inputPath.c_str(), input.Failure().c_str());
        return EXIT_FAILED;
    }
    return Split(parsed, input);
}
