// files/SamplePeak.h - the largest sample magnitude in a recording file, taken
// over its 16-bit little-endian samples as they are written.
#pragma once

#include <cstdint>

struct SamplePeak {
    std::uint32_t magnitude = 0; // 0 to 32768 (full scale)
    // The low byte of a sample whose high byte the next bytes bring.
    std::uint8_t carriedLowByte = 0;
};

// Takes count bytes that follow bytesBefore bytes of the file's samples: a
// sample split between two calls counts once both of its bytes are in.
void TakePeak(SamplePeak& peak, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t bytesBefore);
