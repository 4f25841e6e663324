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
    const std::size_t storeBytes = 2 * std::size_t { capacityBytes };

    std::unique_ptr<std::uint8_t[]> newStore(new (std::nothrow) std::uint8_t[storeBytes]);
    if (!newStore) {
        store.reset();
        capacity = 0;
        windowStart = 0;
        return false;
    }
    // Only the window is ever read before it is written.
    std::memset(newStore.get(), 0, capacityBytes);
    store = std::move(newStore);
    capacity = capacityBytes;
    windowStart = 0;
    return true;
}

void HistoryBuffer::push(const std::uint8_t* bytes, std::uint32_t length)
{
    if (capacity == 0)
        return;
    if (length >= capacity) {
        std::memcpy(store.get(), bytes + (length - capacity), capacity);
        windowStart = 0;
        return;
    }
    if (length == 0)
        return;
    if (windowStart + capacity + length > 2 * std::size_t { capacity }) {
        // No room after the window: the bytes that stay move back to the
        // store's start, where the window then begins.
        std::memmove(store.get(), store.get() + windowStart + length, capacity - length);
        windowStart = 0;
        std::memcpy(store.get() + (capacity - length), bytes, length);
        return;
    }
    std::memcpy(store.get() + windowStart + capacity, bytes, length);
    windowStart += length;
}
