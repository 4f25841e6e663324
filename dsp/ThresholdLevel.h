// dsp/ThresholdLevel.h - the Limit and the meter as levels in dBFS, for people.
//
// Both levels are read on the input meter's scale, 0..METER_TOP, which is full
// scale: "Peak" puts a block's loudest magnitude there and compares it with its
// threshold; "S/N" puts four times the mean of its windows there, so its
// threshold shows at four times its own value. The thresholds themselves come
// from the detectors, never from a second formula.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "core/RecorderState.h"
#include "core/SettingRanges.h"
#include "dsp/LevelDetector.h"
#include "platform/MeterTarget.h"

// Where the threshold of limit lies on the meter in the given mode.
[[nodiscard]] inline std::int64_t ThresholdMeterPosition(int limit, std::int32_t mode)
{
    const auto setting = static_cast<std::uint8_t>(limit);
    return mode == Peak ? PeakThreshold(setting) : std::int64_t { 4 } * SignalToNoiseThreshold(setting);
}

// 20 log10 of the position against full scale; minus infinity for 0.
[[nodiscard]] inline double MeterDbfs(std::int64_t position)
{
    return 20 * std::log10(static_cast<double>(position) / METER_TOP);
}

[[nodiscard]] inline double ThresholdDbfs(int limit, std::int32_t mode)
{
    return MeterDbfs(ThresholdMeterPosition(limit, mode));
}

// "−6.0 dBFS" (with the minus sign, not a hyphen), "−∞ dBFS" for silence: in
// tenths of a dB, the precision every level is shown and compared in. A level
// that rounds to zero tenths is "0.0 dBFS": the sign goes with the shown digits.
[[nodiscard]] inline std::string DbfsText(double dbfs)
{
    if (std::isinf(dbfs))
        return "\u2212\u221e dBFS";
    const long tenths = std::lround(dbfs * 10);
    char text[32];
    std::snprintf(text, sizeof text, "%s%ld.%ld dBFS", tenths < 0 ? "\u2212" : "", std::labs(tenths) / 10,
        std::labs(tenths) % 10);
    return text;
}

// "Limit 50 (−6.0 dBFS)".
[[nodiscard]] inline std::string LimitLevelText(int limit, std::int32_t mode)
{
    return "Limit " + std::to_string(limit) + " (" + DbfsText(ThresholdDbfs(limit, mode)) + ")";
}

// The smallest Limit whose threshold, shown to a tenth of a dB, reaches
// levelDbfs (so -6 gives 50, shown as −6.0 dBFS); none when even the largest
// stays below it.
[[nodiscard]] inline std::optional<int> SmallestLimitReaching(double levelDbfs, std::int32_t mode)
{
    for (int limit = LIMIT_RANGE.minimum; limit <= LIMIT_RANGE.maximum; ++limit) {
        const double dbfs = ThresholdDbfs(limit, mode);
        if (!std::isinf(dbfs) && static_cast<double>(std::lround(dbfs * 10)) >= levelDbfs * 10 - 1e-9)
            return limit;
    }
    return std::nullopt;
}
