// options/AudioSystemOption.h - which audio system the Linux programs record
// through: --audio pulse|portaudio, shared by vosgrave-cli devices and listen
// and the tray program.
//
// Without the option a sound server that answers (PULSE_SERVER, or the
// session's) is recorded from through libpulse, and PortAudio serves systems
// with bare ALSA or JACK; PULSE_SERVER set means that server, answering or not.
// The Windows programs record through WinMM alone and take no such option.
#pragma once

#include "options/ArgumentReader.h"

enum class AudioSystem { Automatic, Pulse, PortAudio };

#ifdef _WIN32
inline constexpr bool AUDIO_SYSTEM_OPTION_TAKEN = false;
#else
inline constexpr bool AUDIO_SYSTEM_OPTION_TAKEN = true;
#endif

// When the option is taken here and the reader is at --audio, stores its value
// and returns true; false for any other argument. Throws UsageError for a
// value that names no audio system.
bool TakeAudioSystemOption(ArgumentReader& reader, AudioSystem& system);

// The usage's line for the option, to follow the other options' lines, and its
// lines for --help; both empty where it is not taken.
const char* AudioSystemOptionUsage();
const char* AudioSystemOptionHelp();
