#include "core/BaseFolder.h"

#include <string>

#include "core/Messages.h"
#include "core/RecorderState.h"
#include "platform/FileSystem.h"

bool EnterBaseFolder()
{
    const std::string& baseFolder = recorder.settings.baseFolder;
    if (NarrowPathBytes(baseFolder) > MAX_BASE_FOLDER_BYTES) {
        ShowMessage(Message::TooLongFilePath);
        return false;
    }
    if (!SetCurrentFolder(baseFolder)) {
        ShowMessage(Message::NoFilePath);
        return false;
    }
    return true;
}
