// The Win32 tray program with --on-close, as a user who has each recording
// sent on meets it: the real vosgrave.exe under wine, against the private sound
// server that WinMMAudioStack.sh starts for this program, with --open --out
// "DIR WITH A BLANK" --on-close PROGRAM. Two bursts of a loud tone are fed, one
// recording each, and the program is ended as the installer ends it
// (WM_ENDSESSION to its window). PROGRAM is this program again: it notes the
// arguments it was given, as a Windows program splits its command line, and
// ends with the status the test chose. It must run once on each recording,
// complete by then, with the recording's full Windows path as its one argument;
// a PROGRAM that fails opens one "WARNING : On Close Command." box for both
// failures, each said on stderr, and the second burst is recorded under the box.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/CommandLineQuoting.h"
#include "platform/win32/WideText.h"
#include "tests/platform/TestSignal.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaveFileCheck.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// This program as PROGRAM: set for vosgrave.exe, which hands them down.
constexpr wchar_t NOTES_VARIABLE[] = L"VOSGRAVE_TEST_ON_CLOSE_NOTES"; // the file it appends to
constexpr wchar_t STATUS_VARIABLE[] = L"VOSGRAVE_TEST_ON_CLOSE_STATUS"; // its exit status

constexpr char WARNING_TEXT[] = "WARNING : On Close Command.";
constexpr int FAILING_STATUS = 3;
// Without --high-quality.
constexpr std::uint32_t STANDARD_RATE_HZ = 22050;

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Each run as one line: its argument count, then each argument after a blank,
// so that a path split at its blank shows as two.
int NoteArguments(const wchar_t* notes)
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string line = std::to_string(count - 1);
    for (int index = 1; index < count; ++index)
        line += " " + Utf8FromWide(arguments[index]);
    LocalFree(arguments);
    std::ofstream file(fs::path(notes), std::ios::app | std::ios::binary);
    file << line << '\n';
    file.close();
    wchar_t status[16] = L"0";
    GetEnvironmentVariableW(STATUS_VARIABLE, status, 16);
    return file ? std::wcstol(status, nullptr, 10) : 1;
}

std::vector<std::string> LinesOf(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool WaitUntil(const std::function<bool()>& done, Clock::duration timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Wine's drive Z: is the Unix root.
fs::path WindowsPathOf(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return fs::path(WideFromUtf8(path));
}

// The stack WinMMAudioStack.sh started for this program.
struct StackOfThisRun {
    std::string unixDirectory = Environment("VOSGRAVE_AUDIO_STACK_DIR");
    std::string script = Environment("VOSGRAVE_AUDIO_STACK_SCRIPT");

    fs::path WindowsPath(const std::string& name) const { return WindowsPathOf(unixDirectory + "/" + name); }
};

// Starts a Unix command through wine, detached: wine gives no handle to wait
// on, so callers wait for what the command brings about.
void RunUnixCommand(const std::string& command)
{
    std::wstring line = WideFromUtf8("/bin/sh -c \"" + command + "\"");
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    ASSERT_TRUE(CreateProcessW(
        nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << command << ": error " << GetLastError();
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

struct WindowSearch {
    DWORD processId;
    const wchar_t* className;
    const wchar_t* caption;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM searchAddress)
{
    auto& search = *reinterpret_cast<WindowSearch*>(searchAddress);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] {};
    wchar_t caption[64] {};
    GetClassNameW(window, className, 64);
    GetWindowTextW(window, caption, 64);
    if (owner == search.processId && std::wstring_view(className) == search.className
        && std::wstring_view(caption) == search.caption)
        search.found.push_back(window);
    return TRUE;
}

// The top-level windows of the process with that class and caption.
std::vector<HWND> WindowsOf(DWORD processId, const wchar_t* className, const wchar_t* caption)
{
    WindowSearch search { processId, className, caption, {} };
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK CollectStaticText(HWND control, LPARAM textsAddress)
{
    wchar_t className[16] {};
    GetClassNameW(control, className, 16);
    wchar_t text[256] {};
    DWORD_PTR length = 0;
    // Asked of the control itself: the text of another process's control is
    // not among what GetWindowText may read.
    if (_wcsicmp(className, L"Static") == 0
        && SendMessageTimeoutW(
            control, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &length)
        && length > 0)
        reinterpret_cast<std::vector<std::string>*>(textsAddress)->push_back(Utf8FromWide(text));
    return TRUE;
}

// The texts of the program's visible message boxes, captioned with its name.
std::vector<std::string> OpenBoxTexts(DWORD processId)
{
    std::vector<std::string> texts;
    for (HWND box : WindowsOf(processId, L"#32770", L"vosgrave")) {
        if (IsWindowVisible(box))
            EnumChildWindows(box, CollectStaticText, reinterpret_cast<LPARAM>(&texts));
    }
    return texts;
}

// Every recording under the folder: the day folders' .wav files.
std::vector<fs::path> RecordingsUnder(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".wav")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// One run of vosgrave.exe with PROGRAM ending with programStatus, two bursts
// recorded.
struct TrayRun {
    std::vector<std::string> notes; // PROGRAM's runs, sorted
    std::vector<std::string> errorLines; // the program's stderr
    // Its stderr as a log of it reads before it ends.
    std::vector<std::string> errorLinesWhileRunning;
    std::vector<std::string> boxesAfterFirst; // open after the first recording's PROGRAM ended
    std::vector<std::string> boxesAtTheEnd; // open after both, a poll later
    std::vector<fs::path> recordings;
    DWORD exitCode = 0;
};

class TrayOnCloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(stack.unixDirectory.empty()) << "run under WinMMAudioStack.sh";
        fs::create_directory(recordingsFolder);
    }

    void TearDown() override
    {
        // A run that failed part-way leaves no recorder behind to claim the
        // session from the next one.
        if (process.hProcess) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }

    void StartTray(int programStatus)
    {
        SetEnvironmentVariableW(NOTES_VARIABLE, notesFile.c_str());
        SetEnvironmentVariableW(STATUS_VARIABLE, std::to_wstring(programStatus).c_str());
        const fs::path thisProgram = TestProgramFolder() / "TrayOnCloseTest.exe";
        std::wstring commandLine
            = QuotedCommandLine({ trayProgram.wstring(), L"--open", L"--out", recordingsFolder.wstring(),
                L"--limit", L"20", L"--pre", L"1", L"--post", L"1", L"--on-close", thisProgram.wstring() });
        SECURITY_ATTRIBUTES inherited { sizeof inherited, nullptr, TRUE };
        const HANDLE errorOutput = CreateFileW(errorFile.c_str(), GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(errorOutput, INVALID_HANDLE_VALUE);
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = errorOutput;
        const BOOL started = CreateProcessW(trayProgram.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
            0, nullptr, nullptr, &startup, &process);
        const DWORD error = GetLastError();
        CloseHandle(errorOutput);
        ASSERT_TRUE(started) << Utf8Path(trayProgram) << ": error " << error;
        ASSERT_TRUE(WaitUntil(
            [this] { return !WindowsOf(process.dwProcessId, L"#32770", L"Vosgrave").empty(); }, 30s))
            << "the tray window never came";
        ASSERT_TRUE(WaitUntil([this] { return Listening(); }, 30s)) << "--open never opened the input";
    }

    // Whether a stream records from the server, as asked of the server itself.
    bool Listening()
    {
        const std::string listing = stack.unixDirectory + "/source-outputs";
        RunUnixCommand(
            "pactl list short source-outputs >" + listing + ".new; mv " + listing + ".new " + listing);
        const fs::path answer = stack.WindowsPath("source-outputs");
        const bool answered = WaitUntil([&] { return fs::exists(answer); }, 10s);
        const bool recording = answered && fs::file_size(answer) > 0;
        std::error_code ignored;
        fs::remove(answer, ignored);
        return recording;
    }

    // Two seconds of the tone; the server plays silence after it.
    void FeedBurst()
    {
        const std::string name = "burst" + std::to_string(++burstCount) + ".raw";
        WriteRawSamples(stack.WindowsPath(name), MakeSignal({ { 2.0, 29200, 64 } }));
        const std::string unixFile = stack.unixDirectory + "/" + name;
        RunUnixCommand("exec bash " + stack.script + " feed " + stack.unixDirectory + " " + unixFile + " >"
            + unixFile + ".log 2>&1");
    }

    bool ProgramRan(std::size_t times) const { return LinesOf(notesFile).size() >= times; }

    TrayRun Run(int programStatus)
    {
        TrayRun run;
        StartTray(programStatus);
        if (HasFatalFailure())
            return run;
        FeedBurst();
        EXPECT_TRUE(WaitUntil([this] { return ProgramRan(1); }, 20s))
            << "PROGRAM did not run on the first recording";
        if (programStatus != 0) {
            EXPECT_TRUE(WaitUntil([this] { return !OpenBoxTexts(process.dwProcessId).empty(); }, 10s))
                << "no box came for the failed PROGRAM";
        }
        run.boxesAfterFirst = OpenBoxTexts(process.dwProcessId);
        // The box waits for the user while the program records on.
        FeedBurst();
        EXPECT_TRUE(WaitUntil([this] { return ProgramRan(2); }, 20s))
            << "PROGRAM did not run on the second recording";
        // Longer than a poll takes to come round: PROGRAM notes its run just
        // before it ends, and a late second box would be open by then.
        std::this_thread::sleep_for(2s);
        run.boxesAtTheEnd = OpenBoxTexts(process.dwProcessId);
        run.errorLinesWhileRunning = LinesOf(errorFile);

        const std::vector<HWND> trayWindows = WindowsOf(process.dwProcessId, L"#32770", L"Vosgrave");
        EXPECT_EQ(trayWindows.size(), 1u);
        DWORD_PTR ignored = 0;
        if (!trayWindows.empty())
            SendMessageTimeoutW(
                trayWindows.front(), WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_NORMAL, 5000, &ignored);
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0)
            << "WM_ENDSESSION did not end it";
        GetExitCodeProcess(process.hProcess, &run.exitCode);

        run.notes = LinesOf(notesFile);
        std::sort(run.notes.begin(), run.notes.end());
        run.errorLines = LinesOf(errorFile);
        run.recordings = RecordingsUnder(recordingsFolder);
        return run;
    }

    // Each recording complete, and PROGRAM run once on each with its full
    // Windows path as its one argument.
    static void ExpectOneRunPerRecording(const TrayRun& run)
    {
        ASSERT_EQ(run.recordings.size(), 2u);
        std::vector<std::string> expected;
        for (const fs::path& recording : run.recordings) {
            EXPECT_EQ(CompleteWaveFileProblem(recording, STANDARD_RATE_HZ), "") << Utf8Path(recording);
            expected.push_back("1 " + Utf8Path(recording));
        }
        EXPECT_EQ(run.notes, expected);
        EXPECT_EQ(run.exitCode, 0u) << "WM_ENDSESSION ended the program with status " << run.exitCode;
    }

    StackOfThisRun stack;
    TemporaryDirectory folder;
    const fs::path trayProgram = WindowsPathOf(VOSGRAVE_TRAY_PATH);
    const fs::path recordingsFolder = folder.path() / "my recordings";
    const fs::path notesFile = folder.path() / "notes.txt";
    const fs::path errorFile = folder.path() / "vosgrave.err";
    PROCESS_INFORMATION process {};
    int burstCount = 0;
};

}

TEST_F(TrayOnCloseTest, RunsTheProgramOnEachRecordingWithItsFullPath)
{
    const TrayRun run = Run(0);
    ASSERT_FALSE(HasFatalFailure());
    ExpectOneRunPerRecording(run);
    EXPECT_EQ(run.boxesAfterFirst, std::vector<std::string> {});
    EXPECT_EQ(run.boxesAtTheEnd, std::vector<std::string> {});
    for (const std::string& line : run.errorLines)
        EXPECT_EQ(line.find("--on-close"), std::string::npos)
            << "a program that succeeded was said: " << line;
}

TEST_F(TrayOnCloseTest, AFailingProgramIsWarnedOfOnceAndRecordingGoesOn)
{
    const TrayRun run = Run(FAILING_STATUS);
    ASSERT_FALSE(HasFatalFailure());
    ExpectOneRunPerRecording(run);
    EXPECT_EQ(run.boxesAfterFirst, std::vector<std::string> { WARNING_TEXT });
    EXPECT_EQ(run.boxesAtTheEnd, std::vector<std::string> { WARNING_TEXT })
        << "not one box after two failures";
    for (const fs::path& recording : run.recordings) {
        const std::string said = "vosgrave: --on-close: " + Utf8Path(recording) + ": exit status "
            + std::to_string(FAILING_STATUS);
        EXPECT_NE(std::find(run.errorLinesWhileRunning.begin(), run.errorLinesWhileRunning.end(), said),
            run.errorLinesWhileRunning.end())
            << "not said on stderr while the program runs: " << said;
    }
}

int main(int argc, char** argv)
{
    wchar_t notes[MAX_PATH] {};
    if (GetEnvironmentVariableW(NOTES_VARIABLE, notes, MAX_PATH) > 0)
        return NoteArguments(notes);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
