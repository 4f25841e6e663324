#include "platform/UserFolders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/WideText.h"

bool UserCanWriteFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    // What a user may write is decided by the folder's access rules, its
    // owner, the user's elevation and policy together: making a file there is
    // the one question the system answers for all of them at once. The file
    // gets a name of its own and is gone again at once.
    wchar_t probe[MAX_PATH];
    if (GetTempFileNameW(WideFromUtf8(folder).c_str(), L"vgw", 0, probe) == 0)
        return false;
    DeleteFileW(probe);
    return true;
}

// The Windows program is one executable copied where the user wants it.
bool HoldsInstalledProgram(const std::string&)
{
    return false;
}

std::string UserMusicFolder()
{
    PWSTR path = nullptr;
    std::string folder;
    if (SHGetKnownFolderPath(FOLDERID_Music, KF_FLAG_DEFAULT, nullptr, &path) == S_OK)
        folder = Utf8FromWide(path);
    // Handed over even when the call failed.
    CoTaskMemFree(path);
    return folder;
}
