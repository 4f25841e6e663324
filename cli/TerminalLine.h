// cli/TerminalLine.h - one line of status on stderr, redrawn in place, for a person at a terminal.
#pragma once

#include <string>

// Draws nothing unless stderr is a terminal, so that a redirected stderr holds
// only the tool's messages, nor when it is not wanted (-q). Whoever prints
// other output clears the line first.
class TerminalLine {
public:
    static constexpr int BAR_CELLS = 30;

    explicit TerminalLine(bool wanted = true);

    [[nodiscard]] bool Shown() const { return shown; }
    [[nodiscard]] bool Drawn() const { return drawn; }

    // Puts text in place of what the line showed.
    void Draw(const std::string& text);
    // Empties the line, if it was drawn, with the cursor at its start.
    void Clear();

    // "[###...]": BAR_CELLS cells, the first filledCells of them marked.
    [[nodiscard]] static std::string Bar(int filledCells);

private:
    bool shown;
    bool drawn = false;
};
