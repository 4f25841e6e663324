#include "capture/CaptureDevice.h"
