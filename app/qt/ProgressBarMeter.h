// app/qt/ProgressBarMeter.h - a QProgressBar as the recorder's input meter.
#pragma once

#include <functional>

#include "platform/MeterTarget.h"

class QProgressBar;

class ProgressBarMeter final : public MeterTarget {
public:
    // Sets the bar's range to 0..METER_TOP; the bar must outlive the meter.
    // shown, if given, runs after every position the bar has taken.
    explicit ProgressBarMeter(QProgressBar& bar, std::function<void()> shown = {});
    // A position past either end shows as that end: a QProgressBar would
    // otherwise ignore it and keep the previous level.
    void SetMeterPosition(std::int32_t position) override;

private:
    QProgressBar& bar;
    std::function<void()> shown;
};
