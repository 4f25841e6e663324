#include "files/RecordingFiles.h"
