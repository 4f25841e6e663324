// core/HistoryBuffer.h - the last seconds of processed audio, for pre-recording.
//
// The history is a window of capacity bytes, always in time order, oldest
// first, so any stretch of the recent past is one contiguous span: the gate
// writes a pre-record in one call, and the standard-quality writer's phase
// depends on how the writes are cut. After every push the newest bytes end
// exactly at the window's end; positions never pushed since allocate hold
// zero. Processing thread only.
//
// The window slides over a store of twice its size: a push appends after the
// window and moves its start on, and only when the store's end is reached are
// the window's newest bytes moved back to the store's start, about one move
// every capacity / length pushes instead of one per push.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class HistoryBuffer {
public:
    virtual ~HistoryBuffer() = default;

    // capacity = (bits / 8) x seconds x channels x rate bytes, zero-filled.
    // False when the memory cannot be obtained; the buffer is then empty.
    [[nodiscard]] bool allocate(
        std::uint16_t seconds, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);

    // Appends length bytes at the window's end, discarding as many of the
    // oldest; a push of capacity bytes or more keeps the input's last capacity
    // bytes. Does nothing before allocate.
    void push(const std::uint8_t* bytes, std::uint32_t length);

    // The capacity bytes of the window, oldest first; null before allocate.
    // Read directly by the gate: the newest block of B bytes lies at
    // window() + capacity - B. Valid until the next push or allocate.
    [[nodiscard]] const std::uint8_t* window() const { return store.get() + windowStart; }

    std::uint32_t capacity = 0;

private:
    std::unique_ptr<std::uint8_t[]> store; // 2 x capacity bytes
    std::size_t windowStart = 0; // 0..capacity
};
