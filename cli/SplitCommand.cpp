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
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureControl.h"
#include "cli/Commands.h"
#include "cli/EscapedName.h"
#include "cli/InputClock.h"
#include "cli/NotificationLoop.h"
#include "cli/OutputFolder.h"
#include "cli/RecordingLength.h"
#include "cli/SoundFileSource.h"
#include "cli/SplitInputs.h"
#include "cli/TerminalLine.h"
#include "cli/ToolMessageSink.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "files/DayPages.h"
#include "files/RecordingFiles.h"
#include "files/WaveWriter.h"
#include "options/GateOptions.h"
#include "platform/CapturedChild.h"
#include "platform/ConsoleText.h"
#include "platform/ExecutablePath.h"
#include "platform/FileTimes.h"
#include "platform/StopRequests.h"
#include "platform/filefed/FileFedWaveInput.h"

namespace {

constexpr const char* SPLIT_USAGE
    = "usage: vosgrave-cli split [OPTION]... INPUT...   (OPTION --name=VALUE or --name VALUE)\n"
      "       options: [--out DIR] [--mode peak|sn] [--limit N|LEVELdB] [--pre N] [--post N] [--filter]\n"
      "                [--high-quality] [--format wav|flac|opus] [--start \"YYYY-MM-DD HH:MM:SS\"]\n"
      "                [--events] [--jobs N] [-q]\n";

// More splits at once than any machine has processors for would only wait on each other.
constexpr unsigned long MAXIMUM_JOBS = 1024;

constexpr const char* SPLIT_DESCRIPTION
    = "\n"
      "Cuts an existing recording into the files the recorder would have made while\n"
      "listening to it: one WAV file for each stretch of activity, DIR/YYYYMMDD/HHMMSS.wav\n"
      "(.flac or .opus with --format), named by the local time at which the stretch would\n"
      "have been heard. INPUT is any audio file libsndfile reads, \"-\" for standard input;\n"
      "unless it is 16-bit mono at 44100 Hz it is converted first (channels averaged, rate\n"
      "changed to 44100 Hz). \"--\" ends the options, for an INPUT whose name starts with\n"
      "\"-\". Several INPUTs are split side by side, each as if alone, into the one DIR.\n"
      "\n";

constexpr const char* SPLIT_MORE_HELP
    = "  --start TIME      local time of the input's first sample, \"YYYY-MM-DD HH:MM:SS\"\n"
      "                    (default: the input's modification time minus its length; for a\n"
      "                    pipe or standard input the time the split starts)\n"
      "                    (one INPUT only)\n"
      "  --jobs N          with several INPUTs, how many are split at a time (default: the\n"
      "                    processors the tool may use); each INPUT's lines keep their order\n"
      "  --events          print each recording when it is closed, as tab-separated fields:\n"
      "                    its path, its start in the input and its length, in seconds with\n"
      "                    three decimals (a start before the input's is the pre-record's\n"
      "                    silence)\n"
      "  -q, --quiet       no progress bar on a terminal\n"
      "  --help            this text\n"
      "\n"
      "Prints the full path of each recording as it is made, in the system's own separators,\n"
      "as UTF-8 (a console window shows it as text). Exit status: 0 done; 1 the input could\n"
      "not be read, or ended before the length its header declares (the recordings made\n"
      "until then are complete), or a recording, or the events log (events.csv in each day\n"
      "folder, as listen keeps it), could not be written; 2 bad usage; 128 + N\n"
      "when stopped from outside, N the request's number (below), with the open recording\n"
      "closed as a complete file (a second request ends the split at once). With several\n"
      "INPUTs the worst of theirs (2, then 1, then 0); a failed INPUT stops none of the\n"
      "others, and a request to stop reaches the split of each.\n";

struct SplitArguments {
    std::vector<std::string> inputPaths;
    std::string inputPath; // the first
    std::optional<unsigned> jobs;
    GateOptions gate;
    std::optional<std::int64_t> startSeconds;
    bool events = false;
    bool quiet = false;
    bool help = false;
};

SplitArguments ParseSplitArguments(const std::vector<std::string>& arguments)
{
    SplitArguments parsed;
    for (ArgumentReader reader(arguments); !reader.Done();) {
        if (TakeGateOption(reader, parsed.gate))
            continue;
        if (reader.Flag("--help") || reader.Flag("-h")) {
            parsed.help = true;
            return parsed;
        }
        if (reader.Option("--start")) {
            const std::string text = reader.Value();
            parsed.startSeconds = ParseLocalTime(text);
            if (!parsed.startSeconds)
                throw UsageError("--start: '" + text + "' is not a local time \"YYYY-MM-DD HH:MM:SS\"");
        } else if (reader.Option("--jobs")) {
            const std::string text = reader.Value();
            char* end = nullptr;
            const unsigned long jobs = std::strtoul(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || text.front() == '-' || jobs < 1 || jobs > MAXIMUM_JOBS)
                throw UsageError("--jobs: '" + text + "' is not a number of inputs at a time, 1 to "
                    + std::to_string(MAXIMUM_JOBS));
            parsed.jobs = static_cast<unsigned>(jobs);
        } else if (reader.Flag("--events")) {
            parsed.events = true;
        } else if (reader.Flag("-q") || reader.Flag("--quiet")) {
            parsed.quiet = true;
        } else if (reader.AtOperand()) {
            // "-" is standard input, which libsndfile reads like a file.
            parsed.inputPaths.push_back(reader.Operand());
        } else {
            throw UsageError(reader.Next() + ": unknown option");
        }
    }
    if (parsed.inputPaths.empty())
        throw UsageError("INPUT: no input file given");
    if (parsed.inputPaths.size() > 1) {
        if (parsed.startSeconds)
            throw UsageError(
                "--start: times one INPUT only; with several, each takes its time from its file");
        if (std::find(parsed.inputPaths.begin(), parsed.inputPaths.end(), "-") != parsed.inputPaths.end())
            throw UsageError("'-': standard input is split alone, not among several INPUTs");
    }
    parsed.inputPath = parsed.inputPaths.front();
    SettleGateOptions(parsed.gate, "vosgrave-cli split");
    return parsed;
}

// The options of a split of one of several inputs, as settled here: a Limit
// given as a level goes as the Limit it was settled to, said once by this
// process; no progress bar (this process draws the whole run's).
std::vector<std::string> ChildArguments(const SplitArguments& parsed)
{
    const GateOptions& gate = parsed.gate;
    std::vector<std::string> arguments { "split", "--out", gate.outDirectory, "--mode",
        gate.mode == Peak ? "peak" : "sn", "--limit", std::to_string(gate.limit), "--pre",
        std::to_string(gate.preSeconds), "--post", std::to_string(gate.postSeconds), "--format",
        std::string(FormatName(gate.format)), "-q" };
    if (gate.filterOn)
        arguments.emplace_back("--filter");
    if (gate.highQuality)
        arguments.emplace_back("--high-quality");
    if (parsed.events)
        arguments.emplace_back("--events");
    return arguments;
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
    ProgressLine(std::uint64_t expectedSamples, bool wanted)
        : line(wanted)
        , expectedSamples(expectedSamples)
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
// recording on stdout, and ends the loop when the input is used up or the
// recorder has closed the device after a failure. By default the name comes
// the moment the file exists; with --events, when it is closed, with its start
// in the input and its length.
class SplitObserver final : public NotificationObserver {
public:
    SplitObserver(FileFedWaveInput& device, InputClock& clock, ProgressLine& progress, bool events)
        : device(device)
        , clock(clock)
        , progress(progress)
        , events(events)
    {
    }

    void BeforeBlock(WaveInHandle, const WaveHeader* header) override
    {
        blockEnd = device.SamplesThrough(header);
        clock.SetSamplesThrough(blockEnd);
    }

    void AfterNotification() override
    {
        if (events)
            TellEvents();
        else
            NameNewFiles();
        progress.Update(device.SamplesDelivered());
    }

    bool Finished() override { return recorder.state.armed == 0 || device.Finished(); }

    // With --events, every file of the recording that has been closed since
    // the last call; called again after the close at the end of the input.
    void TellEvents()
    {
        FollowRecording();
        // A recording that outgrew a file goes on in the last one.
        const std::vector<RecordingFile>& files = LatestRecordingFiles();
        const bool open = recorder.state.recording == 1;
        const std::size_t closedFiles = open && !files.empty() ? files.size() - 1 : files.size();
        for (; toldFiles < closedFiles; ++toldFiles) {
            const RecordingFile& file = files[toldFiles];
            const std::int64_t startSample
                = recordingStartSample + static_cast<std::int64_t>(file.firstCaptureByte / 2);
            char line[64];
            std::snprintf(line, sizeof line, "\t%.3f\t%.3f\n", static_cast<double>(startSample) / 44100,
                RecordingSeconds(file.path, recorder.settings.highQuality ? 44100 : 22050));
            Write(EscapedName(file.path) + line);
        }
    }

private:
    // Notices a recording begun since the last look by its first file, a name
    // no earlier recording of the split has (names follow the input's clock,
    // and a recording lasts more than a second).
    void FollowRecording()
    {
        const std::vector<RecordingFile>& files = LatestRecordingFiles();
        if (files.empty() || files.front().path == firstFile)
            return;
        firstFile = files.front().path;
        toldFiles = 0;
        // The block that starts a recording is written whole, after the
        // pre-record: what the recording holds so far ends with it.
        recordingStartSample
            = static_cast<std::int64_t>(blockEnd) - static_cast<std::int64_t>(RecordingCaptureBytes() / 2);
    }

    // Every file made since the last look, by name.
    void NameNewFiles()
    {
        FollowRecording();
        const std::vector<RecordingFile>& files = LatestRecordingFiles();
        for (; toldFiles < files.size(); ++toldFiles)
            Write(EscapedName(files[toldFiles].path) + "\n");
    }

    void Write(const std::string& line)
    {
        progress.Clear();
        WriteText(stdout, line);
        FlushStandardOutput();
    }

    FileFedWaveInput& device;
    InputClock& clock;
    ProgressLine& progress;
    bool events;
    std::uint64_t blockEnd = 0;
    // The recording followed: its first file, where in the input it began
    // (capture samples), and how many of its files were told.
    std::string firstFile;
    std::int64_t recordingStartSample = 0;
    std::size_t toldFiles = 0;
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
    if (!EnterOutputFolder())
        return false;
    if (!OpenCapture()) {
        ShowMessage(Message::DeviceOpen);
        return false;
    }
    return true;
}

int Split(const SplitArguments& arguments, SoundFileSource& input)
{
    ProgressLine progress(input.ExpectedSamples(), !arguments.quiet);
    ToolMessageSink messages;
    messages.beforeShow = [&progress] { progress.Clear(); };

    FileFedWaveInput device(input);
    InputClock clock(arguments.startSeconds ? InputInstant { *arguments.startSeconds, 0 }
                                            : DefaultStart(arguments.inputPath, input));
    InstalledSeams seams(device, clock);
    NotificationLoop loop;
    SplitObserver observer(device, clock, progress, arguments.events);

    LoadDefaults();
    ApplyGateOptions(arguments.gate);
    // A file can be split again after a power cut; a stream is heard as it
    // comes, once, and is made as safe on disk as the live recorder's.
    SetWaveFileSyncing(!input.Seekable());
    recorder.state.trayWindow = &loop.Notifications().Target();
    HoldPageUpdates();
    const bool opened = OpenRecorder(loop.Notifications());
    const int stopRequest = opened ? loop.Run(observer) : 0;
    // Still armed unless a failure closed the device. At the end of the input,
    // or after a stop request, an open recording is closed as "Close" does:
    // with the last block written.
    const bool closedByFailure = recorder.state.armed == 0;
    ShutdownCapture();
    // Among several inputs the pages are written once, by the caller, after
    // every split: splits side by side would each replace the same pages.
    if (std::getenv(PAGES_WRITTEN_BY_CALLER) == nullptr)
        WriteHeldPageUpdates();
    if (arguments.events)
        observer.TellEvents();
    progress.Clear();

    if (input.Failed())
        PrintText(stderr, "vosgrave-cli split: %s: %s\n", EscapedName(arguments.inputPath).c_str(),
            input.Failure().c_str());
    // The recordings it made are complete all the same: the end of the input
    // closed them. A stop request ends a pipe's stream early by design.
    const bool cutShort = stopRequest == 0 && input.MissingFrames() > 0;
    if (cutShort)
        PrintText(stderr, "vosgrave-cli split: %s: cut short: %lld of the %lld frames its header declares\n",
            EscapedName(arguments.inputPath).c_str(), static_cast<long long>(input.FramesRead()),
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
        // In parts smaller than the output's buffer, each flushed, so that a
        // failed write is told with its own reason.
        for (const char* part : { SPLIT_USAGE, SPLIT_DESCRIPTION, GateOptionsHelp(), SPLIT_MORE_HELP,
                 STOP_REQUESTS_HELP, LimitLevelsHelp() }) {
            WriteText(stdout, part);
            FlushStandardOutput();
        }
        return EXIT_OK;
    }

    if (parsed.inputPaths.size() > 1)
        return SplitInputsSideBySide(ExecutablePath(), ChildArguments(parsed), parsed.inputPaths,
            parsed.gate.outDirectory, parsed.jobs.value_or(AvailableProcessorCount()), !parsed.quiet);

    SoundFileSource input;
    if (!input.Open(parsed.inputPath)) {
        PrintText(stderr, "vosgrave-cli split: %s: %s\n", EscapedName(parsed.inputPath).c_str(),
            input.Failure().c_str());
        return EXIT_FAILED;
    }
    return Split(parsed, input);
}
