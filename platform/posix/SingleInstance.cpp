#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// The runtime folder, else the user's own in /tmp; empty when neither can be
// trusted with the lock.
std::string LockFolder()
{
    // A relative runtime folder is no folder at all.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return runtime;
    const std::string folder = "/tmp/vosgrave-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return {};
    // Anyone may make that name first: only a folder of this user's, closed to
    // everyone else, holds a lock no one else can take or remove.
    struct stat status { };
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid()
        || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return {};
    return folder;
}

}

bool ClaimSingleInstance()
{
    const std::string folder = LockFolder();
    if (folder.empty())
        return true;
    const std::string path = folder + "/" VOSGRAVE_APP_ID ".lock";
    // Close-on-exec: a program started from the recorder must not keep the
    // lock after the recorder has ended.
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return true;
    // The descriptor stays open, and the lock with it, until the process ends.
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0)
        return true;
    const bool heldElsewhere = errno == EWOULDBLOCK;
    close(descriptor);
    return !heldElsewhere;
}
