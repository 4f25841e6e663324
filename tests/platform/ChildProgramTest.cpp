#include "platform/ChildProgram.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string_view>
#include <thread>

#include "tests/support/TestSupport.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "platform/win32/CommandLineQuoting.h"
#include "platform/win32/WideText.h"
#else
#include <csignal>
#endif

namespace {

namespace fs = std::filesystem;

// This program again, in the roles below instead of its tests.
constexpr std::string_view WRITE_ARGUMENTS = "--write-arguments"; // FILE ARGUMENT...: each on a line
constexpr std::string_view EXIT_WITH = "--exit-with"; // N
constexpr std::string_view RUN_ON = "--run-on"; // until killed

constexpr auto TIME_LIMIT = std::chrono::seconds(30);

std::string ThisProgram()
{
#ifdef _WIN32
    return Utf8Path(TestProgramFolder() / "ChildProgramTest.exe");
#else
    return Utf8Path(TestProgramFolder() / "ChildProgramTest");
#endif
}

// The arguments as the program itself reads them: on Windows split from its
// one command line by the system's own rules, as a program there splits it.
std::vector<std::string> OwnArguments(int argc, char** argv)
{
#ifdef _WIN32
    static_cast<void>(argc);
    static_cast<void>(argv);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int index = 0; index < count; ++index)
        arguments.push_back(Utf8FromWide(wide[index]));
    LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

// Each argument on a line of its own after its length, so that an empty one
// or one with a line end shows as well.
int WriteArguments(const std::vector<std::string>& arguments)
{
    std::ofstream file(fs::u8path(arguments[2]), std::ios::binary);
    for (std::size_t index = 3; index < arguments.size(); ++index)
        file << arguments[index].size() << ':' << arguments[index] << '\n';
    return file ? 0 : 1;
}

std::string WrittenArguments(const std::vector<std::string>& arguments)
{
    std::ostringstream text;
    for (const std::string& argument : arguments)
        text << argument.size() << ':' << argument << '\n';
    return text.str();
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Looks for the end without ever waiting in the call itself.
std::optional<int> ExitStatusWithin(ChildHandle child, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (const std::optional<int> status = ChildExitStatus(child))
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Names with everything a shell or a command line's parser would take for its
// own reach the program as given.
TEST(ChildProgramTest, ArgumentsArriveUnchangedWithNoShellBetween)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        { "a path with spaces", { "/rec/my recordings/20270102/063000.wav" } },
        { "quotes, alone and inside", { "say \"hi\"", "\"", "it's" } },
        { "backslashes before a quote and at the end", { "C:\\dir\\", "a\\\\\"b", "\\\\" } },
        { "shell characters", { "$HOME; rm -rf * | cat > out & `id` $(id) <in *.wav ~" } },
        { "empty and blank", { "", " ", "\t" } },
        { "beyond ASCII", { "Aufnahme \xc3\xa4 \xe2\x80\x94 \xe6\x97\xa5" } },
    };
    for (const Case& c : cases) {
        TemporaryDirectory temp;
        const fs::path written = temp.path() / "arguments.txt";
        std::vector<std::string> arguments { std::string(WRITE_ARGUMENTS), Utf8Path(written) };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ChildHandle child {};
        ASSERT_EQ(StartChildProgram(ThisProgram(), arguments, child), 0) << c.name;
        EXPECT_EQ(ExitStatusWithin(child, TIME_LIMIT), 0) << c.name;
        EXPECT_EQ(ReadText(written), WrittenArguments(c.arguments)) << c.name;
    }
}

TEST(ChildProgramTest, TheExitStatusIsToldOnceTheProgramHasEnded)
{
    for (const int code : { 0, 1, 42 }) {
        ChildHandle child {};
        ASSERT_EQ(
            StartChildProgram(ThisProgram(), { std::string(EXIT_WITH), std::to_string(code) }, child), 0);
        EXPECT_EQ(ExitStatusWithin(child, TIME_LIMIT), code);
    }
}

// A program that runs on is told as running, at once, until it is killed.
TEST(ChildProgramTest, ARunningProgramIsNotWaitedForAndCanBeKilled)
{
    ChildHandle child {};
    ASSERT_EQ(StartChildProgram(ThisProgram(), { std::string(RUN_ON) }, child), 0);
    EXPECT_GT(ChildProcessId(child), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ChildExitStatus(child), std::nullopt);
    KillChildProgram(child);
#ifdef _WIN32
    EXPECT_EQ(ExitStatusWithin(child, TIME_LIMIT), 1);
#else
    EXPECT_EQ(ExitStatusWithin(child, TIME_LIMIT), 128 + SIGKILL);
#endif
}

TEST(ChildProgramTest, AProgramThatIsNotThereIsRefusedWithItsReason)
{
    TemporaryDirectory temp;
    ChildHandle child {};
    EXPECT_EQ(StartChildProgram(Utf8Path(temp.path() / "no such program"), { "x" }, child), ENOENT);
}

#ifdef _WIN32
// The quoting alone, split back by the system's parser: the cases of its rules.
TEST(ChildProgramTest, TheCommandLineSplitsBackIntoTheArguments)
{
    const std::vector<std::wstring> cases[] = {
        { L"program", L"plain" },
        { L"program", L"two words", L"" },
        { L"program", L"a\"b", L"\"", L"\"\"" },
        { L"program", L"trailing\\", L"\\\\server\\share\\", L"a\\\\\"b\\" },
        { L"program", L"tab\tand\nline" },
    };
    for (const std::vector<std::wstring>& arguments : cases) {
        const std::wstring line = QuotedCommandLine(arguments);
        int count = 0;
        wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(split, nullptr);
        const std::vector<std::wstring> back(split, split + count);
        LocalFree(split);
        EXPECT_EQ(back, arguments) << Utf8FromWide(line);
    }
}
#endif

}

int main(int argc, char** argv)
{
    if (argc >= 3 && argv[1] == WRITE_ARGUMENTS)
        return WriteArguments(OwnArguments(argc, argv));
    if (argc == 3 && argv[1] == EXIT_WITH)
        return std::stoi(argv[2]);
    if (argc == 2 && argv[1] == RUN_ON) {
        std::this_thread::sleep_for(std::chrono::minutes(5));
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
