#include "dsp/BiquadFilter.h"
