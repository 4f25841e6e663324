#include "cli/GateOptions.h"
