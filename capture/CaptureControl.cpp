#include "capture/CaptureControl.h"

#include "capture/CaptureDevice.h"
#include "capture/Reconnection.h"
#include "core/GateController.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "files/RecordingFiles.h"
#include "files/WaveWriter.h"
#include "platform/FailureReason.h"
#include "platform/MessageSink.h"
#include "platform/MeterTarget.h"

namespace {

void SetUpFilter(BiquadFilter& filter, FilterType type, double q, double frequencyHz)
{
    filter.enabled = true;
    filter.type = type;
    filter.setQ(q);
    filter.setFrequency(frequencyHz);
    filter.reset();
}

}

bool InitializeCapture()
{
    const RecorderSettings& settings = recorder.settings;
    // What was obtained before a failure stays: the program ends on it.
    if (!CreateCaptureHeap())
        return false;
    if (!AllocateCaptureBuffers())
        return false;
    SetCaptureFormat(settings.captureChannels, settings.captureRate, settings.captureBits);
    ClearCaptureHandle();
    if (!history.allocate(
            HISTORY_SECONDS, settings.captureChannels, settings.captureRate, settings.captureBits))
        return false;
    ResetWriter();
    decimationPhase = 0;
    SetUpFilter(bandPassFilter, FilterType::BandPass, 2.0, 1000.0);
    SetUpFilter(highPassFilter, FilterType::HighPass, 10.0, 15000.0);
    return true;
}

bool OpenCapture()
{
    if (IsCaptureOpen())
        return false;
    if (!QueryCaptureFormat(recorder.settings.deviceId)
        || !OpenCaptureDevice(recorder.settings.deviceId, recorder.state.trayWindow)
        || !QueueCaptureBuffers()) {
        // Takes back whatever was queued and gives up the handle, whichever step failed.
        ResetCapture();
        static_cast<void>(CloseCaptureDevice());
        return false;
    }
    StartCapture();
    recorder.state.armed = 1;
    return true;
}

void CloseCapture()
{
    // Its messages open once the file and the device are closed and the state
    // says so: blocks that a box's loop delivers find nothing half-closed.
    const MessageHold messagesAfterTheClose;
    RecorderState& state = recorder.state;
    if (state.recording == 1) {
        static_cast<void>(CloseRecording());
        state.recording = 0;
    }
    ResetCapture();
    if (!CloseCaptureDevice())
        ShowMessage(Message::DeviceClose);
    state.armed = 0;
    if (state.meterTarget)
        state.meterTarget->SetMeterPosition(0);
}

bool CloseRecording()
{
    if (const std::uint32_t error = CloseRecordingFile(); error != WAVE_FILE_OK) {
        NoteSystemFailure("close", LatestRecordingPath(), static_cast<int>(error));
        ShowMessage(Message::FileClose);
        return false;
    }
    return true;
}

void RecordingFailed()
{
    // True and silent when the failure left no file open.
    static_cast<void>(CloseRecording());
    recorder.state.recording = 0;
    if (!Reconnecting())
        CloseCapture();
}

void ShutdownCapture()
{
    if (recorder.state.armed == 1)
        CloseCapture();
    FreeCaptureBuffers();
    DestroyCaptureHeap();
}

void CaptureDeviceLost(WaveInHandle device)
{
    if (device == NO_WAVE_IN || device != CaptureHandle() || recorder.state.armed != 1)
        return;
    if (Reconnecting()) {
        // Nothing waits for the box: the recording is closed, the input awaited.
        const MessageHold messagesAfterTheClose;
        AwaitInput();
        ShowMessage(Message::RecProcess);
        CloseCapture();
        return;
    }
    // Blocks the device completed before it was lost are still its audio: the
    // message's loop may process them, as the file is closed only below.
    ShowMessage(Message::RecProcess);
    // The message box runs a nested loop: the device may have been closed, or
    // another one opened, before it was acknowledged.
    if (device == CaptureHandle())
        CloseCapture();
}

bool ToggleCapture()
{
    // The user decided, and is told whatever fails now.
    StopAwaitingInput();
    ForgetShownMessages();
    if (recorder.state.armed == 0) {
        if (!OpenCapture()) {
            ShowMessage(Message::DeviceOpen);
            return false;
        }
    } else {
        CloseCapture();
    }
    return true;
}
