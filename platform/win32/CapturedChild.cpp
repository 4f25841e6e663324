/*
 * Runs a child process and hands back its standard output and standard error through one pipe
 * each, with NUL as its input. Start makes the pipes, launches the child and keeps the process
 * handle and both reading ends; Read drains one stream, Wait gives the exit code, and the
 * destructor closes what is still held. Both streams need reading before or during Wait, because a
 * child blocked on a full pipe never exits.
 */
#include "platform/CapturedChild.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/win32/CommandLineQuoting.h"
#include "platform/win32/SystemErrors.h"
#include "platform/win32/WideText.h"

namespace {

HANDLE HandleOf(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

// A pipe whose writing end alone the child inherits.
struct ChildPipe {
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;

    bool Make()
    {
        // Both ends are made inheritable, then the reading end is taken back: a child that held it
        // too would keep the pipe open for reading after this process had closed it.
        SECURITY_ATTRIBUTES inherited { sizeof inherited, nullptr, TRUE };
        return CreatePipe(&reading, &writing, &inherited, 0)
            && SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
    }
    void Close()
    {
        if (reading)
            CloseHandle(reading);
        if (writing)
            CloseHandle(writing);
        reading = writing = nullptr;
    }
};

}

CapturedChild::~CapturedChild()
{
    for (const std::intptr_t stream : streams)
        if (stream != -1)
            CloseHandle(HandleOf(stream));
    if (process != -1)
        CloseHandle(HandleOf(process));
}

int CapturedChild::Start(const std::string& program, const std::vector<std::string>& arguments)
{
    // The program is both the first argument and the application name given to CreateProcessW, so
    // it is taken as a path and PATH is not searched.
    std::vector<std::wstring> wideArguments { WideFromUtf8(program) };
    for (const std::string& argument : arguments)
        wideArguments.push_back(WideFromUtf8(argument));
    std::wstring commandLine = QuotedCommandLine(wideArguments);

    ChildPipe output;
    ChildPipe error;
    SECURITY_ATTRIBUTES inherited { sizeof inherited, nullptr, TRUE };
    const HANDLE nullInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BOOL started = FALSE;
    DWORD failure = ERROR_NOT_ENOUGH_MEMORY;
    PROCESS_INFORMATION child {};
    if (output.Make() && error.Make() && nullInput != INVALID_HANDLE_VALUE) {
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullInput;
        startup.hStdOutput = output.writing;
        startup.hStdError = error.writing;
        // On this process's console, so that its Ctrl-C and its closing reach the child too.
        started = CreateProcessW(wideArguments.front().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
            nullptr, nullptr, &startup, &child);
        // Read before the CloseHandle calls below, which could overwrite it.
        failure = GetLastError();
    } else {
        failure = GetLastError();
    }
    if (nullInput != INVALID_HANDLE_VALUE)
        CloseHandle(nullInput);
    // The child has its own copies of the writing ends: the streams end when it does.
    CloseHandle(output.writing);
    CloseHandle(error.writing);
    // Cleared so that Close on the failure path does not close them a second time.
    output.writing = error.writing = nullptr;
    if (!started) {
        output.Close();
        error.Close();
        return ErrnoOfSystemError(failure);
    }
    CloseHandle(child.hThread);
    process = reinterpret_cast<std::intptr_t>(child.hProcess);
    streams[0] = reinterpret_cast<std::intptr_t>(output.reading);
    streams[1] = reinterpret_cast<std::intptr_t>(error.reading);
    return 0;
}

// Blocks until the child writes or the pipe ends, and may return fewer bytes than count; 0 stands
// for the end and for a failed read alike.
std::size_t CapturedChild::Read(Stream stream, char* bytes, std::size_t count)
{
    DWORD readBytes = 0;
    // The pipe's end shows as ERROR_BROKEN_PIPE.
    if (!ReadFile(HandleOf(streams[stream == Stream::Output ? 0 : 1]), bytes, static_cast<DWORD>(count),
            &readBytes, nullptr))
        return 0;
    return readBytes;
}

// The console has given the request to the child itself.
void CapturedChild::RequestStop(int) { }

int CapturedChild::Wait()
{
    DWORD exitCode = 0;
    if (WaitForSingleObject(HandleOf(process), INFINITE) != WAIT_OBJECT_0
        || !GetExitCodeProcess(HandleOf(process), &exitCode))
        return -1;
    const std::lock_guard<std::mutex> lock(ending);
    ended = true;
    // The system's code is unsigned, so a child that ends with 0xC0000005 gives -1073741819 here.
    return static_cast<int>(exitCode);
}

// hardware_concurrency may answer 0 when the number is unknown; that becomes 1.
unsigned AvailableProcessorCount()
{
    return std::max(1u, std::thread::hardware_concurrency());
}
