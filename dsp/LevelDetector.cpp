#include "dsp/LevelDetector.h"

#include <algorithm>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/LittleEndian.h"
#include "core/RecorderState.h"
#include "platform/MeterTarget.h"

namespace {

constexpr double PEAK_FULL_SCALE = 32768.0;
constexpr double SIGNAL_TO_NOISE_FULL_SCALE = 8192.0;

// The Limit is a percentage taken through the single-precision 0.01, which lies
// just below 0.01; the product is exact in double, so only the truncation rounds.
std::uint32_t ThresholdOf(std::uint8_t limit, double fullScale)
{
    return static_cast<std::uint32_t>(limit * static_cast<double>(0.01f) * fullScale);
}

// int32, so that a raw -32768 gives 32768 instead of overflowing.
std::uint32_t MagnitudeAt(const std::uint8_t* sample)
{
    return static_cast<std::uint32_t>(std::abs(static_cast<std::int32_t>(GetSample(sample))));
}

// The magnitudes of sampleCount samples (at most one window) added up, exactly
// in 32 bits: 4410 x 32768 is below 2^32. Where SSE2 is there (every x86-64
// processor) eight samples at a time, their magnitudes taken in 16 bits
// (-32768 gives 32768 read unsigned) and added in four 32-bit lanes; integer
// sums come out the same in any order.
std::uint32_t MagnitudeSum(const std::uint8_t* samples, std::uint32_t sampleCount)
{
    static_assert(std::uint64_t { SN_WINDOW_SAMPLES } * 32768 <= UINT32_MAX);
    std::uint32_t sum = 0;
    std::uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes = zero;
    for (; i + 8 <= sampleCount; i += 8) {
        const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * i));
        const __m128i sign = _mm_srai_epi16(group, 15);
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(group, sign), sign);
        lanes = _mm_add_epi32(lanes, _mm_unpacklo_epi16(magnitude, zero));
        lanes = _mm_add_epi32(lanes, _mm_unpackhi_epi16(magnitude, zero));
    }
    alignas(16) std::uint32_t laneSums[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(laneSums), lanes);
    sum = laneSums[0] + laneSums[1] + laneSums[2] + laneSums[3];
#endif
    for (; i < sampleCount; ++i)
        sum += MagnitudeAt(samples + 2 * i);
    return sum;
}

void MoveMeter(std::int32_t position)
{
    if (MeterTarget* meter = recorder.state.meterTarget)
        meter->SetMeterPosition(position);
}

}

std::uint32_t PeakThreshold(std::uint8_t limit)
{
    return ThresholdOf(limit, PEAK_FULL_SCALE);
}

std::uint32_t SignalToNoiseThreshold(std::uint8_t limit)
{
    return ThresholdOf(limit, SIGNAL_TO_NOISE_FULL_SCALE);
}

bool detectPeak(
    std::uint8_t limit, const std::uint8_t* block, std::uint32_t lengthBytes, ActivityRange& range)
{
    // Whole samples only: a trailing odd byte belongs to no sample.
    const std::uint32_t endOffset = lengthBytes & ~1u;
    // The loudest sample first, in one pass with nothing else in it: most
    // blocks are quiet, and for them this is all there is to do. The largest
    // and the smallest sample are kept in 16 bits, eight to a vector, and only
    // their magnitudes are taken in 32, where -32768 has one.
    std::int16_t highest = 0;
    std::int16_t lowest = 0;
    for (std::uint32_t offset = 0; offset < endOffset; offset += 2) {
        const std::int16_t sample = GetSample(block + offset);
        highest = std::max(highest, sample);
        lowest = std::min(lowest, sample);
    }
    const auto loudest
        = static_cast<std::uint32_t>(std::max<std::int32_t>(highest, -std::int32_t { lowest }));
    return detectPeakOfLoudest(limit, loudest, block, lengthBytes, range);
}

bool detectPeakOfLoudest(std::uint8_t limit, std::uint32_t loudest, const std::uint8_t* block,
    std::uint32_t lengthBytes, ActivityRange& range)
{
    const std::uint32_t threshold = PeakThreshold(limit);
    MoveMeter(static_cast<std::int32_t>(loudest));
    range.active = loudest > threshold;
    if (range.active) {
        std::uint32_t first = 0;
        while (MagnitudeAt(block + first) <= threshold)
            first += 2;
        std::uint32_t last = (lengthBytes & ~1u) - 2;
        while (MagnitudeAt(block + last) <= threshold)
            last -= 2;
        range.firstOffset = first;
        range.lastOffset = last;
    }
    return range.active;
}

bool detectSignalToNoise(
    std::uint8_t limit, const std::uint8_t* block, std::uint32_t lengthBytes, ActivityRange& range)
{
    const std::int64_t threshold = SignalToNoiseThreshold(limit);
    const std::uint64_t length = lengthBytes;
    // The windows that begin with a whole sample of the block.
    const std::int64_t windowCount
        = static_cast<std::int64_t>((length + SN_WINDOW_BYTES - 2) / SN_WINDOW_BYTES);
    bool active = false;
    std::int64_t meanTotal = 0;
    for (std::uint64_t windowStart = 0; windowStart + 1 < length; windowStart += SN_WINDOW_BYTES) {
        // A block that is not a whole number of windows ends in a shorter one:
        // it holds only the whole samples left, its mean is over those, and it
        // ends where its last whole sample ends, never past the block.
        const std::uint64_t sampleCount
            = std::min<std::uint64_t>(SN_WINDOW_SAMPLES, (length - windowStart) / 2);
        const auto windowSamples = static_cast<std::uint32_t>(sampleCount);
        const std::int64_t mean = MagnitudeSum(block + windowStart, windowSamples) / windowSamples;
        if (mean < threshold) {
            if (!active) {
                active = true;
                range.firstOffset = static_cast<std::uint32_t>(windowStart);
            }
            range.lastOffset = static_cast<std::uint32_t>(windowStart + 2 * sampleCount);
        }
        meanTotal += mean;
    }
    // The position may pass the meter's top when the residue is loud; it is
    // sent as it is. A block without a whole sample shows an empty meter.
    const std::int64_t position = windowCount == 0 ? 0 : meanTotal / windowCount * 4;
    MoveMeter(static_cast<std::int32_t>(position));
    range.active = active;
    return active;
}
