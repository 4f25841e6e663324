// platform/FileReplacement.h - a file that readers see whole, old or new, never half.
//
// Paths are UTF-8 and results errno numbers, as in FileSystem.h.
#pragma once

#include <string>
#include <string_view>

// The name the new contents are written under before they take path's place:
// in the same folder, so that the rename never crosses file systems.
[[nodiscard]] std::string ReplacementPathOf(const std::string& path);

// Writes contents under ReplacementPathOf(path), then renames that over path
// in one step (a new file at path when there was none). After a failure path
// is as it was and the replacement name is gone. No sync: what is replaced
// is rebuilt from the recordings.
[[nodiscard]] int ReplaceFileContents(const std::string& path, std::string_view contents);
