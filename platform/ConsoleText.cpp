#include "platform/ConsoleText.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <string>

void PrintText(std::FILE* stream, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length > 0) {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        WriteText(stream, text);
    }
    va_end(again);
}

namespace {

int standardOutputError = 0;

}

void FlushStandardOutput()
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return;
    const int error = errno != 0 ? errno : EIO;
    if (error != EPIPE && standardOutputError == 0)
        standardOutputError = error;
    std::clearerr(stdout);
}

int StandardOutputError()
{
    return standardOutputError;
}

std::string RightAligned(std::string_view text, std::size_t width)
{
    // Every byte but the continuation bytes of UTF-8 begins a character.
    const auto characters = static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
        [](char byte) { return (static_cast<unsigned char>(byte) & 0xc0) != 0x80; }));
    return std::string(width > characters ? width - characters : 0, ' ') + std::string(text);
}
