#include "platform/UncachedSoundFile.h"

// Windows reads the input through the library's own open, as before.
SNDFILE* OpenUncachedSoundFile(const std::string&, SF_INFO&, std::unique_ptr<UncachedInput>&)
{
    return nullptr;
}
