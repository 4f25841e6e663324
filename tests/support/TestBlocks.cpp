/*
 * Makes the loud and silent blocks, and runs the thread that offers loud ones to a scripted input
 * until it takes them.
 */
#include "tests/support/TestBlocks.h"

#include <chrono>

#include "core/RecorderState.h"
#include "tests/support/TestSupport.h"

std::vector<std::uint8_t> LoudBlock()
{
    // Full-scale steps, so that the largest magnitude stays far above the
    // threshold after the band-pass object's 0.8 gain.
    return RampSamples(BLOCK_SAMPLES, -32000, 8000);
}

std::vector<std::uint8_t> QuietBlock()
{
    return std::vector<std::uint8_t>(BLOCK_BYTES, 0);
}

// The lambda holds input by reference, so input must outlive the feeder.
BlockFeeder::BlockFeeder(ScriptedWaveInput& input, int blockCount)
    : thread([this, &input, blockCount] {
        for (int block = 0; block < blockCount; ++block) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!input.FillNext(LoudBlock())) {
                // Giving up ends the whole thread, so delivered may stay below blockCount.
                if (std::chrono::steady_clock::now() > giveUp)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            delivered.fetch_add(1);
        }
    })
{
}

BlockFeeder::~BlockFeeder()
{
    thread.join();
}
