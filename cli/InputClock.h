// cli/InputClock.h - the local time at which a block of an existing input would have been heard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileTimes.h"
#include "platform/LocalClock.h"

// Now() is start + (input samples up to and including the block being
// processed) / 44100 s, truncated to whole seconds, in local time (daylight
// saving included). The owner moves it on before each block.
class InputClock final : public LocalClock {
public:
    // start: the first sample's time.
    explicit InputClock(InputInstant start);
    void SetSamplesThrough(std::uint64_t sampleCount) { samplesThrough = sampleCount; }
    LocalTime Now() override;

private:
    InputInstant start;
    std::uint64_t samplesThrough = 0;
};

// "YYYY-MM-DD HH:MM:SS" as a local time, in seconds since the epoch; none for
// any other form, for a date that does not exist, and for one the system
// cannot convert.
std::optional<std::int64_t> ParseLocalTime(const std::string& text);
