// capture/CaptureDevice.h - one wave-input device and its four recycled buffers.
//
// While the device runs it fills the four BLOCK_BYTES buffers in turn and
// notifies recorder.state.trayWindow of each; the gate's first step,
// RecycleCaptureBuffer, copies the block into LastBlock and hands the buffer
// straight back, so the device again holds four buffers (0.8 s) while the
// block is processed. The buffers are obtained once at start-up and released
// at exit; opening and closing never allocates. Processing thread only.
#pragma once

#include <array>
#include <cstdint>

#include "core/CaptureFormat.h"
#include "core/RecorderState.h"
#include "platform/WaveInput.h"

inline constexpr int CAPTURE_BUFFER_COUNT = 4;

struct CapturedBlock {
    std::array<std::uint8_t, BLOCK_BYTES> bytes {};
    std::uint32_t length = 0; // valid bytes
    bool afterGap = false; // the input lost audio just before it (WHDR_AFTER_GAP)
};

// The copy of the most recently completed buffer; written only by
// CopyCompletedBlock, read by the gate after RecycleCaptureBuffer reported a block.
extern CapturedBlock LastBlock;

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

// Per notification. True with code 0: LastBlock holds the block and its buffer
// is back with the device. False with code 0: nothing to do (no buffers
// queued, a header not both done and prepared, or no bytes recorded). A
// non-zero code: handing the buffer back failed.
[[nodiscard]] bool RecycleCaptureBuffer(WaveInHandle device, WaveHeader* header, std::uint32_t& code);
bool CopyCompletedBlock(const WaveHeader* header);

// Close: afterwards no handle is held and no buffer queued, whatever the device answered.
void ResetCapture();
[[nodiscard]] bool CloseCaptureDevice();

// Exit, after the device is closed.
void FreeCaptureBuffers();
void DestroyCaptureHeap();
