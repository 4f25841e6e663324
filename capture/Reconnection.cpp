#include "capture/Reconnection.h"

#include <cstdint>

#include "capture/CaptureControl.h"
#include "capture/CaptureDevice.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "platform/FailureReason.h"
#include "platform/WaveInput.h"

namespace {

bool reconnecting = false;
bool awaiting = false;
std::int32_t awaitedDeviceId = WAVE_MAPPER;
// Empty for the default input, or when the list gave no name for the number.
std::string awaitedName;
std::string awaitedLabel;

// The name an input keeps when the list is read again: the system's own where
// there is one, as two inputs may be shown under one description.
std::string LastingNameOf(WaveInput& input, std::uint32_t index)
{
    if (std::string systemName = input.GetDeviceSystemName(index); !systemName.empty())
        return systemName;
    std::string name;
    if (input.GetDeviceName(index, name) != WAVE_OK)
        name.clear();
    return name;
}

}

void SetReconnecting(bool on)
{
    reconnecting = on;
    ShowRepeatsOnce(on);
    if (!on)
        awaiting = false;
}

bool Reconnecting()
{
    return reconnecting;
}

void AwaitInput()
{
    if (!reconnecting)
        return;
    WaveInput& input = ActiveWaveInput();
    awaitedDeviceId = recorder.settings.deviceId;
    awaitedName.clear();
    awaitedLabel = "the default input";
    if (awaitedDeviceId != WAVE_MAPPER) {
        const auto index = static_cast<std::uint32_t>(awaitedDeviceId);
        awaitedName = LastingNameOf(input, index);
        std::string shown;
        if (input.GetDeviceName(index, shown) != WAVE_OK)
            shown.clear();
        awaitedLabel = shown.empty() ? "input " + std::to_string(awaitedDeviceId) : shown;
        if (!awaitedName.empty() && awaitedName != shown)
            awaitedLabel += " (" + awaitedName + ")";
    }
    awaiting = true;
}

bool AwaitingInput()
{
    return awaiting;
}

void StopAwaitingInput()
{
    awaiting = false;
}

const std::string& AwaitedInputLabel()
{
    return awaitedLabel;
}

bool RetryInput()
{
    if (!awaiting)
        return false;
    if (IsCaptureOpen()) {
        awaiting = false;
        return recorder.state.armed == 1;
    }
    std::int32_t deviceId = awaitedDeviceId;
    if (deviceId != WAVE_MAPPER && !awaitedName.empty()) {
        WaveInput& input = ActiveWaveInput();
        // Read afresh while closed: the input may be back under another number.
        const std::uint32_t count = input.GetDeviceCount();
        deviceId = -2;
        for (std::uint32_t index = 0; index < count && deviceId == -2; ++index) {
            if (LastingNameOf(input, index) == awaitedName)
                deviceId = static_cast<std::int32_t>(index);
        }
        if (deviceId == -2) {
            static_cast<void>(TakeFailureReason());
            return false;
        }
    }
    recorder.settings.deviceId = deviceId;
    if (!OpenCapture()) {
        // Why it failed this time is of no use to anyone: it is tried again.
        static_cast<void>(TakeFailureReason());
        return false;
    }
    awaiting = false;
    ForgetShownMessages();
    // The history holds the moments before the loss: no recording reaches back into them.
    recorder.state.gapInHistory = true;
    recorder.state.bytesSinceGap = 0;
    return true;
}
