/*
 * Opens a sound file for reading through libsndfile, with the path's bytes unchanged.
 */
#include "cli/SoundFileOpen.h"

SNDFILE* OpenSoundFile(const std::string& path, SF_INFO& info)
{
    return sf_open(path.c_str(), SFM_READ, &info);
}
