#include "files/SamplePeak.h"

#include <algorithm>

#include "core/LittleEndian.h"

namespace {

std::uint32_t MagnitudeOf(std::int16_t sample)
{
    return static_cast<std::uint32_t>(std::max<std::int32_t>(sample, -std::int32_t { sample }));
}

}

// The largest and the smallest sample are kept in 16 bits in a pass with
// nothing else in it, eight to a vector as in the level scan, and only their
// magnitudes are taken in 32 bits, where -32768 has one: the peak costs the
// write path next to nothing.
void TakePeak(SamplePeak& peak, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t bytesBefore)
{
    if (count == 0)
        return;
    std::uint32_t magnitude = peak.magnitude;
    std::uint32_t offset = 0;
    if (bytesBefore % 2 != 0) {
        const std::uint8_t sampleBytes[2] = { peak.carriedLowByte, bytes[0] };
        magnitude = std::max(magnitude, MagnitudeOf(GetSample(sampleBytes)));
        offset = 1;
    }
    const std::uint8_t* const first = bytes + offset;
    const std::uint32_t wholeBytes = (count - offset) & ~1u;
    std::int16_t highest = 0;
    std::int16_t lowest = 0;
    for (std::uint32_t at = 0; at < wholeBytes; at += 2) {
        const std::int16_t sample = GetSample(first + at);
        highest = std::max(highest, sample);
        lowest = std::min(lowest, sample);
    }
    magnitude = std::max({ magnitude, MagnitudeOf(highest), MagnitudeOf(lowest) });
    if (offset + wholeBytes != count)
        peak.carriedLowByte = bytes[count - 1];
    peak.magnitude = magnitude;
}
