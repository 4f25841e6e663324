// vosgrave-cli devices and listen, run as the built program against a private
// audio stack fed a known signal. What listen must write is worked out here from
// the recorder's rules: the stored audio is the capture times 0.8, truncated; a
// recording starts pre seconds before its first sample above the limit and ends
// post seconds after its last; a standard-quality file keeps every other sample;
// the file is named by the local time at which the recording started.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "core/LittleEndian.h"
#include "tests/platform/AudioStack.h"
#include "tests/platform/ChildProcess.h"
#include "tests/platform/TestSignal.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t SAMPLES_PER_SECOND = 44100;
constexpr std::size_t BLOCK_SAMPLES = 8820;
constexpr std::size_t WAVE_HEADER_BYTES = 46;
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
    if (bytes.size() < WAVE_HEADER_BYTES)
        return wave;
    EXPECT_EQ(GetLe32(&bytes[4]), bytes.size() - 8) << "RIFF size of " << file;
    EXPECT_EQ(GetLe32(&bytes[42]), bytes.size() - WAVE_HEADER_BYTES) << "data size of " << file;
    wave.channels = GetLe16(&bytes[22]);
    wave.sampleRate = GetLe32(&bytes[24]);
    wave.bitsPerSample = GetLe16(&bytes[34]);
    wave.samples = SamplesOf(bytes.data() + WAVE_HEADER_BYTES, bytes.size() - WAVE_HEADER_BYTES);
    return wave;
}

std::vector<fs::path> FilesUnder(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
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
        if (std::regex_match(line, match, endedLine))
            found.ended.emplace_back(match[1], std::stod(match[2]));
        else if (std::regex_match(line, match, startedLine))
            found.started.push_back(match[1]);
    }
    return found;
}

// The folder and name the clock gives to a recording started at time.
fs::path RelativePathAt(std::time_t time)
{
    std::tm local {};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d/%H%M%S.wav", &local);
    return text;
}

std::optional<std::time_t> StartTimeNamedBy(const fs::path& relativePath, std::time_t from, std::time_t to)
{
    for (std::time_t time = from; time <= to; ++time) {
        if (RelativePathAt(time) == relativePath)
            return time;
    }
    return std::nullopt;
}

class ListenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
        return RunChild(arguments, Environment(), scratch.path(), 60s);
    }

    // The numbers `devices` gives each name.
    std::map<std::string, std::int32_t> DeviceNumbers()
    {
        const ChildResult listed = RunCli({ "devices" });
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
        WriteRawSamples(signalFile, signal);
        stack.Feed(signalFile);
    }

    AudioStack stack;
    TemporaryDirectory scratch;
    TemporaryDirectory out;
    fs::path signalFile;
};

TEST_F(ListenTest, DevicesListsTheFedDeviceInTheSetupNumbering)
{
    const ChildResult listed = RunCli({ "devices" });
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

TEST_F(ListenTest, RecordsOneStretchOfActivityWithTheFedSamples)
{
    // Long enough before the burst for listen to be capturing a second ahead of it.
    const double burstStartSeconds = 4.0;
    const std::vector<std::int16_t> signal
        = MakeSignal({ { burstStartSeconds, 0, 64 }, { 1.0, 25000, 64 }, { 3.0, 0, 64 } });
    const std::vector<std::int16_t> stored = ScaledByRecorder(signal);
    std::vector<std::size_t> active;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (std::abs(stored[i]) > PEAK_THRESHOLD_AT_LIMIT_50)
            active.push_back(i);
    }
    ASSERT_FALSE(active.empty());
    const std::size_t firstActive = active.front();
    const std::size_t lastActive = active.back();
    const std::int32_t testmic = DeviceNumbers()["testmic"];

    const std::time_t fedAt = std::time(nullptr);
    Feed(signal);
    const ChildResult listened = RunCli({ "listen", "--device", std::to_string(testmic), "--out",
        out.path().string(), "--pre", "1", "--post", "1", "--high-quality", "--seconds", "8" });
    ASSERT_EQ(listened.exitStatus, 0) << listened.standardError;

    const std::vector<fs::path> files = FilesUnder(out.path());
    ASSERT_EQ(files.size(), 1u) << listened.standardOutput;
    const Announcements announced = AnnouncementsIn(listened.standardOutput);
    ASSERT_EQ(announced.started, std::vector<std::string> { files[0].string() }) << listened.standardOutput;
    ASSERT_EQ(announced.ended.size(), 1u) << listened.standardOutput;
    EXPECT_EQ(announced.ended[0].first, files[0].string());

    // Started when the burst was heard, a few tenths of a second after it was fed.
    const auto burstFedAt = fedAt + static_cast<std::time_t>(burstStartSeconds);
    EXPECT_TRUE(StartTimeNamedBy(fs::relative(files[0], out.path()), burstFedAt - 1, burstFedAt + 3))
        << files[0] << " is not named by the local time the burst was fed at";

    const WaveFile wave = ReadCompleteWaveFile(files[0]);
    EXPECT_EQ(wave.channels, 1);
    EXPECT_EQ(wave.sampleRate, 44100u);
    EXPECT_EQ(wave.bitsPerSample, 16);
    const double expectedSeconds
        = 1.0 + static_cast<double>(lastActive - firstActive) / SAMPLES_PER_SECOND + 1.0;
    const double seconds = static_cast<double>(wave.samples.size()) / SAMPLES_PER_SECOND;
    EXPECT_NEAR(seconds, expectedSeconds, static_cast<double>(BLOCK_SAMPLES) / SAMPLES_PER_SECOND);
    EXPECT_NEAR(announced.ended[0].second, seconds, 0.0005);

    // The stack delivers bit for bit, so the file is exact: pre bytes before the
    // first active sample to post bytes after the last, every sample as stored.
    const std::optional<std::size_t> start = LocateInSignal(stored, wave.samples, 0);
    ASSERT_TRUE(start) << "the recording is nowhere in the fed signal";
    EXPECT_EQ(FirstDifference(stored, wave.samples, 0, *start), "");
    EXPECT_EQ(*start, firstActive - SAMPLES_PER_SECOND);
    EXPECT_EQ(wave.samples.size(), lastActive - firstActive + 2 * SAMPLES_PER_SECOND);
}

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
        { "the audio server goes away", [](AudioStack& s, ChildProcess&) { s.KillServer(); }, 1,
            "ERROR : Rec Process." },
    };
    for (const EndCase& endCase : cases) {
        SCOPED_TRACE(endCase.name);
        AudioStack caseStack;
        TemporaryDirectory caseOut;
        const std::vector<std::int16_t> signal = MakeSignal({ { 30.0, 25000, 512 } });
        const fs::path caseSignal = caseStack.directory() / "signal.raw";
        WriteRawSamples(caseSignal, signal);
        caseStack.Feed(caseSignal);

        ChildOptions options;
        options.environment = caseStack.ClientEnvironment();
        options.environment.push_back("TZ=" + TIME_ZONE);
        options.standardOutput = scratch.path() / "listen.out";
        options.standardError = scratch.path() / "listen.err";
        ChildProcess listen(
            { VOSGRAVE_CLI_PATH, "listen", "--out", caseOut.path().string(), "--seconds", "25" }, options);
        const auto startedBy = std::chrono::steady_clock::now() + 15s;
        while (ReadTextFile(options.standardOutput).find("started ") == std::string::npos
            && std::chrono::steady_clock::now() < startedBy && listen.Running())
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(1s);
        endCase.end(caseStack, listen);
        const std::optional<int> exitStatus = listen.Wait(20s);
        const std::string standardOutput = ReadTextFile(options.standardOutput);
        const std::string standardError = ReadTextFile(options.standardError);
        ASSERT_TRUE(exitStatus) << "listen did not end";
        EXPECT_EQ(*exitStatus, endCase.exitStatus) << standardError;
        if (endCase.message) {
            EXPECT_NE(standardError.find(endCase.message), std::string::npos) << standardError;
        }

        const std::vector<fs::path> files = FilesUnder(caseOut.path());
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

TEST_F(ListenTest, RefusesADeviceThatCannotRecordTheFormatAndOpensNothing)
{
    const std::map<std::string, std::int32_t> numbers = DeviceNumbers();
    ASSERT_TRUE(numbers.count("only48k"));
    struct RefusedCase {
        const char* name;
        std::int32_t deviceId;
    };
    const RefusedCase cases[] = {
        { "a device that records at 48000 Hz only", numbers.at("only48k") },
        { "a device number past the last", static_cast<std::int32_t>(numbers.size()) },
    };
    for (const RefusedCase& refusedCase : cases) {
        SCOPED_TRACE(refusedCase.name);
        const ChildResult listened = RunCli({ "listen", "--device", std::to_string(refusedCase.deviceId),
            "--out", out.path().string(), "--seconds", "20" });
        ASSERT_TRUE(listened.exitStatus) << "listen went on with a refused device";
        EXPECT_EQ(*listened.exitStatus, 1);
        EXPECT_NE(listened.standardError.find("ERROR : Device Open."), std::string::npos)
            << listened.standardError;
        EXPECT_TRUE(FilesUnder(out.path()).empty());
        EXPECT_EQ(listened.standardOutput, "");
    }
}

TEST_F(ListenTest, RefusesABaseFolderPathPastTheLimitBeforeOpeningTheDevice)
{
    fs::path folder = out.path();
    while (folder.string().size() <= 240)
        folder /= std::string(60, 'f');
    fs::create_directories(folder);
    const ChildResult listened = RunCli({ "listen", "--out", folder.string(), "--seconds", "20" });
    ASSERT_TRUE(listened.exitStatus);
    EXPECT_EQ(*listened.exitStatus, 1);
    EXPECT_NE(listened.standardError.find("WARNING : Too Long File Path."), std::string::npos)
        << listened.standardError;
    EXPECT_TRUE(FilesUnder(out.path()).empty());
}

}
