/*
 * Turns a pull-style sample source into a wave input by filling caller-owned buffers synchronously
 * inside AddBuffer and Start. Both go through Deliver, which reads until the buffer is full or the
 * source ends, then updates the running sample count, the per-header record and the header before
 * it notifies the target. Buffers that cannot be filled yet wait in a ring described by queueFront
 * and queuedCount. Open must come first, since the buffer and transport calls check the handle,
 * and a header must be prepared before it is added.
 */
#include "platform/filefed/FileFedWaveInput.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>

#include "core/LittleEndian.h"

namespace {

constexpr const char* FILE_DEVICE_NAME = "File Input";

bool IsFileDevice(std::int32_t deviceId)
{
    return deviceId == 0 || deviceId == WAVE_MAPPER;
}

}

FileFedWaveInput::FileFedWaveInput(SampleSource& source)
    : source(source)
{
}

std::uint32_t FileFedWaveInput::GetDeviceCount()
{
    return 1;
}

WaveResult FileFedWaveInput::GetDeviceName(std::uint32_t deviceIndex, std::string& name)
{
    if (deviceIndex != 0)
        return WAVE_BAD_DEVICE;
    name = FILE_DEVICE_NAME;
    return WAVE_OK;
}

WaveResult FileFedWaveInput::QueryFormat(std::int32_t deviceId, const CaptureFormat& format)
{
    if (!IsFileDevice(deviceId))
        return WAVE_BAD_DEVICE;
    // The whole format is compared, so a difference in any compared field is refused, not just one
    // in rate, channels or width.
    return format == FillCaptureFormat(1, 44100, 16) ? WAVE_OK : WAVE_BAD_FORMAT;
}

WaveResult FileFedWaveInput::Open(WaveInHandle* device, std::int32_t deviceId, const CaptureFormat& format,
    WaveNotificationTarget* notificationTarget)
{
    if (open)
        return WAVE_DEVICE_IN_USE;
    if (const WaveResult answer = QueryFormat(deviceId, format); answer != WAVE_OK)
        return answer;
    // finished, samplesDelivered and deliveries are left alone here, which is what lets a later
    // open continue the stream and its sample clock. The ring needs no clearing, because Close
    // empties it.
    open = true;
    started = false;
    target = notificationTarget;
    *device = FILE_DEVICE_HANDLE;
    return WAVE_OK;
}

WaveResult FileFedWaveInput::PrepareHeader(WaveInHandle device, WaveHeader* header)
{
    if (!IsOpenHandle(device))
        return WAVE_INVALID_HANDLE;
    header->dwFlags |= WHDR_PREPARED;
    return WAVE_OK;
}

WaveResult FileFedWaveInput::UnprepareHeader(WaveInHandle device, WaveHeader* header)
{
    if (!IsOpenHandle(device))
        return WAVE_INVALID_HANDLE;
    if (IsQueued(header))
        return WAVE_STILL_QUEUED;
    header->dwFlags &= ~WHDR_PREPARED;
    return WAVE_OK;
}

WaveResult FileFedWaveInput::AddBuffer(WaveInHandle device, WaveHeader* header)
{
    if (!IsOpenHandle(device))
        return WAVE_INVALID_HANDLE;
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVE_UNPREPARED;
    if (IsQueued(header))
        return WAVE_STILL_QUEUED;
    // Cleared before Deliver, which sets it again on success; a buffer that ends up queued must
    // not still look done from its previous round.
    header->dwFlags &= ~WHDR_DONE;
    // Only an empty queue may be bypassed, so buffers still come back in the
    // order they were handed over.
    if (started && queuedCount == 0 && Deliver(header))
        return WAVE_OK;
    if (queuedCount == MAXIMUM_QUEUED)
        return WAVE_NO_MEMORY;
    // The next free slot wraps round the ring: with queueFront 14 and 3 queued, (14 + 3) % 16 puts
    // the header in slot 1.
    queue[(queueFront + queuedCount) % MAXIMUM_QUEUED] = header;
    ++queuedCount;
    return WAVE_OK;
}

WaveResult FileFedWaveInput::Start(WaveInHandle device)
{
    if (!IsOpenHandle(device))
        return WAVE_INVALID_HANDLE;
    started = true;
    while (queuedCount > 0) {
        WaveHeader* oldest = queue[queueFront];
        queueFront = (queueFront + 1) % MAXIMUM_QUEUED;
        // The buffer leaves the ring before Deliver notifies, so a target that handed it straight
        // back would not be told it is still queued.
        --queuedCount;
        if (!Deliver(oldest)) {
            // The stream is over: the buffer goes back to the front, where a
            // reset will find it.
            queueFront = (queueFront + MAXIMUM_QUEUED - 1) % MAXIMUM_QUEUED;
            // A failed Deliver has notified nobody, so the slot just vacated is still free and
            // order is kept. Stepping back from front 0 gives (0 + 16 - 1) % 16 = 15.
            ++queuedCount;
            break;
        }
    }
    return WAVE_OK;
}

WaveResult FileFedWaveInput::Reset(WaveInHandle device)
{
    if (!IsOpenHandle(device))
        return WAVE_INVALID_HANDLE;
    started = false;
    while (queuedCount > 0) {
        WaveHeader* oldest = queue[queueFront];
        queueFront = (queueFront + 1) % MAXIMUM_QUEUED;
        --queuedCount;
        oldest->dwBytesRecorded = 0;
        oldest->dwFlags |= WHDR_DONE;
        if (target)
            target->PostBufferDone(device, oldest);
    }
    return WAVE_OK;
}

WaveResult FileFedWaveInput::Close(WaveInHandle device)
{
    if (!IsOpenHandle(device))
        return WAVE_INVALID_HANDLE;
    // Taken before queuedCount is zeroed below, as the answer depends on it.
    const bool buffersLeft = queuedCount > 0;
    open = false;
    started = false;
    target = nullptr;
    queueFront = 0;
    queuedCount = 0;
    return buffersLeft ? WAVE_STILL_QUEUED : WAVE_OK;
}

std::uint64_t FileFedWaveInput::SamplesThrough(const WaveHeader* header) const
{
    const auto found = std::find_if(deliveries.begin(), deliveries.end(),
        [header](const Delivery& delivery) { return delivery.header == header; });
    return found == deliveries.end() ? 0 : found->samplesThrough;
}

bool FileFedWaveInput::IsOpenHandle(WaveInHandle device) const
{
    return open && device == FILE_DEVICE_HANDLE;
}

bool FileFedWaveInput::IsQueued(const WaveHeader* header) const
{
    // Only the queuedCount slots from queueFront on are live; the others may still hold pointers
    // to buffers already returned.
    for (std::size_t i = 0; i < queuedCount; ++i) {
        if (queue[(queueFront + i) % MAXIMUM_QUEUED] == header)
            return true;
    }
    return false;
}

bool FileFedWaveInput::Deliver(WaveHeader* header)
{
    if (finished)
        return false;
    // The source writes straight into the buffer, with no copy between: its
    // storage is an array of bytes, which may hold the samples it reads, and
    // every wave input's buffers are aligned at least for them.
    assert(reinterpret_cast<std::uintptr_t>(header->lpData) % alignof(std::int16_t) == 0);
    auto* const samples = reinterpret_cast<std::int16_t*>(header->lpData);
    // Two bytes per sample, rounded down: a buffer of 4097 bytes takes 2048 samples and its last
    // byte stays unused.
    const std::size_t capacitySamples = header->dwBufferLength / 2;
    std::size_t sampleCount = 0;
    while (sampleCount < capacitySamples) {
        const std::size_t read = source.Read(samples + sampleCount, capacitySamples - sampleCount);
        if (read == 0) {
            // Samples already gathered in this call are still delivered as a short block; it is
            // the next Deliver that returns false.
            finished = true;
            break;
        }
        sampleCount += read;
    }
    if (sampleCount == 0)
        return false;

    // The buffer holds little-endian samples: on such a host that is the
    // samples' own layout already.
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t i = 0; i < sampleCount; ++i)
            PutSample(header->lpData + 2 * i, samples[i]);
    }
    // Advanced before NoteDelivery and the notification, so a target asking SamplesThrough at once
    // gets a count that includes this block. Blocks of 1000, 1000 and 500 samples are noted as
    // 1000, 2000 and 2500.
    samplesDelivered += sampleCount;
    header->dwBytesRecorded = static_cast<std::uint32_t>(2 * sampleCount);
    header->dwFlags |= WHDR_DONE;
    NoteDelivery(header);
    if (target)
        target->PostBufferDone(FILE_DEVICE_HANDLE, header);
    return true;
}

void FileFedWaveInput::NoteDelivery(const WaveHeader* header)
{
    // A reused header has its entry overwritten, so the list grows with the number of distinct
    // headers and not with the number of blocks.
    for (Delivery& delivery : deliveries) {
        if (delivery.header == header) {
            delivery.samplesThrough = samplesDelivered;
            return;
        }
    }
    deliveries.push_back({ header, samplesDelivered });
}
