#include "core/HistoryBuffer.h"

#include <cstring>
#include <new>

bool HistoryBuffer::allocate(
    std::uint16_t seconds, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    // The product is taken in unsigned 32-bit arithmetic on purpose, as the
    // recorder has always sized its history.
    const std::uint32_t bytesPerSample = bits / 8u;
    const std::uint32_t capacityBytes = bytesPerSample * seconds * channels * rate;

    std::unique_ptr<std::uint8_t[]> newData(new (std::nothrow) std::uint8_t[capacityBytes]);
    if (!newData) {
        data.reset();
        capacity = 0;
        return false;
    }
    std::memset(newData.get(), 0, capacityBytes);
    data = std::move(newData);
    capacity = capacityBytes;
    return true;
}

void HistoryBuffer::push(const std::uint8_t* bytes, std::uint32_t length)
{
    if (capacity == 0)
        return;
    if (length >= capacity) {
        std::memcpy(data.get(), bytes + (length - capacity), capacity);
        return;
    }
    if (length == 0)
        return;
    // The slide overlaps itself, so it must be a move, not a copy.
    std::memmove(data.get(), data.get() + length, capacity - length);
    std::memcpy(data.get() + (capacity - length), bytes, length);
}
