/*
 * Feeds 16-bit samples to the encoded writer and reads the finished files back with libsndfile, so
 * the results are judged by a decoder independent of the writer. The writer works on one current
 * file kept behind free functions: the quality setting and ResetWriter come first, then
 * CreateEncodedFile, any number of WriteEncodedData calls, and CloseEncodedFile before decoding.
 * FLAC must return the samples exactly, while Opus is compared by length and level. Other tests
 * cover a name already in use and a file that refuses bytes for a time.
 */
#include "files/EncodedWriter.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <sndfile.h>

#include "core/LittleEndian.h"
#include "core/RecorderState.h"
#include "files/WaveWriter.h"
#include "tests/files/FileTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Decoded {
    int rate = 0;
    std::vector<std::int16_t> samples;
};

// The file as the sound-file library decodes it; no samples when it cannot.
Decoded Decode(const std::filesystem::path& file)
{
    // libsndfile wants the format field zero when it opens a file for reading, hence the empty
    // braces.
    SF_INFO info {};
    SNDFILE* stream = sf_open(Utf8Path(file).c_str(), SFM_READ, &info);
    Decoded decoded;
    if (stream == nullptr)
        return decoded;
    decoded.rate = info.samplerate;
    std::int16_t chunk[4096];
    // sf_read_short returns the number of samples it read, so a short last chunk adds just that
    // many, and zero ends the loop.
    for (sf_count_t read = 0; (read = sf_read_short(stream, chunk, 4096)) > 0;)
        decoded.samples.insert(decoded.samples.end(), chunk, chunk + read);
    sf_close(stream);
    return decoded;
}

// Noise-like samples that use the whole 16-bit range, -32768 included.
std::vector<std::int16_t> LoudSamples(std::size_t count)
{
    std::vector<std::int16_t> samples(count);
    // A fixed seed gives the same samples on each run, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (std::int16_t& sample : samples) {
        // The unsigned product wraps around by design. The upper half of the state is used because
        // the low bits of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        sample = static_cast<std::int16_t>(state >> 16);
    }
    // Put in by hand because the generator may not reach it; the peak of 32768 expected by the
    // FLAC test depends on it. The count must be at least 1.
    samples[count / 3] = -32768;
    return samples;
}

Bytes BytesOf(const std::vector<std::int16_t>& samples)
{
    Bytes bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        PutSample(&bytes[2 * i], samples[i]);
    return bytes;
}

// Writes bytes in pieces of the given sizes, over and over; false at the
// first write that fails.
bool WriteInPieces(const Bytes& bytes, const std::vector<std::uint32_t>& pieces)
{
    std::size_t at = 0;
    for (std::size_t piece = 0; at < bytes.size(); ++piece) {
        // The last piece is cut to what is left. Sizes 1, 3, 17640, 5 start writes at bytes 0, 1,
        // 4 and 17644, so the second begins in the middle of a sample. At least one size must be
        // above zero, or the loop would not end.
        const auto count = static_cast<std::uint32_t>(
            std::min<std::size_t>(pieces[piece % pieces.size()], bytes.size() - at));
        if (!WriteEncodedData(bytes.data() + at, count))
            return false;
        at += count;
    }
    return true;
}

class EncodedWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadDefaults();
        // Off, as for split: the syncs change nothing a test here can see.
        SetWaveFileSyncing(false);
        descriptorsAtStart = OpenHandleCount();
    }
    void TearDown() override
    {
        // Closes what a test left open when an ASSERT ended it early, so that the handle count
        // below does not fail as well.
        static_cast<void>(CloseEncodedFile());
        SetWaveFileSyncing(true);
        EXPECT_EQ(OpenHandleCount(), descriptorsAtStart) << "a file was left open";
    }

    // A failed ASSERT in here returns from this helper alone; the calling test is marked as failed
    // but goes on.
    void StartFile(RecordingFormat format, std::int32_t highQuality, const std::filesystem::path& file)
    {
        recorder.settings.highQuality = highQuality;
        ResetWriter();
        ASSERT_EQ(CreateEncodedFile(Utf8Path(file), format), WAVE_FILE_OK);
    }

    TemporaryDirectory temp;
    std::size_t descriptorsAtStart = 0;
};

TEST_F(EncodedWriterTest, FlacHoldsEverySampleWhateverTheWritesSplitThemInto)
{
    // 66157 samples make 132314 bytes. The 70001-byte split thus takes two writes, 70001 and
    // 62313, with the cut inside sample 35000.
    const std::vector<std::int16_t> samples = LoudSamples(3 * 22050 + 7);
    const Bytes bytes = BytesOf(samples);
    // Odd pieces split samples between writes; the block-sized one is the
    // recorder's own.
    const std::vector<std::vector<std::uint32_t>> splits = { { 8820 }, { 1, 3, 17640, 5 }, { 70001 } };
    for (std::size_t i = 0; i < splits.size(); ++i) {
        SCOPED_TRACE("split " + std::to_string(i));
        const std::filesystem::path file = temp.path() / ("split" + std::to_string(i) + ".flac");
        StartFile(RecordingFormat::Flac, 0, file);
        ASSERT_TRUE(WriteInPieces(bytes, splits[i]));
        // The count is of sample bytes handed in, not of the compressed bytes in the file.
        EXPECT_EQ(EncodedDataBytes(), bytes.size());
        // The magnitude of -32768 does not fit a signed 16-bit value, so this also catches a peak
        // that overflows.
        EXPECT_EQ(EncodedPeakMagnitude(), 32768u);
        ASSERT_EQ(CloseEncodedFile(), 0u);
        const Decoded decoded = Decode(file);
        EXPECT_EQ(decoded.rate, 22050);
        EXPECT_EQ(decoded.samples, samples);
    }
}

TEST_F(EncodedWriterTest, OpusKeepsATonesLengthAndShapeAtTheCodecsRate)
{
    // fileRate is the rate of the samples handed in, codecRate the one the file decodes at. Opus
    // has no mode for 22050 or 44100 Hz, so the sound has to be resampled.
    struct Case {
        std::int32_t highQuality;
        int fileRate;
        int codecRate;
    };
    for (const Case& row : { Case { 0, 22050, 24000 }, Case { 1, 44100, 48000 } }) {
        SCOPED_TRACE(row.fileRate);
        // Two seconds of sound, the length checked after decoding.
        std::vector<std::int16_t> tone(static_cast<std::size_t>(row.fileRate) * 2);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i]
                = static_cast<std::int16_t>(20000 * std::sin(2 * std::numbers::pi * 440 * i / row.fileRate));
        const std::filesystem::path file = temp.path() / ("tone" + std::to_string(row.fileRate) + ".opus");
        StartFile(RecordingFormat::Opus, row.highQuality, file);
        ASSERT_TRUE(WriteInPieces(BytesOf(tone), { 17641 }));
        ASSERT_EQ(CloseEncodedFile(), 0u);
        const Decoded decoded = Decode(file);
        EXPECT_EQ(decoded.rate, row.codecRate);
        // The resampler's tail and the codec's last frame give or take a frame.
        EXPECT_NEAR(static_cast<double>(decoded.samples.size()) / row.codecRate, 2.0, 0.02);
        // Inside, the tone's level comes back to within half a dB.
        double power = 0;
        // Only the middle half is measured, which leaves out the start and end of the tone. At
        // 48000 Hz that is about samples 24000 to 72000, one second.
        const std::size_t from = decoded.samples.size() / 4;
        const std::size_t to = 3 * decoded.samples.size() / 4;
        for (std::size_t i = from; i < to; ++i)
            power += static_cast<double>(decoded.samples[i]) * decoded.samples[i];
        const double rms = std::sqrt(power / static_cast<double>(to - from));
        // A sine of amplitude 20000 has an RMS of 20000 / sqrt(2), about 14142; half a dB either
        // way allows roughly 13351 to 14980.
        EXPECT_NEAR(20 * std::log10(rms / (20000 / std::sqrt(2.0))), 0.0, 0.5);
    }
}

TEST_F(EncodedWriterTest, ANameThatIsTakenIsNeverTouched)
{
    const std::filesystem::path file = temp.path() / "taken.flac";
    std::ofstream(file) << "someone's file";
    // StartFile is not used here because it asserts that the file can be created.
    recorder.settings.highQuality = 0;
    ResetWriter();
    EXPECT_EQ(CreateEncodedFile(Utf8Path(file), RecordingFormat::Flac), static_cast<std::uint32_t>(EEXIST));
    EXPECT_FALSE(EncodedFileIsOpen());
    const Bytes kept = ReadFileBytes(file);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone's file");
}

#ifndef _WIN32
// A disk that refuses the encoder's bytes for a while, as a full one does
// until room is made: the samples are kept, and go to the file, in their
// place, once it takes them again.
TEST_F(EncodedWriterTest, BytesARefusedWriteHeldGoOutOnceTheFileTakesThemAgain)
{
    const std::vector<std::int16_t> samples = LoudSamples(4 * 22050);
    const Bytes bytes = BytesOf(samples);
    const std::filesystem::path file = temp.path() / "full.flac";
    StartFile(RecordingFormat::Flac, 0, file);
    const std::size_t half = bytes.size() / 2;
    ASSERT_TRUE(WriteEncodedData(bytes.data(), 17640));
    {
        // Room for 100 bytes more than the file has now, so the encoder's output soon hits the
        // limit. The inner block ends the limit's life before the retry.
        FileSizeLimit limit(std::filesystem::file_size(file) + 100);
        // False here means that the file refused bytes, not that the samples were dropped; the
        // caller must not send them again.
        EXPECT_FALSE(WriteEncodedData(bytes.data() + 17640, static_cast<std::uint32_t>(half - 17640)));
        EXPECT_EQ(EncodedFileError(), EFBIG);
        // A write of no bytes only retries what is held back, so the pointer passed does not
        // matter.
        EXPECT_FALSE(WriteEncodedData(bytes.data(), 0)) << "the file still refuses them";
    }
    // The refused samples are counted as well: all 88200 bytes of the first half.
    EXPECT_EQ(EncodedDataBytes(), half);
    EXPECT_TRUE(WriteEncodedData(bytes.data(), 0));
    // Goes on from the second half without repeating anything; a lost or doubled sample would show
    // in the comparison after decoding.
    ASSERT_TRUE(WriteEncodedData(bytes.data() + half, static_cast<std::uint32_t>(bytes.size() - half)));
    ASSERT_EQ(CloseEncodedFile(), 0u);
    EXPECT_EQ(Decode(file).samples, samples);
}
#endif

}
