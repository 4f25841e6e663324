// cli/OutputFolder.h - the recordings' folder entered as the recorder enters it, with the tool's reason.
#pragma once

// EnterBaseFolder, for the tool: a folder past MAX_BASE_FOLDER_BYTES is
// refused with TooLongFilePath as the recorder refuses it, and the line beside
// that message says which folder and why, as every other failure's does.
// False, with the current directory unchanged, when a message was shown.
[[nodiscard]] bool EnterOutputFolder();
