// cli/WritableFolder.h - whether new files can be made in a folder, tried before listening.
#pragma once

#include <string>

// Creates a probe file of a name not yet taken in folder (UTF-8, no
// separator at its end needed) and removes it again: 0 when that worked, else
// the errno number of the failed create (EACCES, EROFS, ENOSPC, ...).
[[nodiscard]] int ProbeFolderWritable(const std::string& folder);
