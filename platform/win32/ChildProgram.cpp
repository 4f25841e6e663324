/*
 * Starts a child without a console window that runs alongside this process, with NUL as its input
 * and both its outputs sent to this process's standard error. The process handle travels as the
 * ChildHandle: ChildExitStatus polls it and closes it once the answer is anything but still
 * running, so it must not be used after that. KillChildProgram leaves it open, so polling must
 * still follow to release it.
 */
#include "platform/ChildProgram.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/CommandLineQuoting.h"
#include "platform/win32/SystemErrors.h"
#include "platform/win32/WideText.h"

namespace {

HANDLE HandleOf(ChildHandle child)
{
    return reinterpret_cast<HANDLE>(child);
}

// An inheritable copy of one of this process's handles, for the child's
// standard handles; closed again once the child has its own.
class InheritableHandle {
public:
    explicit InheritableHandle(HANDLE original)
    {
        // With no original to copy, the handle stays null and the destructor has nothing to close.
        if (original != nullptr && original != INVALID_HANDLE_VALUE)
            static_cast<void>(DuplicateHandle(
                GetCurrentProcess(), original, GetCurrentProcess(), &handle, 0, TRUE, DUPLICATE_SAME_ACCESS));
    }
    ~InheritableHandle()
    {
        if (handle != nullptr)
            CloseHandle(handle);
    }
    InheritableHandle(const InheritableHandle&) = delete;
    InheritableHandle& operator=(const InheritableHandle&) = delete;

    HANDLE get() const { return handle; }

private:
    HANDLE handle = nullptr;
};

HANDLE OpenNullDevice()
{
    SECURITY_ATTRIBUTES inherited { sizeof inherited, nullptr, TRUE };
    return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
}

}

int StartChildProgram(
    const std::string& program, const std::vector<std::string>& arguments, ChildHandle& child)
{
    std::vector<std::wstring> wideArguments { WideFromUtf8(program) };
    for (const std::string& argument : arguments)
        wideArguments.push_back(WideFromUtf8(argument));
    std::wstring commandLine = QuotedCommandLine(wideArguments);

    const HANDLE nullInput = OpenNullDevice();
    // A copy, since the original need not be inheritable; it lives until this function returns,
    // well past the CreateProcessW call.
    const InheritableHandle errorOutput(GetStdHandle(STD_ERROR_HANDLE));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullInput;
    startup.hStdOutput = errorOutput.get();
    startup.hStdError = errorOutput.get();
    PROCESS_INFORMATION process {};
    // No application name: the first argument is looked up as the command
    // interpreter would, in the program's folder, the current one and PATH.
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
        nullptr, nullptr, &startup, &process);
    // Saved first, as CloseHandle may change it.
    const DWORD error = GetLastError();
    if (nullInput != INVALID_HANDLE_VALUE)
        CloseHandle(nullInput);
    if (!started)
        return ErrnoOfSystemError(error);
    CloseHandle(process.hThread);
    child = reinterpret_cast<ChildHandle>(process.hProcess);
    return 0;
}

std::optional<int> ChildExitStatus(ChildHandle child)
{
    const DWORD waited = WaitForSingleObject(HandleOf(child), 0);
    if (waited == WAIT_TIMEOUT)
        return std::nullopt;
    DWORD exitCode = 0;
    // A failed wait or query gives -1, which is also how an exit code of 0xFFFFFFFF reads.
    const BOOL known = waited == WAIT_OBJECT_0 && GetExitCodeProcess(HandleOf(child), &exitCode);
    CloseHandle(HandleOf(child));
    if (!known)
        return -1;
    return static_cast<int>(exitCode);
}

void KillChildProgram(ChildHandle child)
{
    // This only begins the ending: a poll right after may still find the child running. The exit
    // code is then 1, unless the child had already ended by itself.
    static_cast<void>(TerminateProcess(HandleOf(child), 1));
}

std::int64_t ChildProcessId(ChildHandle child)
{
    // The id stays this child's for as long as the handle is open, even after the child exits.
    return static_cast<std::int64_t>(GetProcessId(HandleOf(child)));
}
