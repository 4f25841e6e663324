/*
 * Overprints a single stderr line through carriage returns and remembers whether it is on screen,
 * so that Clear writes nothing when nothing was drawn.
 */
#include "cli/TerminalLine.h"

#include <cstdio>

#include "platform/ConsoleText.h"
#include "platform/Terminal.h"

TerminalLine::TerminalLine(bool wanted)
    : shown(wanted && StderrIsTerminal())
{
}

void TerminalLine::Draw(const std::string& text)
{
    if (!shown)
        return;
    WriteText(stderr, "\r" + text);
    std::fflush(stderr);
    drawn = true;
}

void TerminalLine::Clear()
{
    if (!drawn)
        return;
    WriteText(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn = false;
}

std::string TerminalLine::Bar(int filledCells)
{
    std::string bar(BAR_CELLS + 2, '.');
    bar.front() = '[';
    bar.back() = ']';
    // Bar(7) gives 7 marks and 23 dots; counts below 0 or above 30 act as 0 or 30.
    for (int i = 0; i < filledCells && i < BAR_CELLS; ++i)
        bar[static_cast<std::size_t>(i) + 1] = '#';
    return bar;
}
