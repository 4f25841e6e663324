// platform/SingleInstance.h - one tray program at a time in the user's session.
//
// Two tray programs would show two identical icons and record the same input
// into the same folder. The first to start holds a claim that the system
// drops when its process ends, however it ends (Exit, a signal, a crash), so a
// copy that died never keeps the next one from starting.
//
// Linux and the other POSIX systems: an flock on VOSGRAVE_APP_ID.lock in
// $XDG_RUNTIME_DIR, or, where that is unset, in /tmp/vosgrave-UID, a folder
// made for the user alone (a machine's own, as the runtime folder is). The
// file stays when the program ends: removed while the next one opens it, two
// copies would lock two different files. Windows: the named mutex
// Local\VOSGRAVE_APP_ID, so one per logon session.
#pragma once

// Claims the place of the session's tray program for the rest of the
// process's life; once per process. False when a live process holds it, and
// a refused claim leaves nothing held. True as well where no claim can be
// made at all (no folder for the lock file, a mutex the system refuses): a
// program that cannot tell starts as it always has.
[[nodiscard]] bool ClaimSingleInstance();
