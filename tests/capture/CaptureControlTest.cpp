// The sequences that bring the audio path up and down: what a close, a lost
// device and the exit leave on disk and in the shared state.
#include <thread>

#include "files/RecordingFiles.h"
#include "platform/FailureReason.h"
#include "tests/capture/CaptureFixture.h"
#include "tests/dsp/FailingAllocation.h"

namespace {

// Quiet for Peak at the default limit: a small ramp, so a misplaced byte shows.
std::vector<std::uint8_t> QuietBlock(std::int16_t start)
{
    return RampSamples(BLOCK_SAMPLES, start, 1);
}

std::vector<std::uint8_t> LoudBlock(std::int16_t start)
{
    std::vector<std::uint8_t> block = QuietBlock(start);
    PutSample(&block[2000], 30000);
    return block;
}

class CaptureControlTest : public CaptureFixture {
protected:
    // Armed, then one quiet block and one loud one, which starts a recording.
    void StartARecording()
    {
        recorder.settings.highQuality = 1;
        recorder.state.meterTarget = &meter;
        ASSERT_TRUE(OpenCapture());
        Deliver(QuietBlock(0));
        Deliver(LoudBlock(100));
        ASSERT_EQ(CurrentDeviceState(), DeviceState::Recording);
    }

    RecordingMeter meter;
};

TEST_F(CaptureControlTest, StartUpLeavesTheAudioPathClosedAndReady)
{
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Closed);
    EXPECT_FALSE(IsCaptureOpen());
    EXPECT_EQ(CaptureFormatInUse(), FillCaptureFormat(1, 44100, 16));
    EXPECT_EQ(history.capacity, 529200u);
    EXPECT_EQ(decimationPhase, 0);
    EXPECT_EQ(bandPassFilter.type, FilterType::BandPass);
    EXPECT_EQ(bandPassFilter.frequency, 1000.0);
    EXPECT_EQ(bandPassFilter.q, 2.0);
    EXPECT_EQ(highPassFilter.type, FilterType::HighPass);
    EXPECT_EQ(highPassFilter.frequency, 15000.0);
    EXPECT_EQ(highPassFilter.q, 10.0);
    EXPECT_TRUE(highPassFilter.enabled);
    EXPECT_TRUE(input.Calls().empty()) << "no device is touched before Open";
}

TEST_F(CaptureControlTest, StartUpFailsWhenMemoryCannotBeObtained)
{
    struct Row {
        const char* name;
        int allocationsFirst;
    };
    // Four headers and four buffers in turn, then the history.
    const Row rows[] = { { "the first header", 0 }, { "the second buffer", 3 }, { "the history", 8 } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool started = true;
        bool refused = false;
        {
            FailingAllocation allocation(row.allocationsFirst);
            started = InitializeCapture();
            refused = allocation.refused();
        }
        EXPECT_TRUE(refused);
        EXPECT_FALSE(started);
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Closed);
        EXPECT_TRUE(messages.shown.empty()) << "the caller shows the message and ends";
    }
    EXPECT_TRUE(InitializeCapture());
}

TEST_F(CaptureControlTest, CloseWhileRecordingLeavesACompleteFileEndingWithTheLastBlock)
{
    StartARecording();
    Deliver(QuietBlock(200));

    CloseCapture();

    EXPECT_EQ(CurrentDeviceState(), DeviceState::Closed);
    EXPECT_EQ(recorder.state.recording, 0);
    EXPECT_FALSE(input.IsOpen());
    EXPECT_EQ(meter.positions.back(), 0);
    EXPECT_TRUE(messages.shown.empty());
    const std::vector<std::filesystem::path> files = RecordingsOnDisk();
    ASSERT_EQ(files.size(), 1u);
    const WaveFileContents file = ReadWaveFile(files.front());
    ExpectCompleteWaveFile(file, true, "closed while recording");
    // One second before the loud sample, then the rest of its block and the next one.
    EXPECT_EQ(file.samples.size(), BYTES_PER_SECOND - 2000 + 2 * BLOCK_BYTES);
    const std::vector<std::uint8_t> lastBlock = ScaledByInputGain(QuietBlock(200));
    EXPECT_TRUE(std::equal(lastBlock.begin(), lastBlock.end(), file.samples.end() - BLOCK_BYTES));

    // The reset's buffers arrive after the close and change nothing.
    DispatchPending();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(ReadWaveFile(files.front()).samples, file.samples);
}

// Only POSIX systems let a recording's folder be deleted while it is open,
// which makes its close fail on a real file system.
#ifndef _WIN32
TEST_F(CaptureControlTest, ACloseThatFailsReportsItOnceTheFileAndTheDeviceAreClosed)
{
    StartARecording();
    std::filesystem::remove_all(DayFolder());
    input.FailCall(ScriptedOperation::Close, 1, WAVE_ERROR);

    // A box's loop may process blocks: by the time the first one opens, the
    // close must be over and the state must say so, as the icon shows it.
    std::optional<DeviceState> stateUnderTheBox;
    bool deviceOpenUnderTheBox = true;
    std::string reason;
    messages.whileShowing = [&] {
        stateUnderTheBox = CurrentDeviceState();
        deviceOpenUnderTheBox = input.IsOpen();
        // What failed is noted with its message, for the tool's second line.
        reason = TakeFailureReason();
    };
    CloseCapture();

    EXPECT_EQ(
        messages.texts(), (std::vector<std::string> { "ERROR : File Close.", "ERROR : Device Close." }));
    EXPECT_EQ(stateUnderTheBox, DeviceState::Closed);
    EXPECT_FALSE(deviceOpenUnderTheBox);
    EXPECT_EQ(reason, "cannot close " + LatestRecordingPath() + ": No such file or directory");
    EXPECT_EQ(recorder.state.recording, 0);
    EXPECT_EQ(meter.positions.back(), 0);
    EXPECT_TRUE(RecordingsOnDisk().empty()) << "nothing was made anew";
}
#endif

TEST_F(CaptureControlTest, CloseWhileArmedOnlyStopsTheDeviceAndTheMeter)
{
    recorder.state.meterTarget = &meter;
    ASSERT_TRUE(OpenCapture());
    Deliver(QuietBlock(0));

    CloseCapture();

    EXPECT_EQ(CurrentDeviceState(), DeviceState::Closed);
    EXPECT_FALSE(input.IsOpen());
    EXPECT_EQ(meter.positions.back(), 0);
    EXPECT_TRUE(RecordingsOnDisk().empty());
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(CaptureControlTest, ALostDeviceEndsTheRecordingAsACompleteFile)
{
    StartARecording();

    ASSERT_TRUE(input.LoseDevice());
    EXPECT_FALSE(input.FillNext(QuietBlock(0))) << "a lost device delivers nothing more";
    DispatchPending();

    EXPECT_EQ(messages.texts(), std::vector<std::string> { "ERROR : Rec Process." });
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Closed);
    EXPECT_FALSE(input.IsOpen());
    EXPECT_EQ(meter.positions.back(), 0);
    const std::vector<std::filesystem::path> files = RecordingsOnDisk();
    ASSERT_EQ(files.size(), 1u);
    const WaveFileContents file = ReadWaveFile(files.front());
    ExpectCompleteWaveFile(file, true, "device lost");
    EXPECT_EQ(file.samples.size(), BYTES_PER_SECOND - 2000 + BLOCK_BYTES);
}

TEST_F(CaptureControlTest, ALossReportedForAnEarlierOpenIsIgnored)
{
    ASSERT_TRUE(OpenCapture());
    const WaveInHandle earlier = CaptureHandle();
    CloseCapture();
    ASSERT_TRUE(OpenCapture());
    ASSERT_NE(CaptureHandle(), earlier);

    CaptureDeviceLost(earlier);
    CaptureDeviceLost(NO_WAVE_IN);

    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
    EXPECT_TRUE(input.IsRunning());
}

TEST_F(CaptureControlTest, ShutdownClosesAnOpenDeviceAndReleasesTheBuffers)
{
    struct Row {
        const char* name;
        bool open;
        std::vector<ScriptedOperation> deviceCalls;
    };
    const Row rows[] = {
        { "armed", true,
            { ScriptedOperation::Reset, ScriptedOperation::UnprepareHeader,
                ScriptedOperation::UnprepareHeader, ScriptedOperation::UnprepareHeader,
                ScriptedOperation::UnprepareHeader, ScriptedOperation::Close } },
        { "closed", false, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(InitializeCapture());
        if (row.open) {
            ASSERT_TRUE(OpenCapture());
            // One buffer is already done and its notification still waits.
            ASSERT_TRUE(input.FillNext(QuietBlock(0)));
        }
        input.ClearCalls();

        ShutdownCapture();

        std::vector<ScriptedOperation> calls;
        for (const ScriptedCall& call : input.Calls())
            calls.push_back(call.operation);
        EXPECT_EQ(calls, row.deviceCalls);
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Closed);
        EXPECT_FALSE(input.IsOpen());
        // Notifications that outlive the buffers never touch them.
        DispatchPending();
        EXPECT_TRUE(messages.shown.empty());
    }
}

TEST_F(CaptureControlTest, BlocksFilledOnTheDevicesThreadArriveWholeAndInOrder)
{
    constexpr int blockCount = 12;
    std::vector<std::vector<std::uint8_t>> blocks;
    for (int i = 0; i < blockCount; ++i)
        blocks.push_back(QuietBlock(static_cast<std::int16_t>(i * 97)));
    ASSERT_TRUE(OpenCapture());

    // The device runs ahead while buffers are free, and waits when it holds none.
    std::thread device([&] {
        for (const std::vector<std::uint8_t>& block : blocks) {
            while (!input.FillNext(block))
                std::this_thread::yield();
        }
    });
    for (int received = 0; received < blockCount; ++received) {
        const std::optional<WaveNotification> notification = notifications.Take(std::chrono::seconds(10));
        ASSERT_TRUE(notification);
        Dispatch(*notification);
    }
    device.join();

    for (int i = 0; i < blockCount; ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::uint8_t> stored = ScaledByInputGain(blocks[i]);
        const std::uint8_t* inHistory = history.span((blockCount - i - 1) * BLOCK_BYTES, BLOCK_BYTES);
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), inHistory));
    }
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
    EXPECT_TRUE(messages.shown.empty());
}

}
