// platform/win32/CommandLineQuoting.h - arguments as one Windows command line.
//
// A Windows program gets one string and splits it itself, by the rules that
// CommandLineToArgvW and the C runtime share: whitespace separates, double
// quotes group, backslashes are literal unless they come before a double quote,
// where each pair stands for one backslash and an odd one makes the quote
// literal. This builds the string that those rules split back into exactly the
// arguments given, empty ones and ones with spaces, quotes or trailing
// backslashes included.
#pragma once

#include <string>
#include <vector>

[[nodiscard]] std::wstring QuotedCommandLine(const std::vector<std::wstring>& arguments);
