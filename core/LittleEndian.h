// core/LittleEndian.h - byte-by-byte access to little-endian 16- and 32-bit
// fields, so that blocks and file headers never depend on the host's order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline void PutLe16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void PutLe32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint16_t GetLe16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

inline std::uint32_t GetLe32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8)
        | (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// One 16-bit signed sample of a block: byte k low, byte k+1 high. On a
// little-endian host that is the sample's own layout, and a plain copy lets the
// per-sample loops vectorise.
inline std::int16_t GetSample(const std::uint8_t* at)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::int16_t sample;
        std::memcpy(&sample, at, sizeof sample);
        return sample;
    }
    return static_cast<std::int16_t>(GetLe16(at));
}

inline void PutSample(std::uint8_t* at, std::int16_t sample)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &sample, sizeof sample);
        return;
    }
    PutLe16(at, static_cast<std::uint16_t>(sample));
}
