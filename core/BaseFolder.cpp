#include "core/BaseFolder.h"

#include <cerrno>
#include <string>

#include "core/Messages.h"
#include "core/RecorderState.h"
#include "platform/FailureReason.h"
#include "platform/FileSystem.h"

namespace {

// Makes every folder along path that is missing, from the top down. What
// cannot be made is left for entering the folder to report.
void MakeFolderWithParents(const std::string& path)
{
    for (std::size_t end = path.find_first_of(PATH_SEPARATORS, 1); end != std::string::npos;
         end = path.find_first_of(PATH_SEPARATORS, end + 1))
        static_cast<void>(MakeFolder(path.substr(0, end)));
    static_cast<void>(MakeFolder(path));
}

}

bool EnterBaseFolder()
{
    const std::string& baseFolder = recorder.settings.baseFolder;
    if (NarrowPathBytes(baseFolder) > MAX_BASE_FOLDER_BYTES) {
        ShowMessage(Message::TooLongFilePath);
        return false;
    }
    if (!baseFolder.empty() && baseFolder == recorder.state.baseFolderToMake)
        MakeFolderWithParents(baseFolder);
    if (!SetCurrentFolder(baseFolder)) {
        NoteSystemFailure("enter folder", baseFolder, errno);
        ShowMessage(Message::NoFilePath);
        return false;
    }
    return true;
}
