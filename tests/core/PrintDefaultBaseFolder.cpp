// Prints the base folder LoadDefaults chooses for this program where it lies,
// for the user who runs it: DefaultBaseFolderTest copies it into folders the
// user can or cannot write and runs it as an ordinary user.
#include <cstdio>

#include "core/RecorderState.h"

int main()
{
    LoadDefaults();
    std::printf("%s\n", recorder.settings.baseFolder.c_str());
    return 0;
}
