// vosgrave-cli devices and listen, run as the built program against a private
// audio stack fed a known signal. What listen must write is worked out here from
// the recorder's rules: the stored audio is the capture times 0.8, truncated; a
// recording starts pre seconds before its first sample above the limit and ends
// post seconds after its last; a standard-quality file keeps every other sample;
// the file is named by the local time at which the recording started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <regex>
#include <sstream>
#include <thread>

#include "core/LittleEndian.h"
#include "platform/SoundEncoder.h"
#include "tests/platform/AudioStack.h"
#include "tests/platform/ChildProcess.h"
#include "tests/platform/DecodedRecording.h"
#include "tests/platform/TestSignal.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t SAMPLES_PER_SECOND = 44100;
// One block is 0.2 s, and serves below as the tolerance for the length of a recording.
constexpr std::size_t BLOCK_SAMPLES = 8820;
// In this layout the RIFF size stands at byte 4, the data size at byte 42 and the first sample at
// byte 46.
constexpr std::size_t WAVE_HEADER_BYTES = 46;
// Compared with the stored samples, after the scaling by 0.8, and exclusive: 16383 is still quiet
// and 16384 is active.
constexpr int PEAK_THRESHOLD_AT_LIMIT_50 = 16383;
// Local time well away from UTC, so that a name from the wrong clock shows.
const std::string TIME_ZONE = "XST-9:30";

struct WaveFile {
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::vector<std::int16_t> samples;
};

// A complete recording: both size fields agree with the file's length.
WaveFile ReadCompleteWaveFile(const fs::path& file)
{
    const std::vector<std::uint8_t> bytes = ReadFileBytes(file);
    WaveFile wave;
    EXPECT_GE(bytes.size(), WAVE_HEADER_BYTES) << file;
    // The function returns a value, so it cannot use ASSERT. A file shorter than its header is
    // reported above and comes back as a WaveFile of zeros, which keeps the reads below inside the
    // bytes.
    if (bytes.size() < WAVE_HEADER_BYTES)
        return wave;
    // The RIFF size leaves out its own tag and size field, 8 bytes, and the data size leaves out
    // the whole header. A file of 1046 bytes must say 1038 and 1000.
    EXPECT_EQ(GetLe32(&bytes[4]), bytes.size() - 8) << "RIFF size of " << file;
    EXPECT_EQ(GetLe32(&bytes[42]), bytes.size() - WAVE_HEADER_BYTES) << "data size of " << file;
    wave.channels = GetLe16(&bytes[22]);
    wave.sampleRate = GetLe32(&bytes[24]);
    wave.bitsPerSample = GetLe16(&bytes[34]);
    wave.samples = SamplesOf(bytes.data() + WAVE_HEADER_BYTES, bytes.size() - WAVE_HEADER_BYTES);
    return wave;
}

// Where a complete 44100 Hz recording lies in the stored signal, checked to
// be a run of it without a lost, repeated or altered sample; none when it is
// nowhere in it.
std::optional<std::size_t> PlaceOfGapFreeRun(const std::vector<std::int16_t>& stored, const WaveFile& wave)
{
    const std::size_t leadingZeros = LeadingZeroCount(wave.samples);
    const std::optional<std::size_t> start = LocateInSignal(stored, wave.samples, leadingZeros);
    if (start) {
        EXPECT_EQ(FirstDifference(stored, wave.samples, leadingZeros, *start), "");
    }
    return start;
}

// The recordings under folder: every file but the day folders' events logs and the pages of the days.
std::vector<fs::path> FilesUnder(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "events.csv"
            && entry.path().filename() != "index.html")
            files.push_back(entry.path());
    }
    return files;
}

// The lines of stdout that announce recordings: "started FILE" and "ended FILE SECONDS s".
struct Announcements {
    std::vector<std::string> started;
    std::vector<std::pair<std::string, double>> ended;
};

Announcements AnnouncementsIn(const std::string& standardOutput)
{
    Announcements found;
    std::istringstream lines(standardOutput);
    const std::regex startedLine("started (.+)");
    const std::regex endedLine("ended (.+) ([0-9.]+) s");
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        // A line must match as a whole, so other output is passed over. The greedy first group
        // lets a file name contain spaces: it gives back just enough for the last number and the
        // closing \"s\" to match.
        if (std::regex_match(line, match, endedLine))
            found.ended.emplace_back(match[1], std::stod(match[2]));
        else if (std::regex_match(line, match, startedLine))
            found.started.push_back(match[1]);
    }
    return found;
}

// The folder and name the clock gives to a recording started at time, with
// its format's extension.
fs::path RelativePathAt(std::time_t time, const std::string& extension)
{
    std::tm local {};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d/%H%M%S", &local);
    return text + extension;
}

std::optional<std::time_t> StartTimeNamedBy(
    const fs::path& relativePath, std::time_t from, std::time_t to, const std::string& extension = ".wav")
{
    for (std::time_t time = from; time <= to; ++time) {
        if (RelativePathAt(time, extension) == relativePath)
            return time;
    }
    return std::nullopt;
}

// A folder in which nobody, root included, can make a file while this lives:
// the file system's immutable flag.
class ImmutableFolder {
public:
    explicit ImmutableFolder(const fs::path& folder)
        : folder(folder)
    {
        // Linux allows this flag to be changed only with the privilege for it, and only some file
        // systems keep it, so a failure is reported here rather than showing up later as a file
        // that could be made.
        EXPECT_TRUE(SetImmutable(true)) << "cannot make " << folder << " immutable";
    }
    // The flag has to be gone before the folder can be deleted, so an object of this class must be
    // destroyed before the temporary directory around it.
    ~ImmutableFolder() { static_cast<void>(SetImmutable(false)); }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;

private:
    bool SetImmutable(bool immutable)
    {
        const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        int flags = 0;
        // The present flags are read first so that the others are kept when the one bit is
        // changed. If the read fails, nothing is written back.
        bool set = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        set = set && ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        close(descriptor);
        return set;
    }

    fs::path folder;
};

// A terminal for a child's stderr whose output can be stopped, as Ctrl-S stops
// it; what the child writes is collected while the output runs.
class StoppableTerminal {
public:
    StoppableTerminal()
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process, and O_CLOEXEC keeps the descriptor out of the children.
        controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(controller, 0) << "no pseudo-terminal";
        EXPECT_EQ(grantpt(controller), 0);
        EXPECT_EQ(unlockpt(controller), 0);
        // The name returned by ptsname may be overwritten by its next call, so it is copied into a
        // path at once.
        terminalPath = ptsname(controller);
        // The test keeps the terminal side open itself. That gives tcflow a descriptor to work on,
        // and the reader does not meet EIO before the child has opened the terminal.
        terminal = open(terminalPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(terminal, 0) << terminalPath;
        // The thread drains the terminal all the time, so that the child blocks on its output when
        // the test stops it and not because a buffer has filled up.
        reader = std::thread([this] {
            char bytes[4096];
            // Ends with EIO once no one holds the terminal open.
            for (ssize_t count; (count = read(controller, bytes, sizeof bytes)) > 0;) {
                // The text is appended on this thread and copied by Text on the test's thread, so
                // both take the lock.
                std::lock_guard lock(textMutex);
                text.append(bytes, static_cast<std::size_t>(count));
            }
        });
    }
    // After the child has ended.
    ~StoppableTerminal()
    {
        // The order matters. Closing the terminal side ends the reader's read once the child has
        // closed its own, then the thread is joined, and the controller it reads from is closed
        // last. With a child still holding the terminal, the join would not return.
        close(terminal);
        reader.join();
        close(controller);
    }
    StoppableTerminal(const StoppableTerminal&) = delete;
    StoppableTerminal& operator=(const StoppableTerminal&) = delete;

    const fs::path& path() const { return terminalPath; }
    // With the output suspended, a process that writes to this terminal waits in its write until
    // TCOON, while its other threads go on running.
    void StopOutput() { EXPECT_EQ(tcflow(terminal, TCOOFF), 0); }
    void ResumeOutput() { EXPECT_EQ(tcflow(terminal, TCOON), 0); }
    std::string Text()
    {
        std::lock_guard lock(textMutex);
        return text;
    }

private:
    int controller = -1;
    int terminal = -1;
    fs::path terminalPath;
    std::thread reader;
    std::mutex textMutex;
    std::string text;
};

// How a listen ended: its exit status and what it wrote to stdout and stderr.
struct ListenEnd {
    int exitStatus = -1;
    std::string standardOutput;
    std::string standardError;
};

// How long the signal of a RecordingUnderWay is quiet, then loud, how long
// listen may run at the most, and on which server.
struct RecordingScene {
    double quietLeadInSeconds = 0;
    double signalSeconds = 30;
    int listenSeconds = 25;
    AudioServer server = AudioServer::PulseAudio;
};

// A stack of its own fed the scene's seconds of quiet, then of loud signal,
// and listen recording it into a folder of its own, its stderr in scratch or
// on the given terminal: constructed once the recording has been announced
// and has run on for runOn.
struct RecordingUnderWay {
    RecordingUnderWay(const fs::path& scratch, std::vector<std::string> options,
        std::chrono::milliseconds runOn, std::optional<fs::path> terminal = std::nullopt,
        RecordingScene scene = {})
        : stack(scene.server)
        , signal(MakeSignal({ { scene.quietLeadInSeconds, 0, 0 }, { scene.signalSeconds, 25000, 512 } }))
    {
        WriteRawSamples(stack.directory() / "signal.raw", signal);
        fedAt = std::chrono::steady_clock::now();
        stack.Feed(stack.directory() / "signal.raw");
        childOptions.environment = stack.ClientEnvironment();
        childOptions.environment.push_back("TZ=" + TIME_ZONE);
        childOptions.standardOutput = scratch / "listen.out";
        childOptions.standardError = terminal.value_or(scratch / "listen.err");
        std::vector<std::string> command { VOSGRAVE_CLI_PATH, "listen", "--out", out.path().string(),
            "--seconds", std::to_string(scene.listenSeconds) };
        command.insert(command.end(), options.begin(), options.end());
        listen = std::make_unique<ChildProcess>(command, childOptions);
        const auto startedBy = std::chrono::steady_clock::now() + 15s;
        while (ReadTextFile(childOptions.standardOutput).find("started ") == std::string::npos
            && std::chrono::steady_clock::now() < startedBy && listen->Running())
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(runOn);
    }

    // Stops listen as a user would (SIGTERM): how it ended, with its stderr when
    // that went to scratch; none when it did not end.
    std::optional<ListenEnd> Stop()
    {
        listen->Signal(SIGTERM);
        const std::optional<int> exitStatus = listen->Wait(30s);
        if (!exitStatus)
            return std::nullopt;
        return ListenEnd { *exitStatus, ReadTextFile(childOptions.standardOutput),
            ReadTextFile(childOptions.standardError) };
    }

    AudioStack stack;
    TemporaryDirectory out;
    const std::vector<std::int16_t> signal;
    // Just before the feeder was started: the signal plays no earlier.
    std::chrono::steady_clock::time_point fedAt;
    ChildOptions childOptions;
    std::unique_ptr<ChildProcess> listen;
};

class ListenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // In the POSIX notation the sign counts the other way round: XST-9:30 is nine and a half
        // hours ahead of UTC. The zone is set in this process too, so that the names worked out
        // here can be compared with those listen chooses.
        setenv("TZ", TIME_ZONE.c_str(), 1);
        tzset();
        signalFile = stack.directory() / "signal.raw";
    }

    std::vector<std::string> Environment() const
    {
        std::vector<std::string> environment = stack.ClientEnvironment();
        environment.push_back("TZ=" + TIME_ZONE);
        return environment;
    }

    ChildResult RunCli(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), VOSGRAVE_CLI_PATH);
        // The limit of 60 s is longer than any --seconds given through this helper, so a run
        // without an exit status means that listen did not end by itself. The output files in
        // scratch are overwritten by the next call.
        return RunChild(arguments, Environment(), scratch.path(), 60s);
    }

    // The numbers `devices --audio portaudio` gives each of PortAudio's names.
    std::map<std::string, std::int32_t> PortAudioDeviceNumbers()
    {
        const ChildResult listed = RunCli({ "devices", "--audio", "portaudio" });
        EXPECT_EQ(listed.exitStatus, 0) << listed.standardError;
        std::map<std::string, std::int32_t> numbers;
        std::istringstream lines(listed.standardOutput);
        const std::regex deviceLine(" *(-?[0-9]+)  (accepted|refused) +(.+)");
        std::smatch match;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_match(line, match, deviceLine))
                numbers[match[3]] = std::stoi(match[1]);
        }
        return numbers;
    }

    void Feed(const std::vector<std::int16_t>& signal)
    {
        // The file is written completely before the feeder starts, because the script reads it
        // from then on.
        WriteRawSamples(signalFile, signal);
        stack.Feed(signalFile);
    }

    // listen with --pre 1 --post 1 and options for 8 s into out, fed signal,
    // whose burst starts burstStartSeconds in: how it ended, and when the
    // burst was fed.
    std::pair<ChildResult, std::time_t> ListenToABurst(const std::vector<std::int16_t>& signal,
        double burstStartSeconds, const fs::path& out, const std::vector<std::string>& options)
    {
        std::vector<std::string> command { "listen", "--out", out.string(), "--pre", "1", "--post", "1",
            "--seconds", "8" };
        command.insert(command.end(), options.begin(), options.end());
        const std::time_t fedAt = std::time(nullptr);
        Feed(signal);
        return { RunCli(command), fedAt + static_cast<std::time_t>(burstStartSeconds) };
    }

    AudioStack stack;
    TemporaryDirectory scratch;
    TemporaryDirectory out;
    fs::path signalFile;
};

TEST_F(ListenTest, DevicesListsPortAudiosDevicesInTheSetupNumbering)
{
    const ChildResult listed = RunCli({ "devices", "--audio", "portaudio" });
    ASSERT_EQ(listed.exitStatus, 0) << listed.standardError;
    std::istringstream lines(listed.standardOutput);
    const std::regex deviceLine(" *(-?[0-9]+)  (accepted|refused) +(.+)");
    std::vector<std::int32_t> numbers;
    std::map<std::string, std::string> answers;
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, deviceLine)) {
            numbers.push_back(std::stoi(match[1]));
            answers[match[3]] = match[2];
        }
    }
    // "WAVE MAPPER" first, then entry i + 1 is device i.
    ASSERT_FALSE(numbers.empty()) << listed.standardOutput;
    for (std::size_t entry = 0; entry < numbers.size(); ++entry)
        EXPECT_EQ(numbers[entry], static_cast<std::int32_t>(entry) - 1) << listed.standardOutput;
    EXPECT_EQ(answers["WAVE MAPPER"], "accepted") << listed.standardOutput;
    EXPECT_EQ(answers["testmic"], "accepted") << listed.standardOutput;
    EXPECT_EQ(answers["only48k"], "refused") << listed.standardOutput;
}

// The first and the last sample of a stored signal above the limit, from
// which a recording of it runs pre seconds before to post seconds after.
struct ActiveStretch {
    std::size_t first = 0;
    std::size_t last = 0;
};

std::optional<ActiveStretch> ActiveStretchOf(const std::vector<std::int16_t>& stored)
{
    std::optional<ActiveStretch> stretch;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (std::abs(stored[i]) > PEAK_THRESHOLD_AT_LIMIT_50)
            stretch = ActiveStretch { stretch ? stretch->first : i, i };
    }
    return stretch;
}

// A recording file as listen announced it: its path and the seconds it said at the end.
struct AnnouncedRecording {
    fs::path file;
    double seconds = 0;
};

// The one recording of a burst fed burstFedAt into a signal otherwise silent:
// announced as started and ended, and named by the local time of its start
// with the format's extension; no file when there is not just one.
AnnouncedRecording TheOneRecordingOfTheBurst(
    const ChildResult& listened, const fs::path& out, std::time_t burstFedAt, const std::string& extension)
{
    const std::vector<fs::path> files = FilesUnder(out);
    const Announcements announced = AnnouncementsIn(listened.standardOutput);
    EXPECT_EQ(files.size(), 1u) << listened.standardOutput;
    EXPECT_EQ(announced.ended.size(), 1u) << listened.standardOutput;
    if (files.size() != 1 || announced.ended.size() != 1)
        return {};
    EXPECT_EQ(announced.started, std::vector<std::string> { files[0].string() }) << listened.standardOutput;
    EXPECT_EQ(announced.ended[0].first, files[0].string());
    // Started when the burst was heard, a few tenths of a second after it was fed.
    EXPECT_TRUE(StartTimeNamedBy(fs::relative(files[0], out), burstFedAt - 1, burstFedAt + 3, extension))
        << files[0] << " is not named by the local time the burst was fed at";
    return { files[0], announced.ended[0].second };
}

// The one recording of a burst, as WAV: the burst from pre to post seconds
// around it, sample for sample as stored.
void ExpectOneRecordingOfTheBurst(const ChildResult& listened, const fs::path& out,
    const std::vector<std::int16_t>& signal, std::time_t burstFedAt)
{
    const std::vector<std::int16_t> stored = ScaledByRecorder(signal);
    const std::optional<ActiveStretch> active = ActiveStretchOf(stored);
    ASSERT_TRUE(active);
    const AnnouncedRecording recording = TheOneRecordingOfTheBurst(listened, out, burstFedAt, ".wav");
    ASSERT_FALSE(recording.file.empty());

    const WaveFile wave = ReadCompleteWaveFile(recording.file);
    EXPECT_EQ(wave.channels, 1);
    EXPECT_EQ(wave.sampleRate, 44100u);
    EXPECT_EQ(wave.bitsPerSample, 16);
    const double expectedSeconds
        = 1.0 + static_cast<double>(active->last - active->first) / SAMPLES_PER_SECOND + 1.0;
    const double seconds = static_cast<double>(wave.samples.size()) / SAMPLES_PER_SECOND;
    EXPECT_NEAR(seconds, expectedSeconds, static_cast<double>(BLOCK_SAMPLES) / SAMPLES_PER_SECOND);
    EXPECT_NEAR(recording.seconds, seconds, 0.0005);

    // The stack delivers bit for bit, so the file is exact: pre bytes before the
    // first active sample to post bytes after the last, every sample as stored.
    const std::optional<std::size_t> start = LocateInSignal(stored, wave.samples, 0);
    ASSERT_TRUE(start) << "the recording is nowhere in the fed signal";
    EXPECT_EQ(FirstDifference(stored, wave.samples, 0, *start), "");
    EXPECT_EQ(*start, active->first - SAMPLES_PER_SECOND);
    EXPECT_EQ(wave.samples.size(), active->last - active->first + 2 * SAMPLES_PER_SECOND);
}

TEST_F(ListenTest, RecordsOneStretchOfActivityWithTheFedSamples)
{
    // Long enough before the burst for listen to be capturing a second ahead of it.
    const double burstStartSeconds = 4.0;
    const std::vector<std::int16_t> signal
        = MakeSignal({ { burstStartSeconds, 0, 64 }, { 1.0, 25000, 64 }, { 3.0, 0, 64 } });
    const std::map<std::string, std::int32_t> numbers = PortAudioDeviceNumbers();
    ASSERT_TRUE(numbers.count("testmic"));
    struct InputCase {
        const char* name;
        std::vector<std::string> options;
    };
    const InputCase inputs[] = {
        { "the sound server's default source", { "--high-quality" } },
        { "PortAudio's device of the sink's monitor",
            { "--high-quality", "--audio", "portaudio", "--device", std::to_string(numbers.at("testmic")) } },
    };
    for (const InputCase& input : inputs) {
        SCOPED_TRACE(input.name);
        TemporaryDirectory caseOut;
        const auto [listened, burstFedAt]
            = ListenToABurst(signal, burstStartSeconds, caseOut.path(), input.options);
        ASSERT_EQ(listened.exitStatus, 0) << listened.standardError;
        ExpectOneRecordingOfTheBurst(listened, caseOut.path(), signal, burstFedAt);
    }
}

// At either quality, what the recorder stores and the rates of its file.
struct EncodedQuality {
    const char* name;
    std::vector<std::string> options;
    int fileRate;
    std::size_t stride; // fed samples a stored one stands for
    int opusRate; // the codec's rate nearest above the file's
};

const EncodedQuality ENCODED_QUALITIES[] = {
    { "standard quality", {}, 22050, 2, 24000 },
    { "high quality", { "--high-quality" }, 44100, 1, 48000 },
};

// What the recorder keeps of inputSamples stored samples from start on: all of
// them at High Quality (stride 1); at standard quality every other one, the
// pre-record first, of preSamples. A pre-record of an odd count (the first
// active sample at an odd place in its block) keeps one sample fewer than half,
// and the rest then keeps the odd places of the blocks that follow.
std::vector<std::int16_t> KeptByRecorder(const std::vector<std::int16_t>& stored, std::size_t start,
    std::size_t preSamples, std::size_t inputSamples, std::size_t stride)
{
    if (stride == 1)
        return { stored.begin() + static_cast<std::ptrdiff_t>(start),
            stored.begin() + static_cast<std::ptrdiff_t>(start + inputSamples) };
    std::vector<std::int16_t> kept;
    for (std::size_t k = 0; k < preSamples / 2; ++k)
        kept.push_back(stored[start + 2 * k]);
    const std::size_t rest = inputSamples - preSamples;
    for (std::size_t k = 0; k < rest / 2; ++k)
        kept.push_back(stored[start + preSamples + preSamples % 2 + 2 * k]);
    return kept;
}

TEST_F(ListenTest, AFlacRecordingDecodesToTheFedSamplesInBothDecoders)
{
    const double burstStartSeconds = 4.0;
    const std::vector<std::int16_t> signal
        = MakeSignal({ { burstStartSeconds, 0, 64 }, { 1.0, 25000, 64 }, { 3.0, 0, 64 } });
    const std::vector<std::int16_t> stored = ScaledByRecorder(signal);
    const std::optional<ActiveStretch> active = ActiveStretchOf(stored);
    ASSERT_TRUE(active);
    for (const EncodedQuality& quality : ENCODED_QUALITIES) {
        SCOPED_TRACE(quality.name);
        TemporaryDirectory caseOut;
        std::vector<std::string> options { "--format", "flac" };
        options.insert(options.end(), quality.options.begin(), quality.options.end());
        const auto [listened, burstFedAt]
            = ListenToABurst(signal, burstStartSeconds, caseOut.path(), options);
        ASSERT_EQ(listened.exitStatus, 0) << listened.standardError;
        const AnnouncedRecording recording
            = TheOneRecordingOfTheBurst(listened, caseOut.path(), burstFedAt, ".flac");
        ASSERT_FALSE(recording.file.empty());
        for (const DecodedRecording& decoded :
            DecodeBothWays(recording.file, quality.fileRate, scratch.path())) {
            SCOPED_TRACE(decoded.decoder);
            EXPECT_EQ(decoded.error, "");
            EXPECT_EQ(decoded.rate, quality.fileRate);
            // Lossless: pre before the first active sample to post after the
            // last, every stored sample the quality keeps. The pre-record ends
            // where the first active sample's block begins, which the capture
            // decides: any place within a block before it.
            const std::optional<std::size_t> start
                = LocateInSignal(stored, decoded.samples, 0, quality.stride);
            ASSERT_TRUE(start) << "the recording is nowhere in the fed signal";
            EXPECT_EQ(*start, active->first - SAMPLES_PER_SECOND);
            const std::size_t inputSamples = active->last - active->first + 2 * SAMPLES_PER_SECOND;
            bool keptAsTheRecorderKeeps = false;
            for (std::size_t preSamples = SAMPLES_PER_SECOND - BLOCK_SAMPLES + 1;
                 preSamples <= SAMPLES_PER_SECOND && !keptAsTheRecorderKeeps; ++preSamples)
                keptAsTheRecorderKeeps = decoded.samples
                    == KeptByRecorder(stored, *start, preSamples, inputSamples, quality.stride);
            EXPECT_TRUE(keptAsTheRecorderKeeps)
                << FirstDifference(stored, decoded.samples, 0, *start, quality.stride) << "; "
                << decoded.samples.size() << " samples";
            // The closing line tells the length the file plays.
            EXPECT_NEAR(
                recording.seconds, static_cast<double>(decoded.samples.size()) / quality.fileRate, 0.0005);
        }
    }
}

// Where a tone lies in a decoded recording and how well a sine of its
// frequency fits it: the first and last samples above half its amplitude,
// the residual of a least-squares fit of the sine inside them, and the
// loudest sample outside.
struct ToneInRecording {
    double startSeconds = 0;
    double endSeconds = 0;
    double residualBelowToneDb = 0;
    int peakOutside = 0;
};

ToneInRecording FindTone(const DecodedRecording& decoded, double frequencyHz, double amplitude)
{
    // The codec spreads an onset over a few milliseconds either side.
    const auto marginSamples = static_cast<std::size_t>(0.05 * decoded.rate);
    const std::vector<std::int16_t>& samples = decoded.samples;
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > amplitude / 2) {
            first = std::min(first, i);
            last = i;
        }
    }
    ToneInRecording tone;
    if (first >= last || last - first <= 2 * marginSamples)
        return tone;
    tone.startSeconds = static_cast<double>(first) / decoded.rate;
    tone.endSeconds = static_cast<double>(last + 1) / decoded.rate;

    // x ~ a sin + b cos: the normal equations of the two unknowns.
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    const double radiansPerSample = 2 * std::numbers::pi * frequencyHz / decoded.rate;
    for (std::size_t i = first + marginSamples; i < last - marginSamples; ++i) {
        const double s = std::sin(radiansPerSample * i);
        const double c = std::cos(radiansPerSample * i);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += samples[i] * s;
        xc += samples[i] * c;
    }
    const double determinant = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / determinant;
    const double b = (xc * ss - xs * sc) / determinant;
    double fitted = 0, residual = 0;
    for (std::size_t i = first + marginSamples; i < last - marginSamples; ++i) {
        const double fit = a * std::sin(radiansPerSample * i) + b * std::cos(radiansPerSample * i);
        fitted += fit * fit;
        residual += (samples[i] - fit) * (samples[i] - fit);
    }
    tone.residualBelowToneDb = 10 * std::log10(fitted / residual);

    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i + marginSamples < first || i > last + marginSamples)
            tone.peakOutside = std::max(tone.peakOutside, std::abs(static_cast<int>(samples[i])));
    }
    return tone;
}

TEST_F(ListenTest, AnOpusRecordingKeepsAToneBurstsPlaceAndShapeInBothDecoders)
{
    // A pure tone, not the hash: a lossy codec keeps the shape of what it
    // hears, not the samples of noise.
    constexpr double TONE_HZ = 440;
    constexpr double FED_AMPLITUDE = 25000;
    const double burstStartSeconds = 4.0;
    std::vector<std::int16_t> signal(
        static_cast<std::size_t>((burstStartSeconds + 2 + 3) * SAMPLES_PER_SECOND));
    const auto toneStart = static_cast<std::size_t>(burstStartSeconds * SAMPLES_PER_SECOND);
    const std::size_t toneEnd = toneStart + 2 * SAMPLES_PER_SECOND;
    for (std::size_t i = toneStart; i < toneEnd; ++i)
        signal[i] = static_cast<std::int16_t>(std::lround(
            FED_AMPLITUDE * std::sin(2 * std::numbers::pi * TONE_HZ * (i - toneStart) / SAMPLES_PER_SECOND)));
    const std::vector<std::int16_t> stored = ScaledByRecorder(signal);
    const std::optional<ActiveStretch> active = ActiveStretchOf(stored);
    ASSERT_TRUE(active);
    // The WAV of the same burst, pre and post around its active stretch; the
    // tone from a fraction of a cycle before its first active sample.
    const double expectedSeconds
        = static_cast<double>(active->last - active->first + 2 * SAMPLES_PER_SECOND) / SAMPLES_PER_SECOND;
    const double toneStartsAt = 1.0 - static_cast<double>(active->first - toneStart) / SAMPLES_PER_SECOND;
    const double toneEndsAt
        = expectedSeconds - 1.0 + static_cast<double>(toneEnd - active->last) / SAMPLES_PER_SECOND;
    const double storedAmplitude = 0.8 * FED_AMPLITUDE;
    constexpr double SECONDS_TOLERANCE = 0.025;

    for (const EncodedQuality& quality : ENCODED_QUALITIES) {
        SCOPED_TRACE(quality.name);
        TemporaryDirectory caseOut;
        std::vector<std::string> options { "--format", "opus" };
        options.insert(options.end(), quality.options.begin(), quality.options.end());
        const auto [listened, burstFedAt]
            = ListenToABurst(signal, burstStartSeconds, caseOut.path(), options);
        ASSERT_EQ(listened.exitStatus, 0) << listened.standardError;
        const AnnouncedRecording recording
            = TheOneRecordingOfTheBurst(listened, caseOut.path(), burstFedAt, ".opus");
        ASSERT_FALSE(recording.file.empty());
        const std::array<DecodedRecording, 2> decodings
            = DecodeBothWays(recording.file, quality.fileRate, scratch.path());
        EXPECT_EQ(decodings[0].rate, quality.opusRate);
        for (const DecodedRecording& decoded : decodings) {
            SCOPED_TRACE(decoded.decoder);
            EXPECT_EQ(decoded.error, "");
            EXPECT_NEAR(decoded.seconds(), expectedSeconds, SECONDS_TOLERANCE);
            EXPECT_NEAR(recording.seconds, decoded.seconds(), SECONDS_TOLERANCE)
                << "the closing line's length";
            const ToneInRecording tone = FindTone(decoded, TONE_HZ, storedAmplitude);
            EXPECT_NEAR(tone.startSeconds, toneStartsAt, SECONDS_TOLERANCE);
            EXPECT_NEAR(tone.endSeconds, toneEndsAt, SECONDS_TOLERANCE);
            EXPECT_GE(tone.residualBelowToneDb, 20.0) << "more lost than the codec loses";
            EXPECT_LE(tone.peakOutside, storedAmplitude / 100) << "the silence around the tone is not silent";
        }
    }
}

// listen and devices on each sound server, through libpulse: the server's
// sources by description and name, and the one chosen recorded, not the default.
class ListenOnServerTest : public ::testing::TestWithParam<AudioServer> {
protected:
    ChildResult RunCli(
        std::vector<std::string> arguments, const std::vector<std::string>& moreEnvironment = {})
    {
        arguments.insert(arguments.begin(), VOSGRAVE_CLI_PATH);
        std::vector<std::string> environment = stack.ClientEnvironment();
        environment.push_back("TZ=" + TIME_ZONE);
        environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
        return RunChild(arguments, environment, scratch.path(), 60s);
    }

    AudioStack stack { GetParam() };
    TemporaryDirectory scratch;
};

TEST_P(ListenOnServerTest, DevicesListsTheSourcesAndListenRecordsTheOneChosenByName)
{
    setenv("TZ", TIME_ZONE.c_str(), 1);
    tzset();
    const ChildResult listed = RunCli({ "devices" });
    ASSERT_EQ(listed.exitStatus, 0) << listed.standardError;
    const std::string scannerLine
        = std::string("accepted  Monitor of ") + SCANNER_DESCRIPTION + "  (scanner.monitor)\n";
    EXPECT_NE(listed.standardOutput.find(scannerLine), std::string::npos) << listed.standardOutput;
    EXPECT_NE(listed.standardOutput.find("  (testsink.monitor)\n"), std::string::npos)
        << listed.standardOutput;
    EXPECT_NE(listed.standardOutput.find("  -1  accepted  WAVE MAPPER\n"), std::string::npos)
        << listed.standardOutput;

    const double burstStartSeconds = 4.0;
    const std::vector<std::int16_t> signal
        = MakeSignal({ { burstStartSeconds, 0, 64 }, { 1.0, 25000, 64 }, { 3.0, 0, 64 } });
    WriteRawSamples(stack.directory() / "signal.raw", signal);
    // The default source hears loud noise all along: recorded, it would make another file.
    WriteRawSamples(stack.directory() / "default.raw", MakeSignal({ { 20.0, 0, 30000 } }));
    struct ChoiceCase {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> environment;
    };
    const ChoiceCase choices[] = {
        { "the source's own name", { "--device", "scanner.monitor" }, {} },
        { "a part of its description, outside ASCII", { "--device", "Küche" }, {} },
        // WAVE MAPPER leaves the choice to the client library, which takes the user's.
        { "the default input with PULSE_SOURCE naming the source", {}, { "PULSE_SOURCE=scanner.monitor" } },
    };
    for (const ChoiceCase& choice : choices) {
        SCOPED_TRACE(choice.name);
        TemporaryDirectory out;
        stack.Feed(stack.directory() / "default.raw");
        const std::time_t fedAt = std::time(nullptr);
        stack.Feed(stack.directory() / "signal.raw", "scanner");
        std::vector<std::string> command { "listen", "--out", out.path().string(), "--pre", "1", "--post",
            "1", "--high-quality", "--seconds", "8" };
        command.insert(command.end(), choice.options.begin(), choice.options.end());
        const ChildResult listened = RunCli(command, choice.environment);
        ASSERT_EQ(listened.exitStatus, 0) << listened.standardError;
        ExpectOneRecordingOfTheBurst(
            listened, out.path(), signal, fedAt + static_cast<std::time_t>(burstStartSeconds));
    }
}

TEST_P(ListenOnServerTest, AServerThatStallsForLessThanTheBacklogEndsNothing)
{
    for (const std::chrono::seconds stall : { 3s, 8s }) {
        SCOPED_TRACE(testing::Message() << "the server stopped for " << stall.count() << " s");
        RecordingUnderWay under(scratch.path(), { "--high-quality" }, 2s, std::nullopt,
            { .signalSeconds = 40, .listenSeconds = 35, .server = GetParam() });
        under.stack.StallServer();
        std::this_thread::sleep_for(stall);
        under.stack.ResumeServer();
        std::this_thread::sleep_for(3s);
        const std::optional<ListenEnd> ended = under.Stop();
        ASSERT_TRUE(ended) << "listen did not end";
        const std::string& standardError = ended->standardError;
        const std::string& standardOutput = ended->standardOutput;
        EXPECT_EQ(ended->exitStatus, 0) << standardError;
        EXPECT_EQ(standardError.find("ERROR"), std::string::npos) << standardError;

        const std::vector<std::int16_t> stored = ScaledByRecorder(under.signal);
        const Announcements announced = AnnouncementsIn(standardOutput);
        ASSERT_FALSE(announced.ended.empty()) << standardOutput;
        if (GetParam() == AudioServer::PulseAudio) {
            // PulseAudio keeps what came meanwhile: one recording across the stall.
            EXPECT_EQ(standardError.find("audio lost"), std::string::npos) << standardError;
            ASSERT_EQ(announced.ended.size(), 1u) << standardOutput;
            const WaveFile wave = ReadCompleteWaveFile(announced.ended[0].first);
            EXPECT_GT(wave.samples.size(), static_cast<std::size_t>(stall.count()) * SAMPLES_PER_SECOND);
            EXPECT_TRUE(PlaceOfGapFreeRun(stored, wave)) << "the recording is nowhere in the fed signal";
        } else {
            // pipewire-pulse stands still for the feeder too, and the graph
            // plays silence into the sink meanwhile; what the capture lost, if
            // anything, is said, and no recording joins the two sides of it.
            std::size_t recordedSamples = 0;
            for (const auto& [file, seconds] : announced.ended)
                recordedSamples += ReadCompleteWaveFile(file).samples.size();
            EXPECT_GT(recordedSamples, 4 * SAMPLES_PER_SECOND) << "listening did not go on after the stall";
            if (announced.ended.size() > 1) {
                EXPECT_NE(standardError.find("audio lost"), std::string::npos) << standardError;
            }
        }
    }
}

TEST_P(ListenOnServerTest, ReconnectingItRecordsOnAfterTheServerWasKilledAndStartedAgain)
{
    RecordingUnderWay under(scratch.path(), { "--high-quality", "--reconnect" }, 2s, std::nullopt,
        { .signalSeconds = 40, .listenSeconds = 35, .server = GetParam() });
    ChildProcess& listen = *under.listen;
    under.stack.KillServer();
    std::this_thread::sleep_for(3s);
    under.stack.RestartServer();
    under.stack.Feed(under.stack.directory() / "signal.raw");
    // Back within the two seconds between tries, and recording again.
    const auto regainedBy = std::chrono::steady_clock::now() + 10s;
    while (AnnouncementsIn(ReadTextFile(under.childOptions.standardOutput)).started.size() < 2
        && std::chrono::steady_clock::now() < regainedBy && listen.Running())
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2s);
    const std::optional<ListenEnd> ended = under.Stop();
    ASSERT_TRUE(ended) << "listen did not end";
    const std::string& standardError = ended->standardError;
    const std::string& standardOutput = ended->standardOutput;
    EXPECT_EQ(ended->exitStatus, 0) << standardError;

    // The message once, the loss and the return said, and two complete
    // recordings of the signal: one up to the loss, one after the return.
    EXPECT_EQ(standardError.find("ERROR : Rec Process."), standardError.rfind("ERROR : Rec Process."))
        << standardError;
    EXPECT_NE(standardError.find("ERROR : Rec Process."), std::string::npos) << standardError;
    EXPECT_NE(standardOutput.find("\nlost the default input\n"), std::string::npos) << standardOutput;
    EXPECT_NE(standardOutput.find("\nregained the default input\n"), std::string::npos) << standardOutput;
    const Announcements announced = AnnouncementsIn(standardOutput);
    ASSERT_EQ(announced.ended.size(), 2u) << standardOutput;
    const std::vector<std::int16_t> stored = ScaledByRecorder(under.signal);
    for (const auto& [file, seconds] : announced.ended) {
        const WaveFile wave = ReadCompleteWaveFile(file);
        EXPECT_GT(wave.samples.size(), SAMPLES_PER_SECOND) << file;
        EXPECT_TRUE(PlaceOfGapFreeRun(stored, wave)) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ListenOnServerTest,
    ::testing::Values(AudioServer::PulseAudio, AudioServer::PipeWire),
    [](const ::testing::TestParamInfo<AudioServer>& info) {
        return info.param == AudioServer::PulseAudio ? "PulseAudio" : "PipeWire";
    });

TEST_F(ListenTest, EndsTheRecordingInProgressAsACompleteFile)
{
    struct EndCase {
        const char* name;
        std::function<void(AudioStack&, ChildProcess&)> end;
        int exitStatus;
        const char* message;
    };
    const EndCase cases[] = {
        { "SIGTERM", [](AudioStack&, ChildProcess& listen) { listen.Signal(SIGTERM); }, 0, nullptr },
        { "SIGHUP, as the terminal closes", [](AudioStack&, ChildProcess& listen) { listen.Signal(SIGHUP); },
            0, nullptr },
        { "SIGQUIT, as from Ctrl-\\", [](AudioStack&, ChildProcess& listen) { listen.Signal(SIGQUIT); }, 0,
            nullptr },
        { "the audio server goes away", [](AudioStack& s, ChildProcess&) { s.KillServer(); }, 1,
            "ERROR : Rec Process." },
        // Nothing in the close waits for a server that does not answer.
        { "SIGTERM while the sound server stands still",
            [](AudioStack& s, ChildProcess& listen) {
                s.StallServer();
                std::this_thread::sleep_for(1s);
                listen.Signal(SIGTERM);
            },
            0, nullptr },
    };
    for (const EndCase& endCase : cases) {
        SCOPED_TRACE(endCase.name);
        RecordingUnderWay under(scratch.path(), {}, 1s);
        ChildProcess& listen = *under.listen;
        const ChildOptions& options = under.childOptions;
        const std::vector<std::int16_t>& signal = under.signal;
        endCase.end(under.stack, listen);
        const std::optional<int> exitStatus = listen.Wait(20s);
        const std::string standardOutput = ReadTextFile(options.standardOutput);
        const std::string standardError = ReadTextFile(options.standardError);
        ASSERT_TRUE(exitStatus) << "listen did not end";
        EXPECT_EQ(*exitStatus, endCase.exitStatus) << standardError;
        if (endCase.message) {
            EXPECT_NE(standardError.find(endCase.message), std::string::npos) << standardError;
        }

        const std::vector<fs::path> files = FilesUnder(under.out.path());
        ASSERT_EQ(files.size(), 1u) << standardOutput;
        const Announcements announced = AnnouncementsIn(standardOutput);
        ASSERT_EQ(announced.ended.size(), 1u) << standardOutput;
        EXPECT_EQ(announced.ended[0].first, files[0].string());
        const WaveFile wave = ReadCompleteWaveFile(files[0]);
        EXPECT_EQ(wave.sampleRate, 22050u);
        EXPECT_GT(wave.samples.size(), 22050u) << "less than the second recorded before the end";
        // Every other stored sample, up to the last block written.
        const std::vector<std::int16_t> stored = ScaledByRecorder(signal);
        const std::size_t leadingZeros = LeadingZeroCount(wave.samples);
        const std::optional<std::size_t> start = LocateInSignal(stored, wave.samples, leadingZeros, 2);
        ASSERT_TRUE(start) << "the recording is nowhere in the fed signal";
        EXPECT_EQ(FirstDifference(stored, wave.samples, leadingZeros, *start, 2), "");
    }
}

// What two readers of the file find in it: Python's wave module and libsndfile.
struct ReadersView {
    // No file has -1 frames, so a reader that printed nothing cannot pass for one that agrees with
    // the header.
    std::int64_t waveModuleFrames = -1;
    std::int64_t libsndfileFrames = -1;
};

ReadersView ReadBothWays(const fs::path& file, const fs::path& scratch)
{
    // The script prints two numbers, one a line: the frames according to the wave module, then
    // those according to libsndfile, or -1 when it cannot open the file. The Info structure must
    // match libsndfile's SF_INFO field by field, and the result type is set to a pointer because
    // ctypes would otherwise cut it down to an int. The mode 0x10 opens for reading.
    const char* program = R"(
import ctypes, ctypes.util, sys, wave
with wave.open(sys.argv[1], "rb") as w:
    print(w.getnframes())
class Info(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]
sndfile = ctypes.CDLL(ctypes.util.find_library("sndfile"))
sndfile.sf_open.restype = ctypes.c_void_p
sndfile.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
info = Info()
print(info.frames if sndfile.sf_open(sys.argv[1].encode(), 0x10, ctypes.byref(info)) else -1)
)";
    const ChildResult read = RunChild({ "python3", "-c", program, file.string() }, {}, scratch, 60s);
    EXPECT_EQ(read.exitStatus, 0) << read.standardError;
    ReadersView view;
    // Extraction skips white space, so the line break between the two numbers needs no handling.
    std::istringstream(read.standardOutput) >> view.waveModuleFrames >> view.libsndfileFrames;
    return view;
}

TEST_F(ListenTest, AKilledRecordingIsReadableToWithinItsLastSecond)
{
    // Whatever ends listen before it can close the file: the file's header
    // must still describe all but the last second of the samples on disk.
    struct KillCase {
        const char* name;
        std::function<void(ChildProcess&)> end;
    };
    const KillCase cases[] = {
        { "SIGKILL", [](ChildProcess& listen) { listen.Signal(SIGKILL); } },
        { "a crash (SIGSEGV)", [](ChildProcess& listen) { listen.Signal(SIGSEGV); } },
        { "a second Ctrl-C at once",
            [](ChildProcess& listen) {
                listen.Signal(SIGINT);
                listen.Signal(SIGINT);
            } },
    };
    // The crash is to leave the recording behind, not a core file.
    const rlimit noCoreFile { 0, 0 };
    // Children inherit the limit, so listen gets it too. It is set for the test process as a whole
    // and stays in force after this test.
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCoreFile), 0);
    for (const KillCase& killCase : cases) {
        SCOPED_TRACE(killCase.name);
        // Long enough for the sizes to have been brought up to date a few times.
        RecordingUnderWay under(scratch.path(), { "--high-quality" }, 3500ms);
        ChildProcess& listen = *under.listen;
        killCase.end(listen);
        // The status itself is not compared, since it depends on how the case ended the program;
        // what matters is the file left behind.
        ASSERT_TRUE(listen.Wait(20s)) << "listen did not end";

        const std::vector<fs::path> files = FilesUnder(under.out.path());
        ASSERT_EQ(files.size(), 1u) << ReadTextFile(under.childOptions.standardOutput);
        const std::vector<std::uint8_t> bytes = ReadFileBytes(files[0]);
        ASSERT_GE(bytes.size(), WAVE_HEADER_BYTES);
        // The file's real length gives what reached the disk, the header what a reader will
        // believe. After a kill the two may differ, which is why ReadCompleteWaveFile is not used
        // here.
        const std::uint64_t onDiskBytes = bytes.size() - WAVE_HEADER_BYTES;
        const std::uint32_t dataBytes = GetLe32(&bytes[42]);
        // The RIFF size covers the data and 46 - 8 = 38 bytes of header. Both fields must have
        // been brought up to date together, or readers would disagree about the end.
        EXPECT_EQ(GetLe32(&bytes[4]), dataBytes + WAVE_HEADER_BYTES - 8);
        EXPECT_LE(dataBytes, onDiskBytes);
        // In 16-bit mono a second takes 88200 bytes, so at most that much may lie past the
        // described end. The next check asks for two seconds, 176400 bytes, out of the three and a
        // half recorded since the announcement.
        EXPECT_LT(onDiskBytes - dataBytes, 2 * SAMPLES_PER_SECOND) << "more than the last second undescribed";
        EXPECT_GE(dataBytes, 2 * 2 * SAMPLES_PER_SECOND) << "less than the seconds recorded before the end";

        const ReadersView read = ReadBothWays(files[0], scratch.path());
        // A frame is one sample of two bytes here, hence the division by 2.
        EXPECT_EQ(read.waveModuleFrames, dataBytes / 2);
        EXPECT_EQ(read.libsndfileFrames, dataBytes / 2);
        // What the header describes is the fed signal as stored, sample for sample.
        const std::vector<std::int16_t> described = SamplesOf(bytes.data() + WAVE_HEADER_BYTES, dataBytes);
        // The comparison stops at the length the header gives. Samples beyond it are on disk but
        // not checked.
        const std::vector<std::int16_t> stored = ScaledByRecorder(under.signal);
        const std::size_t leadingZeros = LeadingZeroCount(described);
        const std::optional<std::size_t> start = LocateInSignal(stored, described, leadingZeros);
        ASSERT_TRUE(start) << "the recording is nowhere in the fed signal";
        EXPECT_EQ(FirstDifference(stored, described, leadingZeros, *start), "");
    }
}

// The pages of an Ogg stream from its start: the granule position of each
// that ends a packet (for Opus, the 48000 Hz samples decoded by its end), and
// how many bytes the whole pages take.
struct OggPages {
    std::vector<std::uint64_t> granulePositions;
    std::size_t wholePageBytes = 0;
};

OggPages OggPagesOf(const std::vector<std::uint8_t>& bytes)
{
    constexpr std::size_t PAGE_HEADER_BYTES = 27;
    constexpr std::uint64_t NO_PACKET_ENDS = ~std::uint64_t { 0 };
    OggPages pages;
    std::size_t& at = pages.wholePageBytes;
    while (at + PAGE_HEADER_BYTES <= bytes.size() && std::memcmp(&bytes[at], "OggS", 4) == 0) {
        const std::size_t segments = bytes[at + 26];
        if (at + PAGE_HEADER_BYTES + segments > bytes.size())
            break;
        std::size_t bodyBytes = 0;
        for (std::size_t i = 0; i < segments; ++i)
            bodyBytes += bytes[at + PAGE_HEADER_BYTES + i];
        const std::size_t pageBytes = PAGE_HEADER_BYTES + segments + bodyBytes;
        if (at + pageBytes > bytes.size())
            break;
        const std::uint64_t granule
            = GetLe32(&bytes[at + 6]) | std::uint64_t { GetLe32(&bytes[at + 10]) } << 32;
        if (granule != NO_PACKET_ENDS)
            pages.granulePositions.push_back(granule);
        at += pageBytes;
    }
    return pages;
}

TEST_F(ListenTest, AKilledFlacOrOpusRecordingDecodesToWithinASecondOfTheKill)
{
    // Quiet before the loud signal, so that the file starts pre (1 s) before
    // it, to within a block, and where the feed stood at the kill says how
    // much the file must hold.
    constexpr double QUIET_SECONDS = 3;
    constexpr int PRE_SECONDS = 1;
    // The feeder starts playing a little after it is started, and the start
    // of the file lies on a block of 0.2 s.
    constexpr double SLACK_SECONDS = 0.5;
    constexpr int OPUS_GRANULES_PER_SECOND = 48000;
    constexpr auto MOST_GRANULES_A_PAGE_SPANS
        = static_cast<std::uint64_t>(OPUS_PAGE_MILLISECONDS * OPUS_GRANULES_PER_SECOND / 1000);
    for (const std::string format : { "flac", "opus" }) {
        SCOPED_TRACE(format);
        RecordingUnderWay under(scratch.path(),
            { "--format", format, "--high-quality", "--pre", std::to_string(PRE_SECONDS) }, 3500ms,
            std::nullopt, { .quietLeadInSeconds = QUIET_SECONDS });
        ChildProcess& listen = *under.listen;
        const auto killedAt = std::chrono::steady_clock::now();
        listen.Signal(SIGKILL);
        ASSERT_TRUE(listen.Wait(20s)) << "listen did not end";
        const double recordedSecondsAtKill
            = std::chrono::duration<double>(killedAt - under.fedAt).count() - (QUIET_SECONDS - PRE_SECONDS);

        const std::vector<fs::path> files = FilesUnder(under.out.path());
        ASSERT_EQ(files.size(), 1u) << ReadTextFile(under.childOptions.standardOutput);
        EXPECT_EQ(files[0].extension(), "." + format);
        const std::vector<std::int16_t> stored = ScaledByRecorder(under.signal);
        for (const DecodedRecording& decoded : DecodeBothWays(files[0], 44100, scratch.path())) {
            SCOPED_TRACE(decoded.decoder);
            EXPECT_EQ(decoded.error, "");
            EXPECT_GE(decoded.seconds(), recordedSecondsAtKill - 1 - SLACK_SECONDS)
                << "more than the last second lost; " << recordedSecondsAtKill << " s recorded by the kill";
            EXPECT_LE(decoded.seconds(), recordedSecondsAtKill + SLACK_SECONDS)
                << "more than was fed; " << recordedSecondsAtKill << " s recorded by the kill";
            if (format == "flac") {
                const std::size_t leadingZeros = LeadingZeroCount(decoded.samples);
                const std::optional<std::size_t> start
                    = LocateInSignal(stored, decoded.samples, leadingZeros);
                ASSERT_TRUE(start) << "the recording is nowhere in the fed signal";
                EXPECT_EQ(FirstDifference(stored, decoded.samples, leadingZeros, *start), "");
            }
        }
        if (format == "opus") {
            const std::vector<std::uint8_t> bytes = ReadFileBytes(files[0]);
            const OggPages pages = OggPagesOf(bytes);
            EXPECT_EQ(pages.wholePageBytes, bytes.size()) << "the stream ends inside a page";
            ASSERT_GE(pages.granulePositions.size(), 3u) << "no page of audio";
            // After the two header pages, each page within the longest time between them.
            for (std::size_t page = 3; page < pages.granulePositions.size(); ++page) {
                EXPECT_LE(pages.granulePositions[page] - pages.granulePositions[page - 1],
                    MOST_GRANULES_A_PAGE_SPANS)
                    << "page " << page;
            }
        }
    }
}

TEST_F(ListenTest, HeldMidRecordingItLosesNothingWithinTheBacklog)
{
    struct HoldCase {
        const char* name;
        std::chrono::seconds hold;
        bool wholeProcess; // else only its processing, waiting to draw the meter
    };
    const HoldCase cases[] = {
        { "stopped and continued three seconds later (Ctrl-Z, fg)", 3s, true },
        { "its terminal's output stopped for three seconds (Ctrl-S)", 3s, false },
        { "its terminal's output stopped for fifteen seconds", 15s, false },
    };
    for (const HoldCase& holdCase : cases) {
        SCOPED_TRACE(holdCase.name);
        StoppableTerminal terminal;
        RecordingUnderWay under(scratch.path(), { "--high-quality" }, 2s, terminal.path());
        ChildProcess& listen = *under.listen;
        if (holdCase.wholeProcess)
            listen.Signal(SIGSTOP);
        else
            terminal.StopOutput();
        std::this_thread::sleep_for(holdCase.hold);
        if (holdCase.wholeProcess)
            listen.Signal(SIGCONT);
        else
            terminal.ResumeOutput();
        std::this_thread::sleep_for(2s);
        listen.Signal(SIGTERM);
        const std::optional<int> exitStatus = listen.Wait(30s);
        ASSERT_TRUE(exitStatus) << "listen did not end";
        const std::string shown = terminal.Text();
        EXPECT_EQ(*exitStatus, 0) << shown;
        EXPECT_EQ(shown.find("ERROR"), std::string::npos) << shown;
        const std::vector<fs::path> files = FilesUnder(under.out.path());
        ASSERT_EQ(files.size(), 1u) << ReadTextFile(under.childOptions.standardOutput);
        const WaveFile wave = ReadCompleteWaveFile(files[0]);
        EXPECT_GT(wave.samples.size(), holdCase.hold.count() * SAMPLES_PER_SECOND)
            << "the recording does not span the hold";
        EXPECT_EQ(shown.find("audio lost"), std::string::npos) << shown;
        EXPECT_TRUE(PlaceOfGapFreeRun(ScaledByRecorder(under.signal), wave))
            << "the recording is nowhere in the fed signal";
    }
}

TEST_F(ListenTest, StoppedPastWhatTheServerKeepsItSaysTheLossAndSplitsTheRecordingThere)
{
    // The server keeps ten seconds for a client that stands still, and drops the rest.
    constexpr auto HOLD = 70s;
    StoppableTerminal terminal;
    RecordingUnderWay under(scratch.path(), { "--high-quality" }, 2s, terminal.path(),
        { .signalSeconds = 100, .listenSeconds = 110 });
    ChildProcess& listen = *under.listen;
    listen.Signal(SIGSTOP);
    std::this_thread::sleep_for(HOLD);
    const std::time_t continuedAt = std::time(nullptr);
    listen.Signal(SIGCONT);
    std::this_thread::sleep_for(4s);
    listen.Signal(SIGTERM);
    const std::optional<int> exitStatus = listen.Wait(30s);
    ASSERT_TRUE(exitStatus) << "listen did not end";
    const std::string shown = terminal.Text();
    const std::string standardOutput = ReadTextFile(under.childOptions.standardOutput);
    EXPECT_EQ(*exitStatus, 0) << shown;

    // Said when listen finds out, and again at the end.
    std::smatch soFar;
    std::smatch inAll;
    ASSERT_TRUE(std::regex_search(shown, soFar, std::regex("audio lost: ([0-9]+) overruns so far"))) << shown;
    ASSERT_TRUE(std::regex_search(shown, inAll, std::regex("audio lost: ([0-9]+) overruns in all"))) << shown;
    EXPECT_GE(std::stoi(soFar[1]), 1);
    EXPECT_GE(std::stoi(inAll[1]), std::stoi(soFar[1]));

    // Two recordings, each a run of the signal: the first up to where the
    // audio stopped, the second from where it came again, named by the time
    // it was made, not by the audio received before it.
    const Announcements announced = AnnouncementsIn(standardOutput);
    ASSERT_EQ(announced.started.size(), 2u) << standardOutput;
    ASSERT_EQ(announced.ended.size(), 2u) << standardOutput;
    const std::vector<std::int16_t> stored = ScaledByRecorder(under.signal);
    const WaveFile before = ReadCompleteWaveFile(announced.ended[0].first);
    const WaveFile after = ReadCompleteWaveFile(announced.ended[1].first);
    const std::optional<std::size_t> beforeStart = PlaceOfGapFreeRun(stored, before);
    const std::optional<std::size_t> afterStart = PlaceOfGapFreeRun(stored, after);
    ASSERT_TRUE(beforeStart && afterStart) << "a recording is nowhere in the fed signal";
    const double lostSeconds
        = static_cast<double>(*afterStart - (*beforeStart + before.samples.size())) / SAMPLES_PER_SECOND;
    EXPECT_NEAR(lostSeconds, std::chrono::duration<double>(HOLD).count() - 10, 1.5);
    const fs::path afterName = fs::relative(announced.started[1], under.out.path());
    EXPECT_TRUE(StartTimeNamedBy(afterName, continuedAt - 1, continuedAt + 4)) << afterName;
}

TEST_F(ListenTest, RefusesADeviceThatCannotRecordTheFormatAndOpensNothing)
{
    const std::map<std::string, std::int32_t> numbers = PortAudioDeviceNumbers();
    ASSERT_TRUE(numbers.count("only48k"));
    struct RefusedCase {
        const char* name;
        std::int32_t deviceId;
        int exitStatus;
        const char* said;
    };
    const RefusedCase cases[] = {
        { "a device that records at 48000 Hz only", numbers.at("only48k"), 1, "ERROR : Device Open." },
        // A mistyped argument, as a name that matches nothing is.
        { "a device number past the last", static_cast<std::int32_t>(numbers.size()), 2,
            "--device: no input device has the number " },
    };
    for (const RefusedCase& refusedCase : cases) {
        SCOPED_TRACE(refusedCase.name);
        const ChildResult listened = RunCli({ "listen", "--audio", "portaudio", "--device",
            std::to_string(refusedCase.deviceId), "--out", out.path().string(), "--seconds", "20" });
        ASSERT_TRUE(listened.exitStatus) << "listen went on with a refused device";
        EXPECT_EQ(*listened.exitStatus, refusedCase.exitStatus);
        EXPECT_NE(listened.standardError.find(refusedCase.said), std::string::npos) << listened.standardError;
        EXPECT_TRUE(FilesUnder(out.path()).empty());
        EXPECT_EQ(listened.standardOutput, "");
    }
}

TEST_F(ListenTest, RefusesABaseFolderPathPastTheLimitBeforeOpeningTheDevice)
{
    fs::path folder = out.path();
    // Each step adds 61 characters, a separator and 60 letters. From a path of 20 it goes through
    // 81, 142 and 203 to 264 and stops. Several short names are used because a single one of that
    // length would exceed what Linux file systems usually allow for one name.
    while (folder.string().size() <= 240)
        folder /= std::string(60, 'f');
    // The folder really exists, so listen cannot be refusing it because it is missing.
    fs::create_directories(folder);
    const ChildResult listened = RunCli({ "listen", "--out", folder.string(), "--seconds", "20" });
    ASSERT_TRUE(listened.exitStatus);
    EXPECT_EQ(*listened.exitStatus, 1);
    EXPECT_NE(listened.standardError.find("WARNING : Too Long File Path."), std::string::npos)
        << listened.standardError;
    EXPECT_TRUE(FilesUnder(out.path()).empty());
}

TEST_F(ListenTest, RefusesAFolderWhereNoFileCanBeMadeBeforeOpeningTheDevice)
{
    // Unchecked, listen would wait quietly for the first sound and lose it;
    // before the device is opened, a device that cannot be opened says
    // nothing either.
    const std::map<std::string, std::int32_t> numbers = PortAudioDeviceNumbers();
    ASSERT_TRUE(numbers.count("only48k"));
    const fs::path folder = out.path() / "locked";
    fs::create_directory(folder);
    const ImmutableFolder locked(folder);
    struct LockedCase {
        const char* name;
        std::int32_t deviceId;
    };
    const LockedCase cases[] = {
        { "the default device", -1 },
        { "a device that cannot be opened", numbers.at("only48k") },
    };
    for (const LockedCase& row : cases) {
        SCOPED_TRACE(row.name);
        const ChildResult listened = RunCli({ "listen", "--audio", "portaudio", "--device",
            std::to_string(row.deviceId), "--out", folder.string(), "--seconds", "3" });
        ASSERT_TRUE(listened.exitStatus);
        EXPECT_EQ(*listened.exitStatus, 1);
        EXPECT_NE(listened.standardError.find("--out: no file can be made in " + folder.string()),
            std::string::npos)
            << listened.standardError;
        EXPECT_EQ(listened.standardError.find("ERROR : "), std::string::npos) << listened.standardError;
        EXPECT_EQ(listened.standardOutput, "");
        EXPECT_TRUE(FilesUnder(folder).empty());
    }
}

TEST_F(ListenTest, SecondsTheClockCannotCountAreBadUsage)
{
    // A deadline past the end of the steady clock would wrap into the past,
    // and listen would end at once.
    for (const char* seconds : { "9999999999", "1e300", "0", "-5", "inf", "nan", "5s" }) {
        // The values cover numbers too large for the clock, zero and a negative one, infinity,
        // not-a-number and a number with text behind it. The first, 9999999999 s, is about 1.0e19
        // ns, while a signed 64-bit count of nanoseconds ends near 9.2e18.
        SCOPED_TRACE(seconds);
        const ChildResult listened = RunCli({ "listen", "--out", out.path().string(), "--seconds", seconds });
        ASSERT_TRUE(listened.exitStatus);
        // Bad usage has its own status, 2; a refused device or folder gives 1 in the tests above.
        EXPECT_EQ(*listened.exitStatus, 2);
        EXPECT_NE(listened.standardError.find("--seconds"), std::string::npos) << listened.standardError;
        EXPECT_EQ(listened.standardOutput, "");
        EXPECT_TRUE(FilesUnder(out.path()).empty());
    }
}

}
