/*
 * Keeps the pointer to the active audio backend, which starts at a built-in one without devices,
 * so callers get failure codes rather than a null pointer.
 */
#include "platform/WaveInput.h"

namespace {

class NoWaveInput final : public WaveInput {
public:
    std::uint32_t GetDeviceCount() override { return 0; }
    WaveResult GetDeviceName(std::uint32_t, std::string&) override { return WAVE_BAD_DEVICE; }
    WaveResult QueryFormat(std::int32_t, const CaptureFormat&) override { return WAVE_NO_DRIVER; }
    WaveResult Open(WaveInHandle*, std::int32_t, const CaptureFormat&, WaveNotificationTarget*) override
    {
        return WAVE_NO_DRIVER;
    }
    // Open never hands out a handle here, so whatever handle is passed to these calls is invalid.
    WaveResult PrepareHeader(WaveInHandle, WaveHeader*) override { return WAVE_INVALID_HANDLE; }
    WaveResult UnprepareHeader(WaveInHandle, WaveHeader*) override { return WAVE_INVALID_HANDLE; }
    WaveResult AddBuffer(WaveInHandle, WaveHeader*) override { return WAVE_INVALID_HANDLE; }
    WaveResult Start(WaveInHandle) override { return WAVE_INVALID_HANDLE; }
    WaveResult Reset(WaveInHandle) override { return WAVE_INVALID_HANDLE; }
    WaveResult Close(WaveInHandle) override { return WAVE_INVALID_HANDLE; }
};

NoWaveInput noWaveInput;
WaveInput* activeInput = &noWaveInput;

}

void UseWaveInput(WaveInput* input)
{
    // Only the pointer changes: nothing is closed on the previous backend, and the new one is not
    // owned.
    activeInput = input ? input : &noWaveInput;
}

WaveInput& ActiveWaveInput()
{
    return *activeInput;
}
