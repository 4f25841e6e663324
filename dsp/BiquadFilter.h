// dsp/BiquadFilter.h - a second-order recursive filter over blocks of 16-bit samples.
//
// The eight biquad forms of the Audio EQ Cookbook at the capture rate, 44100 Hz.
// Every input sample is scaled by inputGain (0.8) whether or not the filter is
// enabled; the last two scaled inputs and outputs carry from one enabled block
// to the next, so consecutive blocks filter as one stream. Disabled blocks only
// scale and convert, and leave history and coefficients alone.
// Processing thread only.
#pragma once

#include <cstdint>

enum class FilterType : std::int32_t {
    LowPass = 0,
    HighPass = 1,
    BandPass = 2, // constant 0 dB peak gain
    AllPass = 3,
    Notch = 4,
    Peaking = 5,
    LowShelf = 6,
    HighShelf = 7,
};

class BiquadFilter {
public:
    virtual ~BiquadFilter() = default;

    // q above 0.1, else (and for NaN) 0.1.
    void setQ(double newQ);
    // Kept within 10..20000 Hz; NaN gives 10.
    void setFrequency(double frequencyHz);
    // Clears the carried inputs and outputs and computes the coefficients from
    // the current parameters, so the first block after it is filtered properly.
    void reset();
    // b0, b1, b2, a1, a2 from type, frequency, q and gainDb, divided by a0.
    void updateCoefficients();

    // Filters sampleCount little-endian 16-bit samples from source into
    // destination (which may be the same block), clamped to -32767..32767 and
    // truncated toward zero. An enabled block first recomputes the coefficients
    // from the current parameters, then carries its last two scaled inputs and
    // outputs to the next block (a one-sample block shifts them by one, an
    // empty block leaves them). A disabled block writes trunc(0.8 x input) and
    // leaves history and coefficients alone. Nothing is allocated, so the
    // result is always true. With loudest given, it is set to the largest
    // magnitude among the samples written (0 for none): the peak detector's
    // scan, made while the samples pass.
    [[nodiscard]] bool process(const std::uint8_t* source, std::uint8_t* destination,
        std::uint32_t sampleCount, std::uint32_t* loudest = nullptr);

    // One computed output as a sample: clamped to -32767..32767, then
    // truncated toward zero; NaN gives 0.
    [[nodiscard]] static std::int16_t ClampToSample(double value);

    FilterType type = FilterType::LowPass;
    bool enabled = true;
    double frequency = 1000.0; // Hz
    std::int32_t gainDb = 0; // Peaking and the shelves only
    double q = 1.0;
    double inputGain = 0.8;
    double x2 = 0, x1 = 0; // scaled inputs two and one samples before the next block
    double y2 = 0, y1 = 0; // outputs before clamping, likewise
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// first.process(source, firstDestination, sampleCount), then
// second.process(source, secondDestination, sampleCount), with the same
// results and the same bytes. When both are enabled the two recurrences run
// in one pass: they are independent chains, so the processor overlaps them,
// and each keeps its own order of operations.
[[nodiscard]] bool ProcessTwoFilters(BiquadFilter& first, std::uint8_t* firstDestination,
    BiquadFilter& second, std::uint8_t* secondDestination, const std::uint8_t* source,
    std::uint32_t sampleCount);
