// dsp/LevelDetector.h - decides whether a block holds something worth recording.
//
// "Peak": a block is active when a sample's magnitude exceeds the threshold.
// "S/N": the block is cut into 0.1 s windows, and a window is active when the
// mean magnitude of the high-passed residue in it lies below the threshold.
// Each call also moves the Setup dialog's meter through recorder.state.meterTarget,
// when that is set. No state between calls, no allocation. Processing thread only.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t SN_WINDOW_SAMPLES = 4410;
inline constexpr std::uint32_t SN_WINDOW_BYTES = SN_WINDOW_SAMPLES * 2;

struct ActivityRange {
    bool active = false;
    // Even byte offsets into the block, written only when active. Peak: the
    // first and the last loud sample. S/N: the start of the first quiet window
    // and the end (exclusive) of the last one, so lastOffset can equal the
    // block's length.
    std::uint32_t firstOffset = 0;
    std::uint32_t lastOffset = 0;
};

// Limit x (0.01 in single precision) x full scale, truncated: 32768 for Peak,
// 8192 for S/N. Multiples of 25 come out one below the percentage.
[[nodiscard]] std::uint32_t PeakThreshold(std::uint8_t limit);
[[nodiscard]] std::uint32_t SignalToNoiseThreshold(std::uint8_t limit);

// Both read only whole samples of the block's lengthBytes bytes (a trailing odd
// byte is never read), set range.active, and write the offsets only when
// active; the result is range.active.
//
// Peak: a sample counts when its magnitude is strictly above the threshold; the
// meter gets the largest magnitude of the block.
bool detectPeak(
    std::uint8_t limit, const std::uint8_t* block, std::uint32_t lengthBytes, ActivityRange& range);
// The same, with the block's largest magnitude known exactly (as the filter
// finds it while it writes the block): only an active block is read again.
bool detectPeakOfLoudest(std::uint8_t limit, std::uint32_t loudest, const std::uint8_t* block,
    std::uint32_t lengthBytes, ActivityRange& range);
// S/N: windows of SN_WINDOW_SAMPLES start every SN_WINDOW_BYTES; a window counts
// when its mean magnitude (truncated) is strictly below the threshold. A block
// that is not a whole number of windows ends in a shorter window of the whole
// samples left, averaged over those and ending after its last one, so
// lastOffset never passes lengthBytes. The meter gets 4 x the average of the
// window means (it may pass METER_TOP), or 0 for a block without a whole sample.
bool detectSignalToNoise(
    std::uint8_t limit, const std::uint8_t* block, std::uint32_t lengthBytes, ActivityRange& range);
