#include "cli/OutputFolder.h"

#include <string>

#include "core/BaseFolder.h"
#include "core/RecorderState.h"
#include "platform/FailureReason.h"
#include "platform/FileSystem.h"

bool EnterOutputFolder()
{
    const std::string& folder = recorder.settings.baseFolder;
    // The recorder's check notes nothing of its own: its message says it all
    // in the tray, where the folder is in view.
    if (NarrowPathBytes(folder) > MAX_BASE_FOLDER_BYTES)
        NoteFailureReason("cannot record in " + folder + ": its path is longer than the "
            + std::to_string(MAX_BASE_FOLDER_BYTES) + " bytes a folder of recordings may take");
    return EnterBaseFolder();
}
