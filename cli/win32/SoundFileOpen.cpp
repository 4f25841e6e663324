#include "cli/SoundFileOpen.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32/WideText.h"

SNDFILE* OpenSoundFile(const std::string& path, SF_INFO& info)
{
    if (path == "-") {
        // The library reads the handle itself; the descriptor goes to binary
        // mode all the same, so that nothing of the runtime's reads it as text.
        _setmode(_fileno(stdin), _O_BINARY);
        return sf_open("-", SFM_READ, &info);
    }
    return sf_wchar_open(WideFromUtf8(path).c_str(), SFM_READ, &info);
}
