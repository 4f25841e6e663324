// vosgrave-cli on a terminal and with a device chosen by name, run as the built
// program: the progress bar and the live meter (its value and its level in
// dBFS) appear on a terminal and not with -q; listen --device takes a name, or
// a part of exactly one, against a private audio stack whose devices are known,
// and names its recordings escaped.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/AudioStack.h"
#include "tests/platform/ChildProcess.h"
#include "tests/platform/TestSignal.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto TIME_LIMIT = 60s;

struct TerminalRun {
    int exitStatus = -1;
    std::string text; // stdout and stderr as the terminal got them
};

// The tool with stdin, stdout and stderr on a terminal of its own; killed at
// the time limit.
TerminalRun RunOnTerminal(
    const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    std::vector<std::string> command { VOSGRAVE_CLI_PATH };
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;

    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return {};
    }
    if (child == 0) {
        for (std::string& variable : variables)
            putenv(variable.data());
        execv(argv[0], argv.data());
        _exit(127);
    }
    TerminalRun run;
    const auto deadline = std::chrono::steady_clock::now() + TIME_LIMIT;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "still running at the time limit";
            kill(child, SIGKILL);
            break;
        }
        pollfd ready { terminal, POLLIN, 0 };
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t count = read(terminal, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break; // EIO: the child's side is closed
        run.text.append(buffer, static_cast<std::size_t>(count));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// A 16-bit mono 44100 Hz WAV of a tone at peak amplitude, 441 Hz so that
// every period holds its peak sample.
void WriteTone(const fs::path& file, double seconds, int amplitude)
{
    WriteRawSamples(file.string() + ".raw", MakeSignal({ { seconds, amplitude, 0 } }));
    const std::vector<std::uint8_t> data = ReadFileBytes(file.string() + ".raw");
    std::vector<std::uint8_t> bytes { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xac, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0,
        0, 0 };
    auto put32 = [&bytes](std::size_t offset, std::size_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put32(4, 36 + data.size());
    put32(40, data.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(TerminalAndDeviceNameTest, SplitShowsItsProgressOnATerminalUnlessQuiet)
{
    TemporaryDirectory root;
    const fs::path input = root.path() / "tone.wav";
    WriteTone(input, 3, 10000);
    const fs::path out = root.path() / "out";
    fs::create_directory(out);

    const TerminalRun shown
        = RunOnTerminal({ "split", input, "--out", out, "--start", "2024-06-01 08:00:00" }, { "TZ=UTC0" });
    EXPECT_EQ(shown.exitStatus, 0) << shown.text;
    EXPECT_NE(shown.text.find("100%"), std::string::npos) << shown.text;

    const TerminalRun quiet = RunOnTerminal(
        { "split", "-q", input, "--out", out, "--start", "2024-06-01 08:00:00" }, { "TZ=UTC0" });
    EXPECT_EQ(quiet.exitStatus, 0) << quiet.text;
    EXPECT_EQ(quiet.text.find('%'), std::string::npos) << quiet.text;
    EXPECT_EQ(quiet.text.find('['), std::string::npos) << quiet.text;
}

// PortAudio's devices (--audio portaudio), whose ALSA names the stack knows.
class ListenWithNamedDevicesTest : public ::testing::Test {
protected:
    AudioStack stack;
    TemporaryDirectory root;
    fs::path out = root.path() / "out";

    void SetUp() override { fs::create_directory(out); }

    ChildResult Run(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command { VOSGRAVE_CLI_PATH };
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.insert(command.begin() + 2, "--audio=portaudio");
        fs::create_directories(root.path() / "scratch");
        return RunChild(command, stack.ClientEnvironment(), root.path() / "scratch", TIME_LIMIT);
    }
};

TEST_F(ListenWithNamedDevicesTest, ANameOrAPartOfOneChoosesTheDeviceAndWhatNamesNoneIsBadUsage)
{
    const ChildResult listed = Run({ "devices" });
    ASSERT_EQ(listed.exitStatus, 0) << listed.standardError;
    ASSERT_NE(listed.standardOutput.find("testmic"), std::string::npos) << listed.standardOutput;
    ASSERT_NE(listed.standardOutput.find("stallmic"), std::string::npos) << listed.standardOutput;

    // "mic" is part of two names: bad usage, with both listed.
    const ChildResult several = Run({ "listen", "--device", "mic", "--out", out, "--seconds", "1" });
    EXPECT_EQ(several.exitStatus, 2);
    for (const char* name : { "--device", "testmic", "stallmic" })
        EXPECT_NE(several.standardError.find(name), std::string::npos) << several.standardError;

    // Whatever names no device, by name or by number, is refused before the
    // device is opened: no "ERROR : Device Open." and no exit 1.
    const struct {
        const char* device;
        const char* told;
    } namingNone[] = {
        { "no such device", "no input device is named 'no such device'" },
        { "99", "no input device has the number 99" },
        { "-2", "'-2' is neither -1 nor a device number" },
        { "4294967295", "no input device is named '4294967295'" },
    };
    for (const auto& row : namingNone) {
        SCOPED_TRACE(row.device);
        const ChildResult none = Run({ "listen", "--device", row.device, "--out", out, "--seconds", "1" });
        EXPECT_EQ(none.exitStatus, 2) << none.standardError;
        EXPECT_TRUE(none.standardError.starts_with("vosgrave-cli listen: --device: ")) << none.standardError;
        EXPECT_NE(none.standardError.find(row.told), std::string::npos) << none.standardError;
        EXPECT_EQ(none.standardError.find("ERROR : "), std::string::npos) << none.standardError;
    }

    // A part of one name only, in other letters' case: that device, which
    // records; "stallmic" would give no audio and fail.
    const ChildResult one = Run({ "listen", "--device", "TESTM", "--out", out, "--seconds", "1" });
    EXPECT_EQ(one.exitStatus, 0) << one.standardError;
}

TEST_F(ListenWithNamedDevicesTest, TheMeterShowsItsValueAndItsLevelOnATerminalUnlessQuiet)
{
    // A 441 Hz tone of peak 16384 reaches the meter as 0.8 x 16384 = 13107,
    // -8.0 dBFS, below the default Limit: nothing is recorded.
    const fs::path signal = root.path() / "tone.raw";
    WriteRawSamples(signal, MakeSignal({ { 30.0, 16384, 0 } }));
    stack.Feed(signal);

    const TerminalRun shown
        = RunOnTerminal({ "listen", "--audio=portaudio", "--device=testmic", "--out", out, "--seconds", "2" },
            stack.ClientEnvironment());
    EXPECT_EQ(shown.exitStatus, 0) << shown.text;
    EXPECT_NE(shown.text.find("13107   \u22128.0 dBFS  armed"), std::string::npos) << shown.text;

    const TerminalRun quiet = RunOnTerminal(
        { "listen", "-q", "--audio=portaudio", "--device=testmic", "--out", out, "--seconds", "2" },
        stack.ClientEnvironment());
    EXPECT_EQ(quiet.exitStatus, 0) << quiet.text;
    EXPECT_EQ(quiet.text.find("dBFS"), std::string::npos) << quiet.text;
    EXPECT_EQ(quiet.text.find("armed"), std::string::npos) << quiet.text;
}

// A base folder whose name holds a newline and an escape sequence: the
// started and ended lines carry it escaped, one line each.
TEST_F(ListenWithNamedDevicesTest, TheStartedAndEndedLinesEscapeTheFolderName)
{
    const fs::path signal = root.path() / "loud.raw";
    WriteRawSamples(signal, MakeSignal({ { 60.0, 30000, 0 } }));
    stack.Feed(signal);
    const fs::path folder = root.path() / "rec\nended forged\x1b[2J";
    fs::create_directory(folder);

    const ChildResult run
        = Run({ "listen", "-q", "--device=testmic", "--out", folder.string(), "--seconds", "3" });
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    const std::string escaped = (root.path() / "rec\\nended forged\\x1b[2J").string() + "/";
    const std::string::size_type end = run.standardOutput.find('\n');
    ASSERT_NE(end, std::string::npos) << run.standardOutput;
    EXPECT_TRUE(run.standardOutput.starts_with("started " + escaped)) << run.standardOutput;
    EXPECT_TRUE(run.standardOutput.substr(end + 1).starts_with("ended " + escaped)) << run.standardOutput;
    EXPECT_EQ(std::count(run.standardOutput.begin(), run.standardOutput.end(), '\n'), 2)
        << run.standardOutput;
}

// Each failure of the device a user can meet: the recorder's own message, then
// one line naming the device with the reason, and nothing else on stderr: the
// audio libraries' own lines about a refused device, a failed stream or their
// probing never reach it.
TEST_F(ListenWithNamedDevicesTest, EachFailureOfTheDeviceSaysWhichAndWhyAndNothingElse)
{
    const ChildResult listed = Run({ "devices" });
    ASSERT_EQ(listed.exitStatus, 0) << listed.standardError;
    EXPECT_EQ(listed.standardError, "") << "asking only48k about the format is no failure to tell";

    struct DeviceCase {
        const char* name;
        std::vector<std::string> arguments;
        bool serverGoesAway; // ended once a recording is under way
        const char* message;
        const char* reason; // what the second line holds after "vosgrave-cli: "
    };
    const DeviceCase cases[] = {
        { "a device that refuses the capture format", { "--device", "only48k" }, false,
            "ERROR : Device Open.", "\"only48k\" does not record 16-bit mono at 44100 Hz: " },
        { "a device that gives no audio", { "--device", "stallmic" }, false, "ERROR : Rec Process.",
            "\"stallmic\" stopped: no audio came for 3.0 s" },
        { "the audio server goes away", { "--device", "testmic" }, true, "ERROR : Rec Process.",
            "\"testmic\" stopped: its stream ended (the device was removed, or the audio server went away)" },
    };
    // Loud enough to record: 0.8 x 30000 lies above the default Limit's 16383.
    const fs::path loud = root.path() / "loud.raw";
    WriteRawSamples(loud, MakeSignal({ { 60.0, 30000, 0 } }));
    for (const DeviceCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> command { VOSGRAVE_CLI_PATH, "listen", "-q", "--audio=portaudio", "--out",
            out, "--seconds", "30" };
        command.insert(command.end(), row.arguments.begin(), row.arguments.end());
        ChildOptions options;
        options.environment = stack.ClientEnvironment();
        options.standardOutput = root.path() / "out.txt";
        options.standardError = root.path() / "err.txt";
        if (row.serverGoesAway)
            stack.Feed(loud);
        ChildProcess listen(command, options);
        if (row.serverGoesAway) {
            const auto deadline = std::chrono::steady_clock::now() + TIME_LIMIT;
            while (ReadTextFile(options.standardOutput).find("started ") == std::string::npos
                && listen.Running() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(50ms);
            stack.KillServer();
        }
        const std::optional<int> exitStatus = listen.Wait(TIME_LIMIT);
        const std::string standardError = ReadTextFile(options.standardError);
        EXPECT_EQ(exitStatus, 1) << standardError;
        const std::string::size_type end = standardError.find('\n');
        ASSERT_NE(end, std::string::npos) << standardError;
        EXPECT_EQ(standardError.substr(0, end), row.message) << standardError;
        const std::string second = standardError.substr(end + 1);
        EXPECT_TRUE(second.starts_with("vosgrave-cli: ")) << standardError;
        EXPECT_NE(second.find(row.reason), std::string::npos) << standardError;
        EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << standardError;
        EXPECT_TRUE(second.ends_with("\n")) << standardError;
    }
}

}
