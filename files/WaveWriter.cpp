#include "files/WaveWriter.h"
