// tests/support/TestBlocks.h - capture blocks for driving the recorder, and a
// device thread that feeds them.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/scripted/ScriptedWaveInput.h"

// Blocks of 16-bit samples: loud enough to be active at every limit below 100,
// and silent.
[[nodiscard]] std::vector<std::uint8_t> LoudBlock();
[[nodiscard]] std::vector<std::uint8_t> QuietBlock();

// Feeds loud blocks from a thread of its own, as a device does. Each waits
// until the device holds a buffer again, which it does only once the
// processing thread has taken an earlier block back; it gives up after 5 s
// without one. Joins the thread at the end.
class BlockFeeder {
public:
    BlockFeeder(ScriptedWaveInput& input, int blockCount);
    ~BlockFeeder();
    BlockFeeder(const BlockFeeder&) = delete;
    BlockFeeder& operator=(const BlockFeeder&) = delete;

    std::atomic<int> delivered { 0 };

private:
    std::thread thread;
};
