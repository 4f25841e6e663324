// cli/EscapedName.h - a file's name as the tool's output lines carry it.
//
// A name may hold any byte but '/' and NUL on Linux, a line end or a
// terminal's escape sequence among them, so a name printed raw could end the
// line early, forge another one or drive the terminal. Every line that names
// a file escapes it here, and only what would do harm or be ambiguous:
//   "\\"  for a backslash itself, so that every backslash starts an escape
//       (but on Windows, where it is the separator that no name holds, and
//       paths keep the system's form);
//   "\n", "\r", "\t"  for those controls;
//   "\xHH"  (two lowercase hex digits) for every other C0 control and DEL,
//       for each of the two bytes of a C1 control (U+0080 to U+009F: some
//       terminals act on them as on ESC [), and for each byte that is not
//       part of well-formed UTF-8, so the line is always UTF-8 and the name's
//       bytes can be had back exactly.
// Everything else, letters of any script included, stays as it is.
#pragma once

#include <string>
#include <string_view>

[[nodiscard]] std::string EscapedName(std::string_view name);
