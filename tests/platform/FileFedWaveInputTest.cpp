// The file-fed device's rules that the split tool leans on: buffers filled in
// the order handed over, the last one short, a finished stream leaving them
// queued, a reset returning them empty, and the sample count of each block.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/LittleEndian.h"
#include "platform/filefed/FileFedWaveInput.h"

namespace {

// 17640 bytes are 8820 samples of two bytes, 0.2 s of mono sound at 44100 Hz.
constexpr std::uint32_t BUFFER_BYTES = 17640;
const CaptureFormat CAPTURE = FillCaptureFormat(1, 44100, 16);

// sampleCount samples 1, 2, 3, ... (wrapping), at most chunkSamples per read,
// so that the device must gather a block from several reads.
class RampSource final : public SampleSource {
public:
    RampSource(std::size_t sampleCount, std::size_t chunkSamples)
        : left(sampleCount)
        , chunkSamples(chunkSamples)
    {
    }
    std::size_t Read(std::int16_t* samples, std::size_t maximumSamples) override
    {
        // The smallest of the three limits wins. A request for 8820 samples with chunks of 1000
        // takes eight reads of 1000 and a ninth of 820. Once left is 0 the count is 0 too, which
        // tells the device that the stream has ended.
        const std::size_t count = std::min({ maximumSamples, chunkSamples, left });
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<std::int16_t>(++next);
        left -= count;
        return count;
    }

private:
    std::size_t left;
    std::size_t chunkSamples;
    // Counting in an unsigned type makes the wrap from 65535 to 0 well defined. The samples are
    // stored as signed values, so the tests read them back unsigned to compare them with the ramp.
    std::uint16_t next = 0;
};

struct Posted {
    WaveHeader* header;
    std::uint32_t bytes;
    std::uint32_t flags;
    bool operator==(const Posted&) const = default;
};

class PostLog final : public WaveNotificationTarget {
public:
    void PostBufferDone(WaveInHandle, WaveHeader* header) override
    {
        // The header's fields are copied at the moment of the call, because the same header is
        // cleared and filled again when its buffer is handed back.
        posted.push_back({ header, header->dwBytesRecorded, header->dwFlags });
    }
    void PostDeviceLost(WaveInHandle) override { ++lost; }

    std::vector<Posted> posted;
    int lost = 0;
};

// Four buffers as the capture device keeps them.
struct Buffers {
    // The headers point into these vectors. A copy of the struct would have headers that still
    // point into the first one's data, so it is passed by reference.
    std::array<std::vector<std::uint8_t>, 4> data;
    std::array<WaveHeader, 4> headers {};
    Buffers()
    {
        for (std::size_t i = 0; i < 4; ++i) {
            data[i].resize(BUFFER_BYTES);
            headers[i].lpData = data[i].data();
            headers[i].dwBufferLength = BUFFER_BYTES;
        }
    }
};

WaveInHandle OpenAndQueue(FileFedWaveInput& input, PostLog& log, Buffers& buffers)
{
    WaveInHandle device = NO_WAVE_IN;
    // The checks here are EXPECT and not ASSERT, because ASSERT returns without a value and so
    // cannot stand in a function that returns the handle.
    EXPECT_EQ(input.Open(&device, WAVE_MAPPER, CAPTURE, &log), WAVE_OK);
    for (WaveHeader& header : buffers.headers) {
        EXPECT_EQ(input.PrepareHeader(device, &header), WAVE_OK);
        EXPECT_EQ(input.AddBuffer(device, &header), WAVE_OK);
    }
    return device;
}

// The capture device's hand-back: unprepare, clear, prepare, queue again.
WaveResult HandBack(FileFedWaveInput& input, WaveInHandle device, WaveHeader& header)
{
    EXPECT_EQ(input.UnprepareHeader(device, &header), WAVE_OK);
    // Clearing the flags removes the WHDR_DONE of the earlier round, so a done flag seen later
    // belongs to the new one.
    header.dwFlags = 0;
    EXPECT_EQ(input.PrepareHeader(device, &header), WAVE_OK);
    return input.AddBuffer(device, &header);
}

TEST(FileFedWaveInputTest, PlaysTheStreamThroughTheBuffersInOrder)
{
    // Four whole blocks and an odd 4411 samples more.
    RampSource source(4 * 8820 + 4411, 1000);
    FileFedWaveInput input(source);
    PostLog log;
    Buffers buffers;
    const WaveInHandle device = OpenAndQueue(input, log, buffers);
    EXPECT_TRUE(log.posted.empty()) << "nothing is recorded before Start";

    ASSERT_EQ(input.Start(device), WAVE_OK);
    // The log is looked at directly after Start, without waiting: the test expects the queued
    // buffers to be filled and posted within the call itself.
    ASSERT_EQ(log.posted.size(), 4u);
    // The ramp reaches 35280 after four blocks, past the signed 16-bit limit of 32767 but short of
    // the wrap, so an unsigned counter follows it exactly.
    std::uint16_t expected = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.posted[i], (Posted { &buffers.headers[i], BUFFER_BYTES, WHDR_DONE | WHDR_PREPARED }));
        EXPECT_EQ(input.SamplesThrough(&buffers.headers[i]), 8820 * (i + 1));
        for (std::size_t offset = 0; offset < BUFFER_BYTES; offset += 2)
            ASSERT_EQ(GetLe16(&buffers.data[i][offset]), ++expected) << "at byte " << offset;
    }
    // The four blocks used 35280 samples and 4411 are still in the source.
    EXPECT_FALSE(input.Finished());

    // The first buffer back gets the short rest at once.
    EXPECT_EQ(HandBack(input, device, buffers.headers[0]), WAVE_OK);
    ASSERT_EQ(log.posted.size(), 5u);
    EXPECT_EQ(log.posted[4], (Posted { &buffers.headers[0], 2 * 4411, WHDR_DONE | WHDR_PREPARED }));
    // The last sample of the rest lies at byte 8820 and has the value 35280 + 4411 = 39691. Two
    // bytes further on, the first block's sample 4412 is still there, so a short block must not
    // clear what follows it.
    EXPECT_EQ(GetLe16(&buffers.data[0][2 * 4410]), static_cast<std::uint16_t>(4 * 8820 + 4411));
    EXPECT_EQ(GetLe16(&buffers.data[0][2 * 4411]), 4412u) << "past the short block the earlier block stays";
    EXPECT_EQ(input.SamplesThrough(&buffers.headers[0]), 4u * 8820 + 4411);

    // The stream is over: the next buffer stays with the device.
    EXPECT_EQ(HandBack(input, device, buffers.headers[1]), WAVE_OK);
    EXPECT_EQ(log.posted.size(), 5u);
    EXPECT_TRUE(input.Finished());
    EXPECT_EQ(input.SamplesDelivered(), 4u * 8820 + 4411);
    // The header was queued again after the stream ended, so the device still owns it and refuses
    // to unprepare it until Reset gives it back.
    EXPECT_EQ(input.UnprepareHeader(device, &buffers.headers[1]), WAVE_STILL_QUEUED);

    EXPECT_EQ(input.Reset(device), WAVE_OK);
    ASSERT_EQ(log.posted.size(), 6u);
    // A buffer returned by Reset is marked done like a filled one; the recorded length of 0 is
    // what tells them apart.
    EXPECT_EQ(log.posted[5], (Posted { &buffers.headers[1], 0, WHDR_DONE | WHDR_PREPARED }));
    EXPECT_EQ(input.Close(device), WAVE_OK);
    EXPECT_EQ(log.lost, 0);
}

TEST(FileFedWaveInputTest, AnEmptyStreamLeavesEveryBufferForTheReset)
{
    // With no samples at all, Start meets the end of the stream at its first read: nothing is
    // posted, and the four buffers stay queued until Reset returns them in the order they were
    // added.
    RampSource source(0, 1000);
    FileFedWaveInput input(source);
    PostLog log;
    Buffers buffers;
    const WaveInHandle device = OpenAndQueue(input, log, buffers);
    ASSERT_EQ(input.Start(device), WAVE_OK);
    EXPECT_TRUE(log.posted.empty());
    EXPECT_TRUE(input.Finished());

    EXPECT_EQ(input.Reset(device), WAVE_OK);
    ASSERT_EQ(log.posted.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(log.posted[i], (Posted { &buffers.headers[i], 0, WHDR_DONE | WHDR_PREPARED })) << i;
}

TEST(FileFedWaveInputTest, KeepsTheRulesOfARealDevice)
{
    // The source has plenty of samples, but no Start succeeds in this test, so an empty log at the
    // end means that neither queueing nor closing posted anything.
    RampSource source(100 * 8820, 8820);
    FileFedWaveInput input(source);
    PostLog log;
    WaveHeader header {};
    std::vector<std::uint8_t> data(BUFFER_BYTES);
    header.lpData = data.data();
    header.dwBufferLength = BUFFER_BYTES;

    EXPECT_EQ(input.QueryFormat(0, CAPTURE), WAVE_OK);
    EXPECT_EQ(input.QueryFormat(WAVE_MAPPER, CAPTURE), WAVE_OK);
    EXPECT_EQ(input.QueryFormat(1, CAPTURE), WAVE_BAD_DEVICE);
    EXPECT_EQ(input.QueryFormat(0, FillCaptureFormat(2, 44100, 16)), WAVE_BAD_FORMAT);
    EXPECT_EQ(input.QueryFormat(0, FillCaptureFormat(1, 48000, 16)), WAVE_BAD_FORMAT);

    WaveInHandle device = NO_WAVE_IN;
    ASSERT_EQ(input.Open(&device, 0, CAPTURE, &log), WAVE_OK);
    WaveInHandle second = NO_WAVE_IN;
    EXPECT_EQ(input.Open(&second, 0, CAPTURE, &log), WAVE_DEVICE_IN_USE);
    // The header has not been prepared yet, which must be refused before it can enter the queue.
    EXPECT_EQ(input.AddBuffer(device, &header), WAVE_UNPREPARED);
    EXPECT_EQ(input.PrepareHeader(device + 1, &header), WAVE_INVALID_HANDLE);
    ASSERT_EQ(input.PrepareHeader(device, &header), WAVE_OK);
    ASSERT_EQ(input.AddBuffer(device, &header), WAVE_OK);
    EXPECT_EQ(input.AddBuffer(device, &header), WAVE_STILL_QUEUED);

    // Closing with a buffer still queued drops it and says so; the handle is gone.
    EXPECT_EQ(input.Close(device), WAVE_STILL_QUEUED);
    EXPECT_EQ(input.Start(device), WAVE_INVALID_HANDLE);
    EXPECT_TRUE(log.posted.empty());
    // Opening again succeeds, so the Close above released the device even though it reported a
    // queued buffer.
    ASSERT_EQ(input.Open(&device, 0, CAPTURE, &log), WAVE_OK);
    EXPECT_EQ(input.Close(device), WAVE_OK);
}

TEST(FileFedWaveInputTest, TheSourceReadsStraightIntoTheBuffer)
{
    // Notes where each read was asked to write, and reads in chunks of 1000.
    class WhereSource final : public SampleSource {
    public:
        std::size_t Read(std::int16_t* samples, std::size_t maximumSamples) override
        {
            destinations.push_back(reinterpret_cast<std::uint8_t*>(samples));
            return ramp.Read(samples, maximumSamples);
        }
        // Three samples more than the buffer holds, so the ninth read is cut to 820 by the room
        // left in the buffer and not by the end of the source.
        RampSource ramp { 8820 + 3, 1000 };
        std::vector<std::uint8_t*> destinations;
    };
    WhereSource source;
    FileFedWaveInput input(source);
    PostLog log;
    // An odd buffer length: the byte past the last whole sample stays as it was.
    constexpr std::uint32_t ODD_BYTES = 2 * 8820 + 1;
    // The buffer is 17641 bytes long and filled with 0xEE, so a write to the last byte would show.
    std::vector<std::uint8_t> data(ODD_BYTES, 0xEE);
    WaveHeader header {};
    header.lpData = data.data();
    header.dwBufferLength = ODD_BYTES;
    WaveInHandle device = NO_WAVE_IN;
    ASSERT_EQ(input.Open(&device, 0, CAPTURE, &log), WAVE_OK);
    ASSERT_EQ(input.PrepareHeader(device, &header), WAVE_OK);
    ASSERT_EQ(input.AddBuffer(device, &header), WAVE_OK);
    ASSERT_EQ(input.Start(device), WAVE_OK);

    ASSERT_EQ(log.posted.size(), 1u);
    EXPECT_EQ(header.dwBytesRecorded, 2u * 8820);
    // Nine reads fill the block, and read i must begin 2000 * i bytes into the caller's own
    // buffer. A device that collected the samples elsewhere and copied them over would give other
    // addresses.
    ASSERT_EQ(source.destinations.size(), 9u);
    for (std::size_t i = 0; i < source.destinations.size(); ++i)
        EXPECT_EQ(source.destinations[i], data.data() + 2000 * i) << "read " << i;
    for (std::uint32_t offset = 0; offset < 2 * 8820; offset += 2)
        ASSERT_EQ(GetLe16(&data[offset]), offset / 2 + 1) << "at byte " << offset;
    EXPECT_EQ(data.back(), 0xEE);
    EXPECT_EQ(input.Reset(device), WAVE_OK);
    EXPECT_EQ(input.Close(device), WAVE_OK);
}

}
