// capture/CaptureDevice.h - one wave-input device and its four recycled buffers.
//
// While the device runs it fills the four BLOCK_BYTES buffers in turn and
// notifies recorder.state.trayWindow of each. The gate takes the block where it
// lies (TakeCompletedBlock), filters it into the history, and hands the buffer
// back (RecycleCaptureBuffer) before it detects and writes, so the device again
// holds four buffers (0.8 s) while the files are written. The buffers are
// obtained once at start-up and released at exit; opening and closing never
// allocates. Processing thread only.
#pragma once

#include <array>
#include <cstdint>

#include "core/CaptureFormat.h"
#include "core/RecorderState.h"
#include "platform/WaveInput.h"

inline constexpr int CAPTURE_BUFFER_COUNT = 4;

// A completed buffer's block, in the buffer itself: valid until the buffer is
// handed back.
struct CapturedBlock {
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0; // whole samples, never more than BLOCK_BYTES; 0 for an empty buffer
    bool afterGap = false; // the input lost audio just before it (WHDR_AFTER_GAP)
};

// Start-up, in this order; a false result of either of the first two ends it.
[[nodiscard]] bool CreateCaptureHeap();
[[nodiscard]] bool AllocateCaptureBuffers();
void SetCaptureFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);
void ClearCaptureHandle();
const CaptureFormat& CaptureFormatInUse();

bool IsCaptureOpen();
WaveInHandle CaptureHandle();

// Open, in this order, each true; after a false the caller runs ResetCapture
// and CloseCaptureDevice, which together undo whatever part succeeded.
[[nodiscard]] bool QueryCaptureFormat(std::int32_t deviceId);
[[nodiscard]] bool OpenCaptureDevice(std::int32_t deviceId, WaveNotificationTarget* target);
[[nodiscard]] bool QueueCaptureBuffers();
void StartCapture();

// Per notification, first: true when header is a buffer the device completed
// (buffers are queued, and the header is both done and prepared); block then
// describes its whole samples, and the buffer must be handed back. False:
// nothing to do, and nothing to hand back.
[[nodiscard]] bool TakeCompletedBlock(const WaveHeader* header, CapturedBlock& block);
// Then: hands the taken buffer back to the device. True when it went back;
// false with the failing hand-over's code otherwise.
[[nodiscard]] bool RecycleCaptureBuffer(WaveInHandle device, WaveHeader* header, std::uint32_t& code);

// Close: afterwards no handle is held and no buffer queued, whatever the device answered.
void ResetCapture();
[[nodiscard]] bool CloseCaptureDevice();

// Exit, after the device is closed.
void FreeCaptureBuffers();
void DestroyCaptureHeap();
