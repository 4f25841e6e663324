// cli/InputClock.h - the local time at which a block of an existing input would have been heard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/LocalClock.h"

inline constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

// Now() is start + (input samples up to and including the block being
// processed) / 44100 s, truncated to whole seconds, in local time (daylight
// saving included). The owner moves it on before each block.
class InputClock final : public LocalClock {
public:
    // startNanoseconds: the first sample's time, in nanoseconds since the epoch.
    explicit InputClock(std::int64_t startNanoseconds);
    void SetSamplesThrough(std::uint64_t sampleCount) { samplesThrough = sampleCount; }
    LocalTime Now() override;

private:
    std::int64_t startNanoseconds;
    std::uint64_t samplesThrough = 0;
};

// "YYYY-MM-DD HH:MM:SS" as a local time, in nanoseconds since the epoch; none
// for any other form or for a date that does not exist.
std::optional<std::int64_t> ParseLocalTime(const std::string& text);
