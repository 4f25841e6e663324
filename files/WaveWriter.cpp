#include "files/WaveWriter.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/LittleEndian.h"
#include "core/RecorderState.h"

namespace {

constexpr int NO_FILE = -1;
constexpr std::uint32_t RIFF_SIZE_OFFSET = 4;
constexpr std::uint32_t DATA_SIZE_OFFSET = 42;
// Everything after the RIFF size field up to the first sample: "WAVE", the
// whole "fmt " chunk and the "data" chunk header.
constexpr std::uint32_t RIFF_BYTES_BEFORE_DATA = WAVE_HEADER_BYTES - 8;

struct WriterState {
    CaptureFormat fileFormat;
    int fileDescriptor = NO_FILE;
    // The header is on disk in full, so the data chunk is the one being written.
    bool dataChunkBegun = false;
    std::uint32_t dataBytes = 0;
};

WriterState writer;

// Calls writeFrom until all of count bytes are written, carrying on after short
// writes and interrupted calls; writeFrom(done) writes from byte done on and
// answers as write(2) does. 0, or the errno of the call that failed; written
// counts the bytes that reached the file either way.
template <typename WriteFrom>
int WriteInFull(std::uint32_t count, std::uint32_t& written, WriteFrom writeFrom)
{
    written = 0;
    while (written < count) {
        const ssize_t result = writeFrom(written);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (result == 0)
            return EIO;
        written += static_cast<std::uint32_t>(result);
    }
    return 0;
}

// All of count bytes at the current position.
int WriteAll(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& written)
{
    return WriteInFull(count, written,
        [&](std::uint32_t done) { return write(writer.fileDescriptor, bytes + done, count - done); });
}

// All of count bytes at a fixed offset, leaving the current position where it is.
int WriteAllAt(const std::uint8_t* bytes, std::uint32_t count, off_t offset)
{
    std::uint32_t written = 0;
    return WriteInFull(count, written, [&](std::uint32_t done) {
        return pwrite(writer.fileDescriptor, bytes + done, count - done, offset + static_cast<off_t>(done));
    });
}

int PatchLe32(std::uint32_t value, off_t offset)
{
    std::array<std::uint8_t, 4> field {};
    PutLe32(field.data(), value);
    return WriteAllAt(field.data(), static_cast<std::uint32_t>(field.size()), offset);
}

// The header as it stands until the close, both size fields 0.
std::array<std::uint8_t, WAVE_HEADER_BYTES> HeaderBytes(const CaptureFormat& format)
{
    std::array<std::uint8_t, WAVE_HEADER_BYTES> header {};
    const auto putTag = [&header](std::size_t offset, const char(&tag)[5]) {
        for (std::size_t i = 0; i < 4; ++i)
            header[offset + i] = static_cast<std::uint8_t>(tag[i]);
    };
    putTag(0, "RIFF");
    PutLe32(&header[RIFF_SIZE_OFFSET], 0);
    putTag(8, "WAVE");
    putTag(12, "fmt ");
    PutLe32(&header[16], CAPTURE_FORMAT_BYTES);
    const std::array<std::uint8_t, CAPTURE_FORMAT_BYTES> record = CaptureFormatBytes(format);
    for (std::size_t i = 0; i < record.size(); ++i)
        header[20 + i] = record[i];
    putTag(38, "data");
    PutLe32(&header[DATA_SIZE_OFFSET], 0);
    return header;
}

// The header goes out in the pieces of its chunks, so that a format record cut
// short has a code of its own; a code of 0 stands for the errno of the write.
struct HeaderPiece {
    std::uint32_t offset;
    std::uint32_t bytes;
    std::uint32_t codeOnFailure;
};

constexpr std::array<HeaderPiece, 4> HEADER_PIECES { {
    { 0, 12, 0 }, // "RIFF", size, "WAVE"
    { 12, 8, 0 }, // "fmt ", 18
    { 20, CAPTURE_FORMAT_BYTES, WAVE_FILE_CANNOT_WRITE }, // the format record
    { 38, 8, 0 }, // "data", size
} };

}

void SetFileFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    writer.fileFormat = FillCaptureFormat(channels, rate, bits);
}

void ClearWriterState()
{
    assert(writer.fileDescriptor == NO_FILE && "the open file would be lost");
    writer.fileDescriptor = NO_FILE;
    writer.dataChunkBegun = false;
    writer.dataBytes = 0;
}

void ResetWriter()
{
    const RecorderSettings& settings = recorder.settings;
    SetFileFormat(settings.captureChannels, settings.highQuality != 0 ? 44100 : 22050, settings.captureBits);
    ClearWriterState();
}

const CaptureFormat& FileFormat()
{
    return writer.fileFormat;
}

std::uint32_t CreateWaveFile(std::string_view name)
{
    if (writer.fileDescriptor != NO_FILE)
        return WAVE_FILE_CANNOT_OPEN;
    if (name.empty())
        return WAVE_FILE_NOT_FOUND;

    // O_EXCL: a recording never replaces a file that is already there.
    const std::string path(name);
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return static_cast<std::uint32_t>(errno);
    writer.fileDescriptor = descriptor;
    writer.dataChunkBegun = false;
    writer.dataBytes = 0;

    const std::array<std::uint8_t, WAVE_HEADER_BYTES> header = HeaderBytes(writer.fileFormat);
    for (const HeaderPiece& piece : HEADER_PIECES) {
        std::uint32_t written = 0;
        const int error = WriteAll(&header[piece.offset], piece.bytes, written);
        if (error != 0)
            return piece.codeOnFailure != 0 ? piece.codeOnFailure : static_cast<std::uint32_t>(error);
    }
    writer.dataChunkBegun = true;
    return WAVE_FILE_OK;
}

bool WriteWaveData(const std::uint8_t* bytes, std::uint32_t count)
{
    if (writer.fileDescriptor == NO_FILE || !writer.dataChunkBegun)
        return false;
    // Both size fields are 32-bit: refuse what they could no longer describe,
    // pad byte included, rather than close a file whose header lies.
    if (count > MAX_WAVE_DATA_BYTES - writer.dataBytes)
        return false;
    std::uint32_t written = 0;
    const int error = WriteAll(bytes, count, written);
    // Whatever reached the file is data: the sizes at close describe it.
    writer.dataBytes += written;
    return error == 0;
}

std::uint32_t CloseWaveFile()
{
    if (writer.fileDescriptor == NO_FILE)
        return 0;

    // A damaged header is reported like a failed close: the first failure wins.
    int error = 0;
    const auto keepFirst = [&error](int result) {
        if (error == 0)
            error = result;
    };
    if (writer.dataChunkBegun) {
        std::uint32_t riffSize = RIFF_BYTES_BEFORE_DATA + writer.dataBytes;
        if (writer.dataBytes % 2 != 0) {
            const std::uint8_t pad = 0;
            const int padError
                = WriteAllAt(&pad, 1, off_t { WAVE_HEADER_BYTES } + off_t { writer.dataBytes });
            keepFirst(padError);
            // The RIFF size counts only what is really on disk.
            if (padError == 0)
                ++riffSize;
        }
        keepFirst(PatchLe32(writer.dataBytes, DATA_SIZE_OFFSET));
        keepFirst(PatchLe32(riffSize, RIFF_SIZE_OFFSET));
    }

    // The descriptor is gone after close whatever it reports, so it is never retried.
    const int closeResult = close(writer.fileDescriptor);
    keepFirst(closeResult == 0 ? 0 : errno);
    writer.fileDescriptor = NO_FILE;
    writer.dataChunkBegun = false;
    writer.dataBytes = 0;
    return static_cast<std::uint32_t>(error);
}
