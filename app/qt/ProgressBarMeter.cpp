/*
 * Shows input levels on a progress bar, then runs the optional callback.
 */
#include "app/qt/ProgressBarMeter.h"

#include <QProgressBar>
#include <algorithm>

ProgressBarMeter::ProgressBarMeter(QProgressBar& bar, std::function<void()> shown)
    : bar(bar)
    , shown(std::move(shown))
{
    bar.setRange(0, METER_TOP);
}

void ProgressBarMeter::SetMeterPosition(std::int32_t position)
{
    bar.setValue(std::clamp(position, bar.minimum(), bar.maximum()));
    // An empty std::function would throw if called.
    if (shown)
        shown();
}
