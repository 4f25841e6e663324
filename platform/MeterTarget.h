// platform/MeterTarget.h - the Setup dialog's input meter, as the detectors see it.
#pragma once

#include <cstdint>

inline constexpr std::int32_t METER_TOP = 32768;

class MeterTarget {
public:
    virtual ~MeterTarget() = default;
    // One set-position call per block, on the processing thread. The meter's
    // range is 0..METER_TOP; a larger position shows as full.
    virtual void SetMeterPosition(std::int32_t position) = 0;
};
