#include "platform/SingleInstance.h"

#include <windows.h>

bool ClaimSingleInstance()
{
    // It is the mutex's existence that counts, not who owns it: the object
    // lives while a handle to it is open, and the system closes the handles
    // of a process that ends.
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\" VOSGRAVE_APP_ID);
    if (mutex == nullptr)
        return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return true;
    // Kept open, the refused handle would keep the mutex alive past the end
    // of the copy that holds it.
    CloseHandle(mutex);
    return false;
}
