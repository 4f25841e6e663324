#include "platform/ConsoleText.h"

#include <windows.h>

#include <io.h>

#include "platform/win32/WideText.h"

void WriteText(std::FILE* stream, std::string_view text)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        // The Windows runtime buffers stderr too when it is a file or a pipe:
        // a warning must reach a log while the program runs, not at its exit.
        if (stream == stderr)
            std::fflush(stream);
        return;
    }
    // Whatever the stream still buffers goes first, so the order holds.
    std::fflush(stream);
    const std::wstring wide = WideFromUtf8(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}
