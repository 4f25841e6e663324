// platform/LogFile.h - a text file that grows by whole lines while others read it.
//
// Each line goes into the file with one write in append mode (O_APPEND on
// POSIX, FILE_APPEND_DATA on Windows): the system puts it at the end in one
// piece, so a reader following the file never sees half a line, and two
// programs appending to the same file never cut into each other's lines. No
// sync: a log line lost to a power cut loses no audio. Paths are UTF-8.
#pragma once

#include <string>
#include <string_view>

// Appends line (with its own line end) to the file at path. A file not there
// yet is made (mode 0644 less the umask on POSIX). Writers take turns by a
// lock while they write: the one that finds the file empty writes
// headerWhenNew and its line in that same one write, so the header is written
// once and comes first. 0 when all of it reached the file;
// else the errno of what failed: EISDIR for a folder of that name, ENOSPC for a
// write cut short, EACCES, ...
[[nodiscard]] int AppendLineToFile(
    const std::string& path, std::string_view headerWhenNew, std::string_view line);
