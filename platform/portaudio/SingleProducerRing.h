// platform/portaudio/SingleProducerRing.h - hands values from one thread to one other without a lock.
//
// A fixed ring: Push and Pop never allocate, wait or fail for any reason but a
// full or an empty ring. At any moment one thread may push and one thread may
// pop; which thread that is may change, provided the change is ordered by
// something else (a join, a mutex), as when a stream's callback thread has ended
// and the processing thread takes back what it left.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

template <typename Value, std::size_t CAPACITY> class SingleProducerRing {
    static_assert(CAPACITY > 0 && (CAPACITY & (CAPACITY - 1)) == 0, "the capacity is a power of two");

public:
    // False, and nothing stored, when the ring is full.
    [[nodiscard]] bool Push(const Value& value)
    {
        const std::size_t tail = tailIndex.load(std::memory_order_relaxed);
        if (tail - headIndex.load(std::memory_order_acquire) == CAPACITY)
            return false;
        slots[tail % CAPACITY] = value;
        tailIndex.store(tail + 1, std::memory_order_release);
        return true;
    }

    // The oldest value, or none when the ring is empty.
    [[nodiscard]] std::optional<Value> Pop()
    {
        const std::size_t head = headIndex.load(std::memory_order_relaxed);
        if (head == tailIndex.load(std::memory_order_acquire))
            return std::nullopt;
        Value value = slots[head % CAPACITY];
        headIndex.store(head + 1, std::memory_order_release);
        return value;
    }

private:
    std::array<Value, CAPACITY> slots {};
    // Both count up for ever; their difference is the number of values held.
    std::atomic<std::size_t> headIndex { 0 };
    std::atomic<std::size_t> tailIndex { 0 };
};
