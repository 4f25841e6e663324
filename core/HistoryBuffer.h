// core/HistoryBuffer.h - the last seconds of processed audio, for pre-recording.
//
// The history is a window of capacity bytes in time order, oldest first; after
// every push the newest bytes end at the window's end, and positions never
// pushed since allocate hold zero. Processing thread only.
//
// The window lies in a ring of capacity + BLOCK_BYTES bytes: a push writes its
// bytes after the window's end, where the oldest ones lay, and nothing held
// ever moves. The gate processes each block straight into the room after the
// window (nextBlock, then commit, which a dropped block never reaches) and
// reads a stretch of the past as one contiguous span, copied out only when it
// wraps round the ring's end: the gate writes a pre-record in one call, and
// the standard-quality writer's phase depends on how the writes are cut.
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

    // Where the next block goes: BLOCK_BYTES contiguous bytes outside the
    // window, which they join only by commit. Null before allocate.
    [[nodiscard]] std::uint8_t* nextBlock() const { return store ? store.get() + end : nullptr; }
    // Appends the first length bytes (at most BLOCK_BYTES) written at
    // nextBlock(), as push would. They stay readable where they were written,
    // contiguous, until the next push or commit.
    void commit(std::uint32_t length);

    // The length bytes of the window that end bytesBeforeEnd before its end,
    // oldest first, as one contiguous span: in place, or copied out when they
    // wrap round the ring's end. bytesBeforeEnd + length is at most capacity.
    // Valid until the next push, commit, span or allocate; null before allocate.
    [[nodiscard]] const std::uint8_t* span(std::uint32_t bytesBeforeEnd, std::uint32_t length);

    std::uint32_t capacity = 0;

private:
    // The ring's capacity + BLOCK_BYTES bytes, BLOCK_BYTES after them for a
    // block written at nextBlock() that runs past the ring's end, then
    // capacity bytes for a span copied out.
    std::unique_ptr<std::uint8_t[]> store;
    std::size_t ringBytes = 0;
    std::size_t end = 0; // where the window ends and the next byte goes: 0..ringBytes-1
};
