#include "platform/SoundEncoder.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include <sndfile.h>
#include <soxr.h>

namespace {

// Bytes the library wrote while the file refused them, and where they go.
struct HeldBytes {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

struct EncoderState {
    SNDFILE* stream = nullptr;
    FileHandle file = NO_FILE_HANDLE;
    // Where the library's next write goes, and the end of what it wrote.
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    std::vector<HeldBytes> held;
    int heldError = 0;
    // Opus only: from the file's rate to the codec's.
    soxr_t resampler = nullptr;
    std::vector<float> resampled;
};

EncoderState encoder;

// Once a write has been refused, every later one is held behind it, so the
// file is written in the order the library wrote it.
void WriteOrHold(const std::uint8_t* bytes, std::uint32_t count, std::uint64_t offset)
{
    if (encoder.held.empty()) {
        const int error = WriteToFileAt(encoder.file, bytes, count, offset);
        if (error == 0)
            return;
        encoder.heldError = error;
    }
    if (!encoder.held.empty()) {
        HeldBytes& last = encoder.held.back();
        if (last.offset + last.bytes.size() == offset) {
            last.bytes.insert(last.bytes.end(), bytes, bytes + count);
            return;
        }
    }
    encoder.held.push_back({ offset, std::vector<std::uint8_t>(bytes, bytes + count) });
}

sf_count_t StreamLength(void*)
{
    return static_cast<sf_count_t>(encoder.length);
}

sf_count_t StreamSeek(sf_count_t offset, int whence, void*)
{
    const auto base = static_cast<sf_count_t>(
        whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? encoder.position : encoder.length));
    if (offset < -base)
        return -1;
    encoder.position = static_cast<std::uint64_t>(base + offset);
    return static_cast<sf_count_t>(encoder.position);
}

// A stream being written is never read back.
sf_count_t StreamRead(void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t StreamWrite(const void* data, sf_count_t count, void*)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (sf_count_t done = 0; done < count;) {
        const auto piece = static_cast<std::uint32_t>(
            std::min<sf_count_t>(count - done, std::numeric_limits<std::uint32_t>::max()));
        WriteOrHold(bytes + done, piece, encoder.position);
        encoder.position += piece;
        done += piece;
    }
    encoder.length = std::max(encoder.length, encoder.position);
    return count;
}

sf_count_t StreamTell(void*)
{
    return static_cast<sf_count_t>(encoder.position);
}

SF_VIRTUAL_IO STREAM_CALLS { StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell };

// The library's compression level for an Opus bit rate: it maps level 0 to
// 256 kbit/s and level 1 to 6 kbit/s, in a straight line.
double OpusCompressionLevel(std::uint32_t bitsPerSecond)
{
    return 1.0 - (static_cast<double>(bitsPerSecond) - 6000.0) / 250000.0;
}

bool SetUpOpus(std::uint32_t rate)
{
    // The codec's own variable rate, which the library keeps for Opus.
    double level
        = OpusCompressionLevel(rate == 44100 ? OPUS_BITS_PER_SECOND_AT_44100 : OPUS_BITS_PER_SECOND_AT_22050);
    if (sf_command(encoder.stream, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
        return false;
    // The library answers this one with 0 whether it took it or not; it
    // takes any latency it can keep.
    double latency = OPUS_PAGE_MILLISECONDS;
    static_cast<void>(sf_command(encoder.stream, SFC_SET_OGG_PAGE_LATENCY_MS, &latency, sizeof latency));
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    encoder.resampler = soxr_create(rate, rate == 44100 ? 48000 : 24000, 1, &error, &io, &quality, nullptr);
    return error == nullptr;
}

// The held error when bytes are held, else 0.
int HeldErrorOrNone()
{
    return encoder.held.empty() ? 0 : encoder.heldError;
}

void Forget()
{
    if (encoder.resampler != nullptr)
        soxr_delete(encoder.resampler);
    encoder = EncoderState {};
}

// Runs count samples (none: the resampler's tail) through the resampler into
// the stream; false when the library failed.
bool ResampleIntoStream(const std::int16_t* samples, std::size_t count)
{
    // 48000 / 44100 of the input, with room for the resampler's tail.
    const std::size_t room = count + count / 8 + 4096;
    if (encoder.resampled.size() < room)
        encoder.resampled.resize(room);
    std::size_t taken = 0;
    do {
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t error
            = soxr_process(encoder.resampler, samples == nullptr ? nullptr : samples + taken, count - taken,
                &used, encoder.resampled.data(), encoder.resampled.size(), &made);
        if (error != nullptr)
            return false;
        taken += used;
        const auto frames = static_cast<sf_count_t>(made);
        if (sf_write_float(encoder.stream, encoder.resampled.data(), frames) != frames)
            return false;
        if (samples == nullptr && made == 0)
            return true;
    } while (taken < count || samples == nullptr);
    return true;
}

}

int OpenSoundEncoder(FileHandle file, RecordingFormat format, std::uint32_t rate)
{
    if (encoder.stream != nullptr)
        return EIO;
    SF_INFO info {};
    info.channels = 1;
    if (format == RecordingFormat::Flac) {
        info.samplerate = static_cast<int>(rate);
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    } else if (format == RecordingFormat::Opus && (rate == 22050 || rate == 44100)) {
        info.samplerate = rate == 44100 ? 48000 : 24000;
        info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
    } else {
        return EINVAL;
    }
    if (sf_format_check(&info) == SF_FALSE)
        return EINVAL;
    encoder.file = file;
    encoder.stream = sf_open_virtual(&STREAM_CALLS, SFM_WRITE, &info, nullptr);
    int error = encoder.stream == nullptr ? EIO : 0;
    if (error == 0 && format == RecordingFormat::Opus && !SetUpOpus(rate))
        error = EIO;
    if (error == 0)
        error = HeldErrorOrNone();
    if (error == 0)
        return 0;
    if (encoder.stream != nullptr)
        sf_close(encoder.stream);
    Forget();
    return error;
}

int EncodeSamples(const std::int16_t* samples, std::size_t count)
{
    if (encoder.stream == nullptr)
        return EIO;
    if (encoder.resampler != nullptr) {
        if (count != 0 && !ResampleIntoStream(samples, count))
            return EIO;
    } else if (sf_write_short(encoder.stream, samples, static_cast<sf_count_t>(count))
        != static_cast<sf_count_t>(count)) {
        return EIO;
    }
    return HeldErrorOrNone();
}

int WriteHeldEncodedBytes()
{
    while (!encoder.held.empty()) {
        const HeldBytes& first = encoder.held.front();
        // Written in pieces the file calls take, each at its own offset.
        for (std::size_t done = 0; done < first.bytes.size();) {
            const auto piece = static_cast<std::uint32_t>(
                std::min<std::size_t>(first.bytes.size() - done, std::numeric_limits<std::uint32_t>::max()));
            if (const int error
                = WriteToFileAt(encoder.file, first.bytes.data() + done, piece, first.offset + done);
                error != 0) {
                encoder.heldError = error;
                return error;
            }
            done += piece;
        }
        encoder.held.erase(encoder.held.begin());
    }
    return 0;
}

int CloseSoundEncoder()
{
    if (encoder.stream == nullptr)
        return 0;
    bool libraryFailed = encoder.resampler != nullptr && !ResampleIntoStream(nullptr, 0);
    libraryFailed = sf_close(encoder.stream) != 0 || libraryFailed;
    encoder.stream = nullptr;
    int error = WriteHeldEncodedBytes();
    if (error == 0 && libraryFailed)
        error = EIO;
    Forget();
    return error;
}
