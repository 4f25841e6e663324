// platform/ConsoleText.h - the programs' text on stdout and stderr.
//
// Every text of the programs is UTF-8, file names included, and every line ends in
// "\n". Redirected into a file or a pipe the text is its UTF-8 bytes; on
// Windows the C runtime's text mode turns each "\n" into CR LF there, as
// Windows programs expect of text. Text for a console window on Windows goes
// in as UTF-16, so that every name shows as it is whatever the console's code
// page; a terminal elsewhere takes the UTF-8 itself.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

void WriteText(std::FILE* stream, std::string_view text);

// printf's formatting, then WriteText. The C99 formatting on Windows too (%zu,
// %lld), as MinGW's runtime gives it to C++, hence the GNU archetype.
void PrintText(std::FILE* stream, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

// Writes out what stdout still holds. The first failure to write to stdout
// is kept for StandardOutputError, but for a reader that has gone away (a
// closed pipe, as after "| head"): the tool's work is done all the same.
void FlushStandardOutput();
// 0, or the system's error number of the first write to stdout that failed.
[[nodiscard]] int StandardOutputError();

// text after as many blanks as make it width characters wide (not bytes: "−"
// is one character in three); text itself when it is wider.
[[nodiscard]] std::string RightAligned(std::string_view text, std::size_t width);
