// vosgrave-cli listen: the recorder without its window.
//
// The system's real input (PortAudio, or WinMM on Windows), the recorder's own
// road for every block (the tool's notification loop, ProcessBlock, the
// recording files) and the real local clock, from the Setup dialog's "Open"
// until a stop request or the given number of seconds, then its "Close".
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureControl.h"
#include "capture/Reconnection.h"
#include "cli/Commands.h"
#include "cli/EscapedName.h"
#include "cli/NotificationLoop.h"
#include "cli/OutputFolder.h"
#include "cli/RecordingLength.h"
#include "cli/SystemInputDevices.h"
#include "cli/TerminalLine.h"
#include "cli/ToolMessageSink.h"
#include "cli/WritableFolder.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "dsp/ThresholdLevel.h"
#include "files/DiskKeeping.h"
#include "files/OnCloseCommands.h"
#include "files/RecordingFiles.h"
#include "options/AudioSystemOption.h"
#include "options/DeviceNames.h"
#include "options/GateOptions.h"
#include "options/KeepOptions.h"
#include "options/OnCloseOptions.h"
#include "platform/ConsoleText.h"
#include "platform/MeterTarget.h"
#include "platform/ProcessUsage.h"
#include "platform/StopRequests.h"
#include "platform/SystemAudioInput.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* LISTEN_USAGE
    = "usage: vosgrave-cli listen [OPTION]...   (OPTION --name=VALUE or --name VALUE)\n"
      "       options: [--device ID|NAME] [--out DIR | --music-folder] [--mode peak|sn]\n"
      "                [--limit N|LEVELdB] [--pre N] [--post N] [--filter] [--high-quality]\n"
      "                [--format wav|flac|opus] [--keep-days N] [--keep-free SIZE] [--reconnect]\n"
      "                [--seconds N] [--on-close CMD] [--on-close-limit N] [--stats] [-q]\n";

constexpr const char* LISTEN_DESCRIPTION
    = "\n"
      "Records from an input device as the recorder does: one WAV file for each stretch of\n"
      "activity, DIR/YYYYMMDD/HHMMSS.wav by the local time at which it starts (.flac or\n"
      ".opus with --format). Runs until stopped from outside (below) or for the given\n"
      "seconds; an open recording is then closed as a complete file. A second request to\n"
      "stop ends it at once.\n"
      "\n"
      "  --device ID       the input to open: -1 is WAVE MAPPER, the system's default input\n"
      "                    (default); 0, 1, ... as vosgrave-cli devices lists them\n"
      "  --device NAME     the input listed under that name, or the one whose name holds it\n";

constexpr const char* LISTEN_MORE_HELP
    = "  --on-close CMD    run the program CMD on every recording file once it is closed\n"
      "                    complete, with the file's full path as its one argument, no\n"
      "                    shell between; up to 4 at once, later files wait their turn.\n"
      "                    Its output goes to stderr. One that cannot start, fails or is\n"
      "                    still running after the limit (then killed) is said on stderr;\n"
      "                    recording goes on. At the end listen waits 5 s for those\n"
      "                    running or waiting, then says which it left\n"
      "  --on-close-limit N  the seconds CMD may run (a decimal number, default 600)\n"
      "  --music-folder    record into Vosgrave in the music folder, as the installed tray\n"
      "                    program does: $XDG_MUSIC_DIR, else XDG_MUSIC_DIR of user-dirs.dirs,\n"
      "                    else ~/Music; made with its parents if missing (not with --out)\n"
      "  --reconnect       come back by itself: after the input was lost (or could not be\n"
      "                    opened) try the same input again every 2 s and listen again once\n"
      "                    it answers (lines \"lost INPUT\" and \"regained INPUT\"); a failed\n"
      "                    recording ends only itself; each message is shown once until\n"
      "                    what failed came back\n"
      "  --seconds N       stop after N seconds (a decimal number, below about 292 years)\n"
      "  --stats           at the end, print on stderr how long each block waited from its\n"
      "                    completion by the device to the end of its processing, the audio\n"
      "                    lost, and the CPU time and peak memory used\n"
      "  -q, --quiet       no level meter on a terminal\n"
      "  --help            this text\n"
      "\n"
      "On a terminal, stderr shows a live level meter, its value and the value in dBFS, and\n"
      "the state: closed, armed or recording. stdout gets a line \"started FILE\" when a\n"
      "recording starts, \"ended FILE SECONDS s\" when it ends and \"removed FILE\" for each\n"
      "recording removed to keep the disk: FILE the full path in the system's own separators,\n"
      "as UTF-8 (a console window shows it as text). Audio lost before it reached the recorder\n"
      "is said on stderr (\"audio lost: N overruns so far\") and ends the recording there; the\n"
      "next one starts at the gap, named by its own time. Exit status: 0 done; 1 the folder,\n"
      "the device or a recording failed, or the device was lost (the message says which; with\n"
      "--reconnect only when it ends while still waiting for the input), or the events log\n"
      "(events.csv in each day folder) could not be written, or an --on-close program\n"
      "failed or was left; 2 bad usage.\n"
      "A folder in which no file can be made is refused before the device is opened.\n";

struct ListenArguments {
    GateOptions gate;
    KeepRule keep;
    std::int32_t deviceId = WAVE_MAPPER;
    AudioSystem audio = AudioSystem::Automatic;
    bool musicFolder = false;
    bool reconnect = false;
    std::optional<double> seconds;
    OnCloseOptions onClose;
    bool stats = false;
    bool quiet = false;
    bool help = false;
};

// The whole seconds from now to the last moment the steady clock can count
// (about 292 years from the machine's start, for a clock of nanoseconds), less
// a day for the start-up that comes before the deadline is set.
double LongestSeconds()
{
    constexpr double DAY_SECONDS = 86400;
    return std::floor(std::chrono::duration<double>(Clock::time_point::max() - Clock::now()).count())
        - DAY_SECONDS;
}

double SecondsIn(const std::string& option, const std::string& text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || !(value > 0) || !std::isfinite(value))
        throw UsageError(option + ": '" + text + "' is not a positive number");
    // A deadline past the clock's end would wrap around into the past.
    if (const double longest = LongestSeconds(); !(value < longest))
        throw UsageError(option + ": " + text + " is more than the clock can count: less than "
            + std::to_string(static_cast<long long>(longest)));
    return value;
}

ListenArguments ParseListenArguments(const std::vector<std::string>& arguments)
{
    ListenArguments parsed;
    std::optional<std::string> device;
    // No --out names an empty folder: left empty, none was given.
    parsed.gate.outDirectory.clear();
    for (ArgumentReader reader(arguments); !reader.Done();) {
        if (TakeGateOption(reader, parsed.gate) || TakeKeepOption(reader, parsed.keep)
            || TakeOnCloseOption(reader, parsed.onClose))
            continue;
        if (reader.Flag("--help") || reader.Flag("-h")) {
            parsed.help = true;
            return parsed;
        }
        if (TakeAudioSystemOption(reader, parsed.audio))
            continue;
        if (reader.Option("--device"))
            device = reader.Value();
        else if (reader.Flag("--music-folder"))
            parsed.musicFolder = true;
        else if (reader.Flag("--reconnect"))
            parsed.reconnect = true;
        else if (reader.Option("--seconds"))
            parsed.seconds = SecondsIn("--seconds", reader.Value());
        else if (reader.Flag("--stats"))
            parsed.stats = true;
        else if (reader.Flag("-q") || reader.Flag("--quiet"))
            parsed.quiet = true;
        else
            throw UsageError(reader.Next() + ": unknown argument");
    }
    if (parsed.musicFolder && !parsed.gate.outDirectory.empty())
        throw UsageError("--music-folder and --out name two folders: give one");
    if (parsed.gate.outDirectory.empty())
        parsed.gate.outDirectory = ".";
    // A name needs the system's list, asked only when all else is in order.
    if (device)
        parsed.deviceId = DeviceIdIn(*device, [&parsed] { return SystemInputDevices(parsed.audio); });
    SettleGateOptions(parsed.gate, "vosgrave-cli listen");
    return parsed;
}

const char* StateName(DeviceState state)
{
    switch (state) {
    case DeviceState::Recording:
        return "recording";
    case DeviceState::Armed:
        return "armed";
    case DeviceState::Closed:
        break;
    }
    return "closed";
}

// The live meter and state, one line on stderr, for a person at a terminal.
class StatusLine final : public MeterTarget {
public:
    explicit StatusLine(bool wanted)
        : line(wanted)
    {
    }

    [[nodiscard]] bool Shown() const { return line.Shown(); }
    void SetMeterPosition(std::int32_t position) override { meterPosition = position; }

    void Draw()
    {
        if (!line.Shown())
            return;
        const int filled = static_cast<int>(
            std::clamp<std::int64_t>(meterPosition, 0, METER_TOP) * TerminalLine::BAR_CELLS / METER_TOP);
        char text[128];
        std::snprintf(text, sizeof text, "%s %5d %s  %-9s", TerminalLine::Bar(filled).c_str(),
            static_cast<int>(meterPosition), RightAligned(DbfsText(MeterDbfs(meterPosition)), 11).c_str(),
            StateName(CurrentDeviceState()));
        line.Draw(text);
    }

    void Clear() { line.Clear(); }

private:
    TerminalLine line;
    std::int32_t meterPosition = 0;
};

// What listening cost, for --stats: how far processing lags behind the audio,
// the audio lost, CPU time and memory. Made when the device has been opened.
class ListenStatistics {
public:
    ListenStatistics()
        : cpuSecondsAtOpen(CpuSecondsUsed())
    {
        lags.reserve(1 << 16);
    }

    // One block processed; timed from the moment the device completed it (its
    // last sample reached us), where the input tells that moment, to the end of
    // its ProcessBlock.
    void Add(std::optional<Clock::time_point> completed, Clock::time_point processed)
    {
        ++blockCount;
        if (completed)
            lags.push_back(processed - *completed);
    }

    void Print(const SystemAudioInput& input, Clock::duration listened)
    {
        const double listenedSeconds = std::chrono::duration<double>(listened).count();
        PrintText(stderr, "listen stats: %zu blocks in %.3f s\n", blockCount, listenedSeconds);
        if (lags.empty()) {
            PrintText(stderr, "  block complete -> processed: not told by this input\n");
        } else {
            std::sort(lags.begin(), lags.end());
            auto at = [this](double fraction) {
                const auto index = static_cast<std::size_t>(fraction * static_cast<double>(lags.size() - 1));
                return std::chrono::duration<double, std::milli>(lags[index]).count();
            };
            PrintText(stderr, "  block complete -> processed (ms): p50 %.3f  p90 %.3f  p99 %.3f  max %.3f\n",
                at(0.5), at(0.9), at(0.99), at(1.0));
        }
        input.PrintStatistics(stderr);
        const double listeningCpuSeconds = CpuSecondsUsed() - cpuSecondsAtOpen;
        PrintText(stderr, "  cpu while listening: %.3f s = %.3f ms per second listened (%.3f s before)\n",
            listeningCpuSeconds, listenedSeconds > 0 ? listeningCpuSeconds * 1000 / listenedSeconds : 0,
            cpuSecondsAtOpen);
        PrintText(stderr, "  peak resident memory: %llu KiB\n",
            static_cast<unsigned long long>(PeakMemoryKibibytes()));
    }

private:
    double cpuSecondsAtOpen;
    std::size_t blockCount = 0;
    std::vector<Clock::duration> lags;
};

// Announces each recording as it starts and ends, keeps the status line, times
// the blocks, and ends the loop at the deadline or when a failure has closed
// the device.
class ListenObserver final : public NotificationObserver {
public:
    ListenObserver(SystemAudioInput& input, StatusLine& status, ListenStatistics* statistics,
        OnCloseCommands* commands, std::optional<Clock::time_point> deadline)
        : input(input)
        , status(status)
        , statistics(statistics)
        , commands(commands)
        , deadline(deadline)
    {
    }

    void BeforeBlock(WaveInHandle, const WaveHeader* header) override { blockHeader = header; }

    void AfterNotification() override
    {
        if (statistics && blockHeader)
            statistics->Add(input.CompletedAt(blockHeader), Clock::now());
        blockHeader = nullptr;
        AnnounceRecordings();
        ReportOverruns();
        AnnounceInputLost();
        PollCommands();
        status.Draw();
    }

    // Waiting for a lost input: tried again every RECONNECT_INTERVAL.
    void WhileIdle() override
    {
        PollCommands();
        if (!AwaitingInput())
            return;
        AnnounceInputLost();
        const Clock::time_point now = Clock::now();
        if (now < nextRetry)
            return;
        nextRetry = now + RECONNECT_INTERVAL;
        if (!RetryInput())
            return;
        status.Clear();
        PrintText(stdout, "regained %s\n", EscapedName(AwaitedInputLabel()).c_str());
        FlushStandardOutput();
        inputLostAnnounced = false;
        status.Draw();
    }

    // Said once when the waiting begins; the first try comes an interval later.
    void AnnounceInputLost()
    {
        if (!AwaitingInput() || inputLostAnnounced)
            return;
        inputLostAnnounced = true;
        nextRetry = Clock::now() + RECONNECT_INTERVAL;
        AnnounceRecordings();
        status.Clear();
        PrintText(stdout, "lost %s\n", EscapedName(AwaitedInputLabel()).c_str());
        FlushStandardOutput();
    }

    // Audio the input lost before it reached the recorder, said as soon as it is known.
    void ReportOverruns()
    {
        const std::uint64_t overruns = input.Input().OverrunCount();
        if (overruns == reportedOverruns)
            return;
        reportedOverruns = overruns;
        status.Clear();
        PrintText(stderr, "vosgrave-cli listen: audio lost: %llu overruns so far\n",
            static_cast<unsigned long long>(overruns));
    }

    bool Finished() override
    {
        return (recorder.state.armed == 0 && !AwaitingInput()) || (deadline && Clock::now() >= *deadline);
    }

    // Each file of the recording followed, "started" when it is made and
    // "ended" once closed: one, or more when the recording outgrew a file. A
    // recording may end and the next begin within one block (at a gap in the
    // input): the one before is then told as ended first.
    void AnnounceRecordings()
    {
        const std::vector<RecordingFile>& files = LatestRecordingFiles();
        const bool recording = recorder.state.recording == 1;
        if (recording && !files.empty() && files.front().path != firstFile) {
            EndAnnounced(announcedFiles.size());
            firstFile = files.front().path;
            announcedFiles.clear();
            endedFiles = 0;
            announcedRate = recorder.settings.highQuality ? 44100 : 22050;
        }
        if (!files.empty() && files.front().path == firstFile) {
            const std::size_t closedFiles = recording ? files.size() - 1 : files.size();
            for (std::size_t file = announcedFiles.size(); file < files.size(); ++file) {
                status.Clear();
                PrintText(stdout, "started %s\n", EscapedName(files[file].path).c_str());
                announcedFiles.push_back(files[file].path);
            }
            EndAnnounced(closedFiles);
        }
        FlushStandardOutput();
    }

private:
    void PollCommands()
    {
        if (commands)
            commands->Poll();
    }

    // "ended" for the announced files before closedFiles not yet told so.
    void EndAnnounced(std::size_t closedFiles)
    {
        for (; endedFiles < closedFiles && endedFiles < announcedFiles.size(); ++endedFiles) {
            const std::string& path = announcedFiles[endedFiles];
            status.Clear();
            PrintText(stdout, "ended %s %.3f s\n", EscapedName(path).c_str(),
                RecordingSeconds(path, announcedRate));
        }
    }

    SystemAudioInput& input;
    StatusLine& status;
    ListenStatistics* statistics;
    OnCloseCommands* commands;
    std::optional<Clock::time_point> deadline;
    const WaveHeader* blockHeader = nullptr;
    std::uint64_t reportedOverruns = 0;
    // The recording announced: its first file, its files told as started,
    // how many of them were told as ended, and its files' rate.
    std::string firstFile;
    std::vector<std::string> announcedFiles;
    std::size_t endedFiles = 0;
    int announcedRate = 0;
    // Waiting for a lost input: said, and when it is tried next.
    bool inputLostAnnounced = false;
    Clock::time_point nextRetry;
};

// Puts back the process-wide seams listen installed.
struct InstalledSeams {
    explicit InstalledSeams(WaveInput& input) { UseWaveInput(&input); }
    ~InstalledSeams()
    {
        recorder.state.trayWindow = nullptr;
        recorder.state.meterTarget = nullptr;
        SetRemovalListener(nullptr);
        SetClosedFileListener(nullptr);
        UseWaveInput(nullptr);
    }
    InstalledSeams(const InstalledSeams&) = delete;
    InstalledSeams& operator=(const InstalledSeams&) = delete;
};

int Listen(const ListenArguments& arguments)
{
    StatusLine status(!arguments.quiet);
    ToolMessageSink messages;
    messages.beforeShow = [&status] { status.Clear(); };

    // The loop's notifications outlive the device that posts to them.
    NotificationLoop loop;
    SystemAudioInput input(loop.Notifications(), arguments.audio);
    InstalledSeams seams(input.Input());

    LoadDefaults();
    ApplyGateOptions(arguments.gate);
    if (arguments.musicFolder) {
        // The tray's default folder of an installed copy, made at the Open.
        recorder.settings.baseFolder = UserRecordingsFolder();
        recorder.state.baseFolderToMake = recorder.settings.baseFolder;
        if (recorder.settings.baseFolder.empty()) {
            PrintText(
                stderr, "vosgrave-cli listen: --music-folder: the system tells no home for this user\n");
            return EXIT_FAILED;
        }
    }
    recorder.settings.deviceId = arguments.deviceId;
    SetReconnecting(arguments.reconnect);
    SetKeepRule(arguments.keep);
    SetRemovalListener([&status](const std::string& path) {
        status.Clear();
        PrintText(stdout, "removed %s\n", EscapedName(path).c_str());
    });
    std::optional<OnCloseCommands> commands;
    if (arguments.onClose.program) {
        commands.emplace(*arguments.onClose.program, arguments.onClose.timeLimit,
            [&status](const std::string& path, const std::string& what) {
                status.Clear();
                PrintText(stderr, "vosgrave-cli listen: --on-close: %s: %s\n", EscapedName(path).c_str(),
                    EscapedName(what).c_str());
            });
        SetClosedFileListener([&commands](const std::string& path) { commands->Add(path); });
    }
    recorder.state.trayWindow = &loop.Notifications().Target();
    // A window for the notifications that the system could not give counts as
    // memory it could not give, as the buffers do.
    if (!loop.Notifications().Ready() || !InitializeCapture()) {
        ShowMessage(Message::MemoryAllocate);
        return EXIT_FAILED;
    }
    if (!EnterOutputFolder()) {
        ShutdownCapture();
        return EXIT_FAILED;
    }
    // The recorder would find out only at the first sound, and lose it.
    if (const int error = ProbeFolderWritable(recorder.settings.baseFolder); error != 0) {
        PrintText(stderr, "vosgrave-cli listen: --out: no file can be made in %s: %s\n",
            EscapedName(recorder.settings.baseFolder).c_str(), std::strerror(error));
        ShutdownCapture();
        return EXIT_FAILED;
    }
    if (!OpenCapture()) {
        ShowMessage(Message::DeviceOpen);
        if (!arguments.reconnect) {
            ShutdownCapture();
            return EXIT_FAILED;
        }
        // Started before the sound server (at login), or with the input unplugged.
        AwaitInput();
    }
    if (status.Shown())
        recorder.state.meterTarget = &status;

    const Clock::time_point opened = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (arguments.seconds)
        deadline = opened
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*arguments.seconds));
    std::optional<ListenStatistics> statistics;
    if (arguments.stats)
        statistics.emplace();

    ListenObserver observer(
        input, status, statistics ? &*statistics : nullptr, commands ? &*commands : nullptr, deadline);
    status.Draw();
    (void)loop.Run(observer);
    // Still armed unless a failure (or the loss of the device) closed it, or
    // while waiting for the input; the end closes an open recording as "Close"
    // does, with the last block written.
    const bool closedByFailure = recorder.state.armed == 0 && !AwaitingInput();
    const bool endedWaiting = AwaitingInput();
    ShutdownCapture();
    observer.AnnounceRecordings();
    status.Clear();
    if (commands)
        commands->Finish(COMMANDS_WAIT_AT_END);
    if (const std::uint64_t overruns = input.Input().OverrunCount(); overruns > 0)
        PrintText(stderr, "vosgrave-cli listen: audio lost: %llu overruns in all\n",
            static_cast<unsigned long long>(overruns));
    if (statistics)
        statistics->Print(input, Clock::now() - opened);
    // Coming back by itself, what it came back from is no failure of the run.
    const bool failed = closedByFailure || (arguments.reconnect ? endedWaiting : messages.AnyShown())
        || (commands && commands->AnyFailed());
    SetReconnecting(false);
    return failed ? EXIT_FAILED : EXIT_OK;
}

}

int RunListen(const std::vector<std::string>& arguments)
{
    ListenArguments parsed;
    try {
        parsed = ParseListenArguments(arguments);
    } catch (const UsageError& error) {
        PrintText(
            stderr, "vosgrave-cli listen: %s\n%s%s", error.what(), LISTEN_USAGE, AudioSystemOptionUsage());
        return EXIT_USAGE;
    }
    if (parsed.help) {
        PrintText(stdout, "%s%s%s%s%s%s%s%s%s", LISTEN_USAGE, AudioSystemOptionUsage(), LISTEN_DESCRIPTION,
            AudioSystemOptionHelp(), GateOptionsHelp(), KeepOptionsHelp(), LISTEN_MORE_HELP,
            STOP_REQUESTS_HELP, LimitLevelsHelp());
        return EXIT_OK;
    }
    return Listen(parsed);
}
