// vosgrave-cli listen --on-close, run as the built program against a private
// audio stack fed two bursts: the program given runs on each recording once it
// is closed, and whatever it does, recording goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/platform/AudioStack.h"
#include "tests/platform/ChildProcess.h"
#include "tests/platform/TestSignal.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t WAVE_HEADER_BYTES = 46;

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The files listen announced as ended, in their order.
std::vector<std::string> EndedFiles(const std::string& standardOutput)
{
    std::vector<std::string> files;
    const std::regex ended("ended (.+) [0-9.]+ s");
    std::smatch match;
    for (const std::string& line : LinesOf(standardOutput)) {
        if (std::regex_match(line, match, ended))
            files.push_back(match[1]);
    }
    return files;
}

void ExpectComplete(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    ASSERT_GT(bytes.size(), WAVE_HEADER_BYTES) << path;
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(
            bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    };
    EXPECT_EQ(le32(4), bytes.size() - 8) << path;
    EXPECT_EQ(le32(42), bytes.size() - WAVE_HEADER_BYTES) << path;
}

fs::path WriteScript(const fs::path& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Bad values are refused before anything is opened, naming the option.
TEST(ListenOnCloseOptionsTest, BadValuesAreUsageErrorsNamingTheOption)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string firstLine;
    };
    const Case cases[] = {
        { { "--on-close", "" }, "vosgrave-cli listen: --on-close: the program to run is empty" },
        { { "--on-close" }, "vosgrave-cli listen: --on-close: needs a value" },
        { { "--on-close", "true", "--on-close-limit", "0" },
            "vosgrave-cli listen: --on-close-limit: '0' is not a positive number" },
        { { "--on-close", "true", "--on-close-limit=ten" },
            "vosgrave-cli listen: --on-close-limit: 'ten' is not a positive number" },
    };
    TemporaryDirectory scratch;
    for (const Case& c : cases) {
        std::vector<std::string> command { VOSGRAVE_CLI_PATH, "listen" };
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const ChildResult run = RunChild(command, {}, scratch.path(), 30s);
        EXPECT_EQ(run.exitStatus, 2) << c.firstLine;
        EXPECT_EQ(LinesOf(run.standardError).at(0), c.firstLine);
    }
}

class ListenOnCloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two stretches of activity, a recording each with a second before and after.
        WriteRawSamples(stack.directory() / "signal.raw",
            MakeSignal(
                { { 2.0, 0, 64 }, { 0.5, 25000, 64 }, { 3.0, 0, 64 }, { 0.5, 25000, 64 }, { 3.0, 0, 64 } }));
    }

    ChildResult Listen(const fs::path& out, std::vector<std::string> options)
    {
        fs::create_directories(out);
        std::vector<std::string> command { VOSGRAVE_CLI_PATH, "listen", "--out", out.string(), "--pre", "1",
            "--post", "1", "--seconds", "9" };
        command.insert(command.end(), options.begin(), options.end());
        stack.Feed(stack.directory() / "signal.raw");
        return RunChild(command, stack.ClientEnvironment(), scratch.path(), 60s);
    }

    AudioStack stack;
    TemporaryDirectory scratch;
    TemporaryDirectory out;
};

// Each recording's path reaches the program as its one argument, byte for
// byte, in a folder whose name a shell would take apart.
TEST_F(ListenOnCloseTest, TheProgramRunsOnEachRecordingWithItsPathUnchanged)
{
    const fs::path called = scratch.path() / "called.txt";
    const fs::path script = WriteScript(scratch.path() / "record-argument",
        "[ $# -eq 1 ] || exit 3\nprintf '%s\\n' \"$1\" >> '" + called.string() + "'\n");
    const fs::path folder = out.path() / "my recordings; $(touch x) 'it's' \"here\" * | &";

    const ChildResult listened = Listen(folder, { "--on-close", script.string() });
    ASSERT_EQ(listened.exitStatus, 0) << listened.standardError;
    const std::vector<std::string> recordings = EndedFiles(listened.standardOutput);
    ASSERT_EQ(recordings.size(), 2u) << listened.standardOutput;
    EXPECT_EQ(LinesOf(ReadTextFile(called)), recordings);
    EXPECT_EQ(listened.standardError, "");
}

// A program that fails, hangs past its limit or cannot start is said for each
// recording, and every recording is made complete all the same.
TEST_F(ListenOnCloseTest, AProgramThatFailsOrHangsIsToldAndRecordingGoesOn)
{
    struct Case {
        const char* name;
        std::string body; // of the script; none for a program that is not there
        std::vector<std::string> options;
        std::string said; // after "PATH: "
    };
    const Case cases[] = {
        { "a failing program", "exit 7\n", {}, "exit status 7" },
        { "a program past its limit", "exec sleep 600\n", { "--on-close-limit", "1.5" },
            "still running after 1.5 s: killed" },
        { "a program that is not there", "", {}, "cannot start " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory caseOut;
        const fs::path program = c.body.empty() ? scratch.path() / "no such program"
                                                : WriteScript(scratch.path() / "on-close", c.body);
        std::vector<std::string> options { "--on-close", program.string() };
        options.insert(options.end(), c.options.begin(), c.options.end());

        const auto started = std::chrono::steady_clock::now();
        const ChildResult listened = Listen(caseOut.path(), options);
        ASSERT_TRUE(listened.exitStatus) << "listen did not end";
        EXPECT_EQ(*listened.exitStatus, 1) << listened.standardError;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "listen waited for the program";
        const std::vector<std::string> recordings = EndedFiles(listened.standardOutput);
        ASSERT_EQ(recordings.size(), 2u) << listened.standardOutput;
        std::vector<std::string> expected;
        for (const std::string& recording : recordings) {
            ExpectComplete(recording);
            expected.push_back("vosgrave-cli listen: --on-close: " + recording + ": " + c.said);
        }
        std::vector<std::string> said = LinesOf(listened.standardError);
        for (std::string& line : said) {
            if (c.body.empty())
                line = line.substr(0, line.find(": cannot start ") + std::string(": cannot start ").size());
        }
        EXPECT_EQ(said, expected);
    }
}

// At the end listen waits a few seconds for the program, then leaves one that
// runs on and says so with its process, which the test ends.
TEST_F(ListenOnCloseTest, AtTheEndAProgramStillRunningIsLeftAndSaid)
{
    const fs::path finished = scratch.path() / "finished.txt";
    const fs::path script = WriteScript(scratch.path() / "slow",
        "sleep 1\nprintf '%s\\n' \"$1\" >> '" + finished.string() + "'\nexec sleep 600\n");

    const ChildResult listened = Listen(out.path(), { "--on-close", script.string() });
    ASSERT_TRUE(listened.exitStatus) << "listen did not end";
    EXPECT_EQ(*listened.exitStatus, 1);
    const std::vector<std::string> recordings = EndedFiles(listened.standardOutput);
    ASSERT_EQ(recordings.size(), 2u) << listened.standardOutput;
    // Each program had its second before listen ended: listen waited for them.
    EXPECT_EQ(LinesOf(ReadTextFile(finished)).size(), 2u);
    const std::regex left("vosgrave-cli listen: --on-close: (.+): still running at the end, left to run "
                          "\\(process ([0-9]+)\\)");
    std::vector<std::string> leftFiles;
    std::smatch match;
    for (const std::string& line : LinesOf(listened.standardError)) {
        ASSERT_TRUE(std::regex_match(line, match, left)) << line;
        leftFiles.push_back(match[1]);
        kill(static_cast<pid_t>(std::stol(match[2])), SIGKILL);
    }
    EXPECT_EQ(leftFiles, recordings);
}

}
