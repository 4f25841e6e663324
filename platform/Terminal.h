// platform/Terminal.h - whether a person watches stderr.
#pragma once

// True when stderr is a terminal that takes a carriage return and the
// erase-line sequence "\033[K", so that a status line can be redrawn in place.
// On Windows: a console window, switched to take such sequences.
[[nodiscard]] bool StderrIsTerminal();
