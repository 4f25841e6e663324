/*
 * Lets the caller's audio system be overridden from the command line. Parser, usage line and help
 * text all test the same compile-time constant, so the option is either both read and documented
 * or neither.
 */
#include "options/AudioSystemOption.h"

bool TakeAudioSystemOption(ArgumentReader& reader, AudioSystem& system)
{
    // The constant comes first: where it is false, the reader is never asked about --audio.
    if (!AUDIO_SYSTEM_OPTION_TAKEN || !reader.Option("--audio"))
        return false;
    const std::string value = reader.Value();
    // The match is exact, so "Pulse" throws, and system then keeps its earlier value.
    if (value == "pulse")
        system = AudioSystem::Pulse;
    else if (value == "portaudio")
        system = AudioSystem::PortAudio;
    else
        throw UsageError("--audio: '" + value + "' is neither pulse nor portaudio");
    return true;
}

const char* AudioSystemOptionUsage()
{
    return AUDIO_SYSTEM_OPTION_TAKEN ? "                [--audio pulse|portaudio]\n" : "";
}

const char* AudioSystemOptionHelp()
{
    return AUDIO_SYSTEM_OPTION_TAKEN
        ? "  --audio pulse     record from the sound server's sources (PulseAudio, or PipeWire's\n"
          "                    pulse server), by libpulse: the default when a server answers or\n"
          "                    PULSE_SERVER is set\n"
          "  --audio portaudio record through PortAudio from ALSA's and JACK's devices: the\n"
          "                    default when no sound server answers\n"
        : "";
}
