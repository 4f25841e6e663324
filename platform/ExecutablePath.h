// platform/ExecutablePath.h - where the running program lies.
#pragma once

#include <string>

// The full path the system reports for the running executable; empty when it
// cannot be told.
std::string ExecutablePath();
