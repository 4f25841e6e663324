// Coming back by itself: the same input found again by name, a failed file
// that ends only its recording, and each message shown once until what failed
// has come back.
#include <filesystem>

#include "capture/CaptureControl.h"
#include "capture/Reconnection.h"
#include "tests/capture/CaptureFixture.h"

namespace {

std::vector<std::uint8_t> QuietBlock()
{
    return RampSamples(BLOCK_SAMPLES, 0, 1);
}

std::vector<std::uint8_t> LoudBlock()
{
    std::vector<std::uint8_t> block = QuietBlock();
    PutSample(&block[2000], 30000);
    return block;
}

class ReconnectionTest : public CaptureFixture {
protected:
    void SetUp() override
    {
        CaptureFixture::SetUp();
        SetReconnecting(true);
        recorder.settings.highQuality = 1;
        recorder.settings.postSeconds = 1;
    }
    void TearDown() override
    {
        SetReconnecting(false);
        CaptureFixture::TearDown();
    }

    // Loud, then quiet past the post-record: one recording made and closed.
    void RecordOneStretch()
    {
        Deliver(LoudBlock());
        for (int block = 0; block < 6; ++block)
            Deliver(QuietBlock());
    }
};

TEST_F(ReconnectionTest, ALostInputIsOpenedAgainByItsNameUnderWhateverNumberItNowHas)
{
    input.SetDevices({ { "Line In", true }, { "Scanner", true } });
    recorder.settings.deviceId = 1;
    ASSERT_TRUE(OpenCapture());
    Deliver(LoudBlock());
    ASSERT_EQ(CurrentDeviceState(), DeviceState::Recording);

    ASSERT_TRUE(input.LoseDevice());
    DispatchPending();
    // Closed before the message, the recording complete; the input awaited.
    EXPECT_EQ(messages.texts(), std::vector<std::string> { "ERROR : Rec Process." });
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Closed);
    ASSERT_TRUE(AwaitingInput());
    EXPECT_EQ(AwaitedInputLabel(), "Scanner");
    ASSERT_EQ(RecordingsOnDisk().size(), 1u);
    ExpectCompleteWaveFile(ReadWaveFile(RecordingsOnDisk().front()), true, "the recording of the lost input");

    // Gone from the list: nothing is opened in its place.
    input.SetDevices({ { "Line In", true } });
    EXPECT_FALSE(RetryInput());
    EXPECT_FALSE(input.IsOpen());
    // Back, under another number.
    input.SetDevices({ { "Scanner", true }, { "Line In", true } });
    input.FailCall(ScriptedOperation::Open, 1, WAVE_NO_DRIVER);
    EXPECT_FALSE(RetryInput()) << "an open that fails is tried again later";
    EXPECT_TRUE(AwaitingInput());
    ASSERT_TRUE(RetryInput());
    EXPECT_FALSE(AwaitingInput());
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
    EXPECT_EQ(input.OpenedDeviceId(), 0);
    EXPECT_EQ(recorder.settings.deviceId, 0);
    EXPECT_EQ(messages.shown.size(), 1u) << "the tries showed a message";

    // Lost again once back: told again.
    ASSERT_TRUE(input.LoseDevice());
    DispatchPending();
    EXPECT_EQ(messages.shown.size(), 2u);
    EXPECT_TRUE(AwaitingInput());
}

TEST_F(ReconnectionTest, TheDefaultInputIsAwaitedAsTheDefault)
{
    recorder.settings.deviceId = WAVE_MAPPER;
    ASSERT_TRUE(OpenCapture());
    ASSERT_TRUE(input.LoseDevice());
    DispatchPending();
    ASSERT_TRUE(AwaitingInput());
    EXPECT_EQ(AwaitedInputLabel(), "the default input");
    input.SetDevices({ { "Refusing Mic", false }, { "USB Mic", true } });
    ASSERT_TRUE(RetryInput());
    EXPECT_EQ(recorder.settings.deviceId, WAVE_MAPPER);
    EXPECT_EQ(input.OpenedDeviceId(), WAVE_MAPPER);
}

TEST_F(ReconnectionTest, TheUsersOwnOpenOrCloseEndsTheWaitingAndShowsItsMessage)
{
    ASSERT_TRUE(OpenCapture());
    ASSERT_TRUE(input.LoseDevice());
    DispatchPending();
    ASSERT_TRUE(AwaitingInput());
    input.FailCall(ScriptedOperation::Open, 1, WAVE_BAD_DEVICE);
    EXPECT_FALSE(ToggleCapture());
    EXPECT_FALSE(AwaitingInput());
    EXPECT_EQ(
        messages.texts(), (std::vector<std::string> { "ERROR : Rec Process.", "ERROR : Device Open." }));
    EXPECT_FALSE(RetryInput()) << "nothing is awaited any more";
    EXPECT_FALSE(input.IsOpen());
}

TEST_F(ReconnectionTest, AFailedFileEndsOnlyItsRecordingAndIsToldOnceUntilARecordingIsMadeAgain)
{
    const std::string base = recorder.settings.baseFolder;
    // No day folder can be made under a base folder that is not there.
    const std::string missing = (folder.path() / "missing" / "deeper").string();
    ASSERT_TRUE(OpenCapture());
    recorder.settings.baseFolder = missing;
    RecordOneStretch();
    RecordOneStretch();
    EXPECT_EQ(messages.texts(), std::vector<std::string> { "ERROR : File Create." });
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed) << "listening ended with the file";
    EXPECT_TRUE(input.IsRunning());

    recorder.settings.baseFolder = base;
    RecordOneStretch();
    ASSERT_EQ(RecordingsOnDisk().size(), 1u);
    ExpectCompleteWaveFile(ReadWaveFile(RecordingsOnDisk().front()), true, "the recording after the failure");
    EXPECT_EQ(messages.shown.size(), 1u);

    // A recording made whole: a new failure is told again.
    recorder.settings.baseFolder = missing;
    RecordOneStretch();
    EXPECT_EQ(
        messages.texts(), (std::vector<std::string> { "ERROR : File Create.", "ERROR : File Create." }));
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
}

}
