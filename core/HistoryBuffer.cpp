#include "core/HistoryBuffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "core/RecorderState.h"

bool HistoryBuffer::allocate(
    std::uint16_t seconds, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    // The product is taken in unsigned 32-bit arithmetic on purpose, as the
    // recorder has always sized its history.
    const std::uint32_t bytesPerSample = bits / 8u;
    const std::uint32_t capacityBytes = bytesPerSample * seconds * channels * rate;
    const std::size_t newRingBytes = std::size_t { capacityBytes } + BLOCK_BYTES;

    std::unique_ptr<std::uint8_t[]> newStore(
        new (std::nothrow) std::uint8_t[newRingBytes + BLOCK_BYTES + capacityBytes]);
    if (!newStore) {
        store.reset();
        capacity = 0;
        ringBytes = 0;
        end = 0;
        return false;
    }
    // Only the ring is ever read before it is written.
    std::memset(newStore.get(), 0, newRingBytes);
    store = std::move(newStore);
    capacity = capacityBytes;
    ringBytes = newRingBytes;
    end = 0;
    return true;
}

void HistoryBuffer::push(const std::uint8_t* bytes, std::uint32_t length)
{
    // Nothing to take: an empty push may come with no bytes at all.
    if (capacity == 0 || length == 0)
        return;
    if (length >= capacity) {
        std::memcpy(store.get(), bytes + (length - capacity), capacity);
        end = capacity;
        return;
    }
    const std::size_t untilRingEnd = std::min<std::size_t>(length, ringBytes - end);
    std::memcpy(store.get() + end, bytes, untilRingEnd);
    std::memcpy(store.get(), bytes + untilRingEnd, length - untilRingEnd);
    end = (end + length) % ringBytes;
}

void HistoryBuffer::commit(std::uint32_t length)
{
    assert(length <= BLOCK_BYTES);
    if (capacity == 0)
        return;
    // The part past the ring's end belongs at its start, which lies outside
    // the window and ends before the block's own first byte: the block stays
    // whole where it was written.
    const std::size_t newEnd = end + length;
    if (newEnd > ringBytes)
        std::memcpy(store.get(), store.get() + ringBytes, newEnd - ringBytes);
    end = newEnd % ringBytes;
}

const std::uint8_t* HistoryBuffer::span(std::uint32_t bytesBeforeEnd, std::uint32_t length)
{
    assert(std::size_t { bytesBeforeEnd } + length <= capacity);
    if (capacity == 0)
        return nullptr;
    const std::size_t start = (end + ringBytes - bytesBeforeEnd - length) % ringBytes;
    if (start + length <= ringBytes)
        return store.get() + start;
    std::uint8_t* const copy = store.get() + ringBytes + BLOCK_BYTES;
    const std::size_t untilRingEnd = ringBytes - start;
    std::memcpy(copy, store.get() + start, untilRingEnd);
    std::memcpy(copy + untilRingEnd, store.get(), length - untilRingEnd);
    return copy;
}
