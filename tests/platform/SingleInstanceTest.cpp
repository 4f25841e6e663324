// One tray program at a time: the claim of one process refuses every other
// until that process ends, however it ends, and a refused claim takes nothing
// with it. Every claim is made by a process of its own, this program started
// again as a holder.
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

namespace {

constexpr std::string_view HOLDER_ARGUMENT = "--hold-single-instance";
// The same, and before it waits the holder starts a program that outlives it.
constexpr std::string_view HOLDER_STARTING_A_PROGRAM_ARGUMENT = "--hold-single-instance-starting-a-program";
constexpr char CLAIMED = 'c';
constexpr char REFUSED = 'r';

// What a holder runs: claims, answers with one byte on its standard output,
// and keeps whatever it got until its standard input ends.
int HoldUntilInputEnds(bool startsAProgram)
{
    const bool claimed = ClaimSingleInstance();
#ifndef _WIN32
    // As the tray program opens a folder in the file manager: a program that
    // shares the holder's input and ends with it. The answer waits for its
    // exec, which closes the close-on-exec pipe and every descriptor the
    // program must not keep.
    if (startsAProgram) {
        int started[2];
        if (pipe2(started, O_CLOEXEC) != 0)
            return 1;
        if (fork() == 0) {
            execlp("cat", "cat", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(started[1]);
        char nothing = 0;
        while (read(started[0], &nothing, 1) > 0) { }
        close(started[0]);
    }
#else
    static_cast<void>(startsAProgram);
#endif
    std::fputc(claimed ? CLAIMED : REFUSED, stdout);
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) { }
    return 0;
}

// A holder process; made once it has answered.
class Holder {
public:
    explicit Holder(std::string_view argument = HOLDER_ARGUMENT);
    // One still running is killed; its input is closed.
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool Claimed() const { return answer == CLAIMED; }
    // Its input closed, it ends by itself; its exit status.
    int End();
    // Ends at once, as a crash ends a program; its input stays open.
    void Kill();

private:
    char answer = 0;
#ifdef _WIN32
    HANDLE process = nullptr;
    HANDLE input = nullptr;
#else
    pid_t process = -1;
    int input = -1;
#endif
};

#ifdef _WIN32

Holder::Holder(std::string_view argument)
{
    wchar_t program[MAX_PATH];
    if (GetModuleFileNameW(nullptr, program, MAX_PATH) == MAX_PATH)
        throw std::runtime_error("the test program's path is too long");
    // Only the holder's ends are inherited, so that a holder started later
    // never keeps this one's input open.
    SECURITY_ATTRIBUTES inherited { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE holderInput = nullptr;
    HANDLE report = nullptr;
    HANDLE holderReport = nullptr;
    if (!CreatePipe(&holderInput, &input, &inherited, 0)
        || !CreatePipe(&report, &holderReport, &inherited, 0))
        throw std::runtime_error("no pipe for the holder");
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(report, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = holderInput;
    startup.hStdOutput = holderReport;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine
        = L"\"" + std::wstring(program) + L"\" " + std::wstring(argument.begin(), argument.end());
    PROCESS_INFORMATION started {};
    const bool running = CreateProcessW(
        program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started);
    CloseHandle(holderInput);
    CloseHandle(holderReport);
    if (!running) {
        CloseHandle(report);
        throw std::runtime_error("the holder did not start");
    }
    CloseHandle(started.hThread);
    process = started.hProcess;
    DWORD read = 0;
    if (!ReadFile(report, &answer, 1, &read, nullptr) || read != 1)
        answer = 0;
    CloseHandle(report);
}

Holder::~Holder()
{
    if (process)
        Kill();
    if (input)
        CloseHandle(input);
}

int Holder::End()
{
    CloseHandle(input);
    input = nullptr;
    WaitForSingleObject(process, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    process = nullptr;
    return static_cast<int>(status);
}

void Holder::Kill()
{
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    process = nullptr;
}

#else

Holder::Holder(std::string_view argument)
{
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    // Close-on-exec: a holder started later must not keep this one's input open.
    int inputPipe[2];
    int reportPipe[2];
    if (pipe2(inputPipe, O_CLOEXEC) != 0 || pipe2(reportPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the holder");
    const std::string holderArgument(argument);
    process = fork();
    if (process < 0)
        throw std::runtime_error("the holder did not start");
    if (process == 0) {
        dup2(inputPipe[0], STDIN_FILENO);
        dup2(reportPipe[1], STDOUT_FILENO);
        execl(program.c_str(), program.c_str(), holderArgument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(inputPipe[0]);
    close(reportPipe[1]);
    input = inputPipe[1];
    if (read(reportPipe[0], &answer, 1) != 1)
        answer = 0;
    close(reportPipe[0]);
}

Holder::~Holder()
{
    if (process > 0)
        Kill();
    if (input >= 0)
        close(input);
}

int Holder::End()
{
    close(input);
    input = -1;
    int status = 0;
    waitpid(process, &status, 0);
    process = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Holder::Kill()
{
    kill(process, SIGKILL);
    waitpid(process, nullptr, 0);
    process = -1;
}

#endif

// Every claim of a test lies in a runtime folder of its own (the POSIX lock
// file; the Windows mutex is the session's).
class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override
    {
#ifndef _WIN32
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
#endif
    }

    TemporaryDirectory runtime;
};

TEST_F(SingleInstanceTest, AClaimIsRefusedWhileItsHolderRunsAndGrantedOnceItHasEnded)
{
    struct Row {
        const char* name;
        std::function<void(Holder&)> end;
    };
    const Row rows[] = {
        { "ended by itself", [](Holder& holder) { EXPECT_EQ(holder.End(), 0); } },
        { "killed", [](Holder& holder) { holder.Kill(); } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            Holder first;
            ASSERT_TRUE(first.Claimed());
            Holder second;
            EXPECT_FALSE(second.Claimed());
            EXPECT_EQ(second.End(), 0);
            // The refused claim let go of nothing that the first one holds.
            Holder third;
            EXPECT_FALSE(third.Claimed());
            EXPECT_EQ(third.End(), 0);
            row.end(first);
        }
        Holder next;
        EXPECT_TRUE(next.Claimed());
        EXPECT_EQ(next.End(), 0);
#ifndef _WIN32
        // Removed at the end, the file could be locked by one starter and
        // made anew and locked by the next.
        EXPECT_TRUE(std::filesystem::is_regular_file(runtime.path() / VOSGRAVE_APP_ID ".lock"));
#endif
    }
}

#ifndef _WIN32
TEST_F(SingleInstanceTest, AProgramStartedByTheHolderDoesNotKeepTheClaim)
{
    Holder first(HOLDER_STARTING_A_PROGRAM_ARGUMENT);
    ASSERT_TRUE(first.Claimed());
    // The started program runs on until first's input is closed.
    first.Kill();
    Holder next;
    EXPECT_TRUE(next.Claimed());
    EXPECT_EQ(next.End(), 0);
}

TEST_F(SingleInstanceTest, WhereNoLockFileCanBeMadeEveryCopyStarts)
{
    setenv("XDG_RUNTIME_DIR", (runtime.path() / "missing").c_str(), 1);
    Holder first;
    EXPECT_TRUE(first.Claimed());
    Holder second;
    EXPECT_TRUE(second.Claimed());
    EXPECT_EQ(second.End(), 0);
    EXPECT_EQ(first.End(), 0);
}
#endif

}

int main(int argc, char** argv)
{
    if (argc == 2 && argv[1] == HOLDER_ARGUMENT)
        return HoldUntilInputEnds(false);
    if (argc == 2 && argv[1] == HOLDER_STARTING_A_PROGRAM_ARGUMENT)
        return HoldUntilInputEnds(true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
