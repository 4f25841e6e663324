#include "core/GateController.h"
