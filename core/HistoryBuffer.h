// core/HistoryBuffer.h - the last seconds of processed audio, for pre-recording.
//
// A flat array whose contents slide towards its start as bytes arrive, not a
// ring: the bytes are always in time order, oldest first, so any stretch of the
// recent past is one contiguous span. After every push the newest bytes end
// exactly at the end of the buffer; positions never pushed since allocate hold
// zero. Processing thread only.
#pragma once

#include <cstdint>
#include <memory>

class HistoryBuffer {
public:
    virtual ~HistoryBuffer() = default;

    // capacity = (bits / 8) x seconds x channels x rate bytes, zero-filled.
    // False when the memory cannot be obtained; the buffer is then empty.
    [[nodiscard]] bool allocate(
        std::uint16_t seconds, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);

    // Appends length bytes at the end, discarding as many of the oldest; a push
    // of capacity bytes or more keeps the input's last capacity bytes. Does
    // nothing before allocate.
    void push(const std::uint8_t* bytes, std::uint32_t length);

    // Read directly by the gate: the newest block of B bytes lies at capacity - B.
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t capacity = 0;
};
