// platform/filefed/SampleSource.h - where the file-fed device takes its audio from.
#pragma once

#include <cstddef>
#include <cstdint>

// A stream of 16-bit mono samples at the capture rate, 44100 Hz, read front to
// back once. Called on the processing thread only.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Up to maximumSamples samples into samples, at least one while the stream
    // lasts; 0 once it is over, or once it can no longer be read (the source
    // tells why through its own means).
    [[nodiscard]] virtual std::size_t Read(std::int16_t* samples, std::size_t maximumSamples) = 0;
};
