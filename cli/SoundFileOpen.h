// cli/SoundFileOpen.h - libsndfile's open of an input, by the program's UTF-8 name.
#pragma once

#include <string>

#include <sndfile.h>

// Opens path for reading as sf_open does, "-" being standard input (read as
// bytes, never as text). On Windows the name goes to the library in UTF-16, so
// any name works whatever the ANSI code page. Null with the reason in
// sf_strerror(nullptr) when it fails.
[[nodiscard]] SNDFILE* OpenSoundFile(const std::string& path, SF_INFO& info);
