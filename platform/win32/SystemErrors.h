// platform/win32/SystemErrors.h - the system's error codes as the errno numbers of the POSIX build.
#pragma once

#include <windows.h>

// The errno number that says what the system's error code says, so that
// callers read the same reasons on both systems; EIO for any other code.
[[nodiscard]] int ErrnoOfSystemError(DWORD error);
