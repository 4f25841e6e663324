#include "cli/TerminalLine.h"

#include <cstdio>
#include <unistd.h>

TerminalLine::TerminalLine()
    : shown(isatty(STDERR_FILENO) == 1)
{
}

void TerminalLine::Draw(const std::string& text)
{
    if (!shown)
        return;
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    drawn = true;
}

void TerminalLine::Clear()
{
    if (!drawn)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}

std::string TerminalLine::Bar(int filledCells)
{
    std::string bar(BAR_CELLS + 2, '.');
    bar.front() = '[';
    bar.back() = ']';
    for (int i = 0; i < filledCells && i < BAR_CELLS; ++i)
        bar[static_cast<std::size_t>(i) + 1] = '#';
    return bar;
}
