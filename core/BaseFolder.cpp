#include "core/BaseFolder.h"

#include <string>
#include <unistd.h>

#include "core/Messages.h"
#include "core/RecorderState.h"

bool EnterBaseFolder()
{
    const std::string& baseFolder = recorder.settings.baseFolder;
    if (baseFolder.size() > MAX_BASE_FOLDER_BYTES) {
        ShowMessage(Message::TooLongFilePath);
        return false;
    }
    if (baseFolder.empty() || chdir(baseFolder.c_str()) != 0) {
        ShowMessage(Message::NoFilePath);
        return false;
    }
    return true;
}
