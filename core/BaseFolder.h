// core/BaseFolder.h - the check of the base folder before the device is opened or closed.
#pragma once

// Enters recorder.settings.baseFolder as the current directory, since the
// recordings' day folders are made relative to it. A folder longer than
// MAX_BASE_FOLDER_BYTES in the system's narrow strings (NarrowPathBytes) shows
// TooLongFilePath; an empty one, or one that cannot be entered, shows
// NoFilePath. The default folder in the user's music folder
// (recorder.state.baseFolderToMake) is made first, with its parents, so that
// it is there from the first Open on; any other folder must exist already.
// False, with the current directory unchanged, when a message was shown.
[[nodiscard]] bool EnterBaseFolder();
