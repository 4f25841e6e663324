#include "core/HistoryBuffer.h"
