/*
 * Builds PCM format records and lays them out as bytes. Equality compares those bytes, so two
 * formats are equal exactly when their records on disk would be.
 */
#include "core/CaptureFormat.h"

#include "core/LittleEndian.h"

CaptureFormat FillCaptureFormat(
    std::uint16_t channels, std::uint32_t samplesPerSecond, std::uint16_t bitsPerSample)
{
    const std::uint32_t bytesPerSample = bitsPerSample / 8u;
    CaptureFormat format;
    format.formatTag = FORMAT_TAG_PCM;
    format.channels = channels;
    format.samplesPerSecond = samplesPerSecond;
    // With 2 channels, 44100 Hz and 16 bits, a sample has 2 bytes, a block 4 and a second 176400.
    format.averageBytesPerSecond = bytesPerSample * channels * samplesPerSecond;
    format.blockAlign = static_cast<std::uint16_t>(bytesPerSample * channels);
    format.bitsPerSample = bitsPerSample;
    format.extraSize = 0;
    return format;
}

std::array<std::uint8_t, CAPTURE_FORMAT_BYTES> CaptureFormatBytes(const CaptureFormat& format)
{
    // Each field goes to its fixed offset; copying the struct would bring in the host's byte order
    // and any padding at its end.
    std::array<std::uint8_t, CAPTURE_FORMAT_BYTES> bytes {};
    PutLe16(&bytes[0], format.formatTag);
    PutLe16(&bytes[2], format.channels);
    PutLe32(&bytes[4], format.samplesPerSecond);
    PutLe32(&bytes[8], format.averageBytesPerSecond);
    PutLe16(&bytes[12], format.blockAlign);
    PutLe16(&bytes[14], format.bitsPerSample);
    PutLe16(&bytes[16], format.extraSize);
    return bytes;
}

bool operator==(const CaptureFormat& left, const CaptureFormat& right)
{
    return CaptureFormatBytes(left) == CaptureFormatBytes(right);
}
