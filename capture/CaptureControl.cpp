#include "capture/CaptureControl.h"
