/*
 * Generates a tone with index-derived noise, writes and reads it as 16-bit little-endian bytes,
 * and finds a captured run in it again. A test makes a signal, writes it for playback and turns
 * captured bytes back into samples. LocateInSignal then finds the start from the first samples
 * after the leading zeros, and FirstDifference compares the remainder from that start. The noise
 * depends on the sample index alone, so equal sections give equal samples in every run.
 */
#include "tests/platform/TestSignal.h"

#include <cmath>
#include <fstream>
#include <numbers>

#include "core/LittleEndian.h"

namespace {

constexpr double SAMPLE_RATE_HZ = 44100;
// One period is 44100 / 441 = 100 samples, so the bare tone repeats and cannot tell one place from
// another; the noise has to.
constexpr double TONE_HZ = 441;
constexpr std::size_t LOCATING_SAMPLES = 48;

std::uint64_t MixBits(std::uint64_t value)
{
    // The addition keeps index 0 from hashing to 0, which the shifts and multiplications would
    // leave as it is. Unsigned overflow wraps, as the mixing needs.
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

}

std::vector<std::int16_t> MakeSignal(const std::vector<SignalSection>& sections)
{
    std::vector<std::int16_t> samples;
    for (const SignalSection& section : sections) {
        // A fraction of a sample is dropped.
        const auto count = static_cast<std::size_t>(section.seconds * SAMPLE_RATE_HZ);
        for (std::size_t i = 0; i < count; ++i) {
            // Counted over all sections, so the noise does not start over and the tone keeps its
            // phase where a section begins.
            const std::size_t index = samples.size();
            const double tone
                = section.toneAmplitude * std::sin(2 * std::numbers::pi * TONE_HZ * index / SAMPLE_RATE_HZ);
            long noise = 0;
            // Zero amplitude must skip this, as the remainder would divide by zero. With 64 the
            // remainder is 0 to 127 and the noise -64 to 63.
            if (section.noiseAmplitude > 0)
                noise = static_cast<long>(
                            MixBits(index) % (2 * static_cast<std::uint64_t>(section.noiseAmplitude)))
                    - section.noiseAmplitude;
            // Tone and noise together have to fit 16 bits: 25000 + 512 does, while a larger sum
            // would wrap here.
            samples.push_back(static_cast<std::int16_t>(std::lround(tone) + noise));
        }
    }
    return samples;
}

void WriteRawSamples(const std::filesystem::path& file, const std::vector<std::int16_t>& samples)
{
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        PutLe16(&bytes[i * 2], static_cast<std::uint16_t>(samples[i]));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::int16_t> SamplesOf(const std::uint8_t* bytes, std::size_t byteCount)
{
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<std::int16_t> samples(byteCount / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = GetSample(bytes + 2 * i);
    return samples;
}

std::vector<std::int16_t> ScaledByRecorder(const std::vector<std::int16_t>& samples)
{
    std::vector<std::int16_t> scaled;
    scaled.reserve(samples.size());
    // Truncation goes toward zero on both sides: -3 becomes -2.4 and then -2, not -3.
    for (const std::int16_t sample : samples)
        scaled.push_back(static_cast<std::int16_t>(std::trunc(sample * 0.8)));
    return scaled;
}

std::size_t LeadingZeroCount(const std::vector<std::int16_t>& captured)
{
    std::size_t count = 0;
    while (count < captured.size() && captured[count] == 0)
        ++count;
    return count;
}

std::optional<std::size_t> LocateInSignal(const std::vector<std::int16_t>& signal,
    const std::vector<std::int16_t>& captured, std::size_t leadingZeros, std::size_t stride)
{
    if (captured.size() < leadingZeros + LOCATING_SAMPLES)
        return std::nullopt;
    // Signal samples covered by one comparison: 48 for stride 1, 95 for stride 2. Adding it to
    // start, rather than subtracting it from the size, keeps a short signal from underflowing.
    const std::size_t span = (LOCATING_SAMPLES - 1) * stride + 1;
    for (std::size_t start = 0; start + span <= signal.size(); ++start) {
        std::size_t k = 0;
        while (k < LOCATING_SAMPLES && signal[start + k * stride] == captured[leadingZeros + k])
            ++k;
        if (k == LOCATING_SAMPLES)
            return start;
    }
    return std::nullopt;
}

std::string FirstDifference(const std::vector<std::int16_t>& signal,
    const std::vector<std::int16_t>& captured, std::size_t leadingZeros, std::size_t start,
    std::size_t stride)
{
    for (std::size_t k = leadingZeros; k < captured.size(); ++k) {
        // With leadingZeros 10, start 500 and stride 2, captured sample 12 is compared with signal
        // sample 504.
        const std::size_t index = start + (k - leadingZeros) * stride;
        if (index >= signal.size())
            return "captured sample " + std::to_string(k) + " lies past the end of the signal";
        if (signal[index] != captured[k])
            return "captured sample " + std::to_string(k) + " is " + std::to_string(captured[k])
                + ", the signal's sample " + std::to_string(index) + " is " + std::to_string(signal[index]);
    }
    return {};
}
