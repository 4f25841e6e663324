// platform/portaudio/ProbeSilence.h - keeps the audio libraries quiet while PortAudio probes.
//
// Pa_Initialize opens every ALSA device name and tries to reach a JACK server. On a
// machine without sound cards or JACK, ALSA and JACK print dozens of lines about
// what they could not open, on every start; asking a device about a format it
// refuses makes them explain the refusal. While a ProbeSilence exists (on any
// thread) those libraries' messages are dropped; at every other time they reach
// stderr as they would without us, so a stream that fails is still explained.
// PortAudio's own results are not touched: its callers report them.
#pragma once

class ProbeSilence {
public:
    ProbeSilence();
    ~ProbeSilence();
    ProbeSilence(const ProbeSilence&) = delete;
    ProbeSilence& operator=(const ProbeSilence&) = delete;
};
