#include "dsp/LevelDetector.h"
