#include <cstdio>

#include "cli/Commands.h"

int RunSplit(const std::vector<std::string>&)
{
    std::fprintf(stderr, "vosgrave-cli: not built yet\n");
    return EXIT_FAILED;
}
