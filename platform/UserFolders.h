// platform/UserFolders.h - the folders of the user who runs the program.
#pragma once

#include <string>

// Whether this user may make files and folders directly in folder (UTF-8): a
// build tree or an unpacked copy of the program, but not an installed
// program's folder. False for an empty or missing folder.
[[nodiscard]] bool UserCanWriteFolder(const std::string& folder);

// Whether folder is the program folder of an installed copy (make install,
// the package): a folder whose sibling share/applications holds the program's
// desktop entry. Such a folder belongs to the system, even for an
// administrator who may write to it. Always false where programs are not
// installed that way.
[[nodiscard]] bool HoldsInstalledProgram(const std::string& folder);

// The user's own folder for music, as the desktop names it, absolute and in
// UTF-8 without a separator at its end; it need not exist yet. Empty when the
// system tells no home for the user.
[[nodiscard]] std::string UserMusicFolder();
