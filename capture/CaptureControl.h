// capture/CaptureControl.h - the sequences that bring the audio path up and down.
//
// Each keeps recorder.state.armed and .recording consistent with the device and
// the file, and shows the recorder's messages. Processing thread only.
#pragma once

#include "platform/WaveInput.h"

// Once at start-up: capture buffers and format, the history, the writer, the
// two filters. False when memory cannot be obtained; the caller shows
// "ERROR : Memory Allocate." and ends.
[[nodiscard]] bool InitializeCapture();

// Opens recorder.settings.deviceId, notifying recorder.state.trayWindow, queues
// the buffers and starts; armed = 1. False (shows nothing) when already open or
// when any step fails; then nothing stays open.
[[nodiscard]] bool OpenCapture();

// Closes an open recording as a complete file, resets and closes the device,
// clears armed, puts the meter to 0; then "ERROR : File Close." and "ERROR :
// Device Close." for what failed, in that order.
void CloseCapture();

// Closes the open recording file, which is then logged and told
// (CloseRecordingFile); "ERROR : File Close." and false when the close
// fails. True and silent with no file open. Leaves recording to the caller,
// which holds its messages (MessageHold) until it has cleared it.
bool CloseRecording();

// A recording's file failed, its message shown: the recording ends (what
// could be closed is closed). Reconnecting (Reconnection.h) the device stays
// open and the next activity starts a new recording; otherwise the device
// closes as CloseCapture does.
void RecordingFailed();

// At exit: closes the device if armed, then releases the capture buffers.
void ShutdownCapture();

// The device behind handle stopped for good while open: shows "ERROR : Rec
// Process." and closes as CloseCapture does, so an open recording ends as a
// complete file. Ignored for a handle that is no longer the open one.
// Reconnecting, the device is closed first and the message follows, while the
// recorder waits for the input (AwaitInput).
void CaptureDeviceLost(WaveInHandle device);
// The Setup dialog's Device button once the base folder has been entered:
// OpenCapture while closed ("ERROR : Device Open." and false when it fails),
// else CloseCapture. True when the dialog's controls should be refreshed.
// Either way the user decided: the recorder no longer waits for a lost input.
[[nodiscard]] bool ToggleCapture();
