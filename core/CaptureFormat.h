// core/CaptureFormat.h - the PCM format record used to open the capture device
// and written whole as the body of every recording's "fmt " chunk.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::uint32_t CAPTURE_FORMAT_BYTES = 18;
inline constexpr std::uint16_t FORMAT_TAG_PCM = 1;

// The fields of the 18-byte record in their on-disk order. The two derived
// fields are never set by hand: FillCaptureFormat computes them, so a format is
// always consistent with its channels, rate and bits.
struct CaptureFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;
};

// PCM, with average bytes per second = channels x (bits / 8) x rate and block
// align = channels x (bits / 8), bits / 8 in integer division; extra size 0.
CaptureFormat FillCaptureFormat(
    std::uint16_t channels, std::uint32_t samplesPerSecond, std::uint16_t bitsPerSample);

// The record as it lies on disk: little-endian, 18 bytes, whatever the host.
std::array<std::uint8_t, CAPTURE_FORMAT_BYTES> CaptureFormatBytes(const CaptureFormat& format);

bool operator==(const CaptureFormat& left, const CaptureFormat& right);
