#include "capture/CaptureDevice.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <new>

namespace {

// Everything the capture device owns. Header i always describes buffer i; both
// live from AllocateCaptureBuffers to FreeCaptureBuffers, one set for the run.
struct CaptureState {
    std::array<std::unique_ptr<WaveHeader>, CAPTURE_BUFFER_COUNT> headers;
    std::array<std::unique_ptr<std::uint8_t[]>, CAPTURE_BUFFER_COUNT> buffers;
    WaveInHandle device = NO_WAVE_IN;
    // Buffers with the device as counted here; only its being zero is tested.
    std::int32_t queuedCount = 0;
    CaptureFormat format;
};

CaptureState capture;

void ReleaseCaptureBuffers()
{
    for (int i = 0; i < CAPTURE_BUFFER_COUNT; ++i) {
        capture.headers[i].reset();
        capture.buffers[i].reset();
    }
}

}

bool CreateCaptureHeap()
{
    // The buffers may only go while no device can hold them.
    assert(!IsCaptureOpen());
    ReleaseCaptureBuffers();
    return true;
}

bool AllocateCaptureBuffers()
{
    for (int i = 0; i < CAPTURE_BUFFER_COUNT; ++i) {
        capture.headers[i].reset(new (std::nothrow) WaveHeader {});
        if (!capture.headers[i])
            return false;
        capture.buffers[i].reset(new (std::nothrow) std::uint8_t[BLOCK_BYTES]());
        if (!capture.buffers[i])
            return false;
    }
    return true;
}

void SetCaptureFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    capture.format = FillCaptureFormat(channels, rate, bits);
}

void ClearCaptureHandle()
{
    capture.device = NO_WAVE_IN;
    capture.queuedCount = 0;
}

const CaptureFormat& CaptureFormatInUse()
{
    return capture.format;
}

bool IsCaptureOpen()
{
    return capture.device != NO_WAVE_IN;
}

WaveInHandle CaptureHandle()
{
    return capture.device;
}

bool QueryCaptureFormat(std::int32_t deviceId)
{
    return ActiveWaveInput().QueryFormat(deviceId, capture.format) == WAVE_OK;
}

bool OpenCaptureDevice(std::int32_t deviceId, WaveNotificationTarget* target)
{
    if (IsCaptureOpen())
        return false;
    return ActiveWaveInput().Open(&capture.device, deviceId, capture.format, target) == WAVE_OK;
}

bool QueueCaptureBuffers()
{
    if (!IsCaptureOpen())
        return false;
    WaveInput& input = ActiveWaveInput();
    capture.queuedCount = 0;
    WaveResult answer = WAVE_OK;
    for (int i = 0; i < CAPTURE_BUFFER_COUNT; ++i) {
        WaveHeader* header = capture.headers[i].get();
        if (!header || !capture.buffers[i])
            return false;
        header->lpData = capture.buffers[i].get();
        header->dwBufferLength = BLOCK_BYTES;
        header->dwUser = 0;
        header->dwFlags = 0;
        header->dwLoops = 0;
        answer = input.PrepareHeader(capture.device, header);
        if (answer != WAVE_OK)
            break;
        answer = input.AddBuffer(capture.device, header);
        if (answer != WAVE_OK)
            break;
        ++capture.queuedCount;
    }
    // After a failure the count tells how many went over; ResetCapture takes them back.
    return answer == WAVE_OK;
}

void StartCapture()
{
    if (IsCaptureOpen())
        static_cast<void>(ActiveWaveInput().Start(capture.device));
}

bool TakeCompletedBlock(const WaveHeader* header, CapturedBlock& block)
{
    // Late notifications of buffers already taken back by a reset, or of a
    // header queued again since, end here without touching anything.
    if (capture.queuedCount == 0)
        return false;
    if (!(header->dwFlags & WHDR_DONE))
        return false;
    if (!(header->dwFlags & WHDR_PREPARED))
        return false;
    // A block is whole samples and never more than a buffer.
    std::uint32_t length = std::min(header->dwBytesRecorded, BLOCK_BYTES);
    length -= length % 2;
    block.bytes = header->lpData;
    block.length = length;
    block.afterGap = (header->dwFlags & WHDR_AFTER_GAP) != 0;
    return true;
}

bool RecycleCaptureBuffer(WaveInHandle, WaveHeader* header, std::uint32_t& code)
{
    // Every step runs whatever the one before answered; the hand-over's answer
    // is the one that reaches the caller.
    WaveInput& input = ActiveWaveInput();
    code = input.UnprepareHeader(capture.device, header);
    if (code == WAVE_OK)
        --capture.queuedCount;
    header->dwFlags = 0;
    code = input.PrepareHeader(capture.device, header);
    code = input.AddBuffer(capture.device, header);
    ++capture.queuedCount;
    return code == WAVE_OK;
}

void ResetCapture()
{
    if (!IsCaptureOpen())
        return;
    WaveInput& input = ActiveWaveInput();
    static_cast<void>(input.Reset(capture.device));
    for (const std::unique_ptr<WaveHeader>& header : capture.headers) {
        constexpr std::uint32_t returned = WHDR_PREPARED | WHDR_DONE;
        if (header && (header->dwFlags & returned) == returned)
            static_cast<void>(input.UnprepareHeader(capture.device, header.get()));
    }
    capture.queuedCount = 0;
}

bool CloseCaptureDevice()
{
    if (!IsCaptureOpen())
        return true;
    const WaveResult answer = ActiveWaveInput().Close(capture.device);
    // The handle is gone whatever the answer, so the next open starts afresh.
    capture.device = NO_WAVE_IN;
    return answer == WAVE_OK;
}

void FreeCaptureBuffers()
{
    ReleaseCaptureBuffers();
}

void DestroyCaptureHeap()
{
    ReleaseCaptureBuffers();
}
