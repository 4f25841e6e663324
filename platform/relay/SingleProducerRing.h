// platform/relay/SingleProducerRing.h - hands values from one thread to one other without a lock.
//
// A ring of a capacity fixed when it is made: Push and Pop never allocate, wait
// or fail for any reason but a full or an empty ring. At any moment one thread
// may push and one thread may pop; which thread that is may change, provided
// the change is ordered by something else (a join, a mutex), as when a stream's
// callback thread has ended and the processing thread takes back what it left.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <memory>
#include <optional>

template <typename Value> class SingleProducerRing {
public:
    // Room for at least minimumCapacity values (a power of two).
    explicit SingleProducerRing(std::size_t minimumCapacity)
        : capacity(std::bit_ceil(std::max<std::size_t>(minimumCapacity, 1)))
        , slots(std::make_unique<Value[]>(capacity))
    {
    }

    [[nodiscard]] std::size_t Capacity() const { return capacity; }

    // False, and nothing stored, when the ring is full.
    [[nodiscard]] bool Push(const Value& value) { return Push(&value, 1) == 1; }

    // Stores as many of the count values as there is room for, in order: how many.
    [[nodiscard]] std::size_t Push(const Value* values, std::size_t count)
    {
        const std::size_t tail = tailIndex.load(std::memory_order_relaxed);
        count = std::min(count, capacity - (tail - headIndex.load(std::memory_order_acquire)));
        for (std::size_t i = 0; i < count; ++i)
            slots[(tail + i) % capacity] = values[i];
        tailIndex.store(tail + count, std::memory_order_release);
        return count;
    }

    // The oldest value, or none when the ring is empty.
    [[nodiscard]] std::optional<Value> Pop()
    {
        Value value;
        if (Pop(&value, 1) == 0)
            return std::nullopt;
        return value;
    }

    // Takes up to count of the oldest values, in order: how many.
    [[nodiscard]] std::size_t Pop(Value* values, std::size_t count)
    {
        const std::size_t head = headIndex.load(std::memory_order_relaxed);
        count = std::min(count, tailIndex.load(std::memory_order_acquire) - head);
        for (std::size_t i = 0; i < count; ++i)
            values[i] = slots[(head + i) % capacity];
        headIndex.store(head + count, std::memory_order_release);
        return count;
    }

    // For the pushing thread: how many values fit now.
    [[nodiscard]] std::size_t Room() const
    {
        return capacity
            - (tailIndex.load(std::memory_order_relaxed) - headIndex.load(std::memory_order_acquire));
    }

private:
    std::size_t capacity;
    std::unique_ptr<Value[]> slots;
    // Both count up for ever; their difference is the number of values held.
    std::atomic<std::size_t> headIndex { 0 };
    std::atomic<std::size_t> tailIndex { 0 };
};
