// The PortAudio backend on a real audio stack: numbering, the buffer cycle with
// the fed samples, a held processing thread and the backlog behind it, streams
// that are lost or only stood still, and a close on a server that does not answer.
#include "platform/portaudio/PortAudioWaveInput.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "capture/CaptureControl.h"
#include "capture/CaptureDevice.h"
#include "core/CaptureFormat.h"
#include "core/RecorderState.h"
#include "platform/FailureReason.h"
#include "platform/NotificationQueue.h"
#include "tests/platform/AudioStack.h"
#include "tests/platform/ChildProcess.h"
#include "tests/platform/TestSignal.h"
#include "tests/platform/WaveInputDriving.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// One second of audio is this many frames, which the overrun test uses as the least it must see
// dropped. It is 64-bit to compare directly with the frame counters.
constexpr std::uint64_t SAMPLE_RATE_HZ = 44100;
// Shared by the tests so that what is opened, queried and compared has one shape. The 44100 Hz
// rate is what makes "only48k" a refusing device, so changing it would change the outcome of the
// tests that rely on that refusal.
const CaptureFormat CAPTURE_FORMAT = FillCaptureFormat(1, SAMPLE_RATE_HZ, 16);

// Gives a test its own audio stack, a signal file and a notification queue. The tests create their
// PortAudioWaveInput as a local, so it is destroyed before these members and never outlives the
// queue it notifies.
class PortAudioWaveInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before a test builds its input and reads the device list, or PortAudio would
        // look for a server other than the one started here.
        stack.UseInThisProcess();
        signalFile = stack.directory() / "signal.raw";
        WriteRawSamples(signalFile, signal);
    }

    AudioStack stack;
    // Twenty seconds, so the feed outlasts the five-second hold of the overrun test. The same
    // vector is written to the file and later compared with the capture, so both sides of the
    // comparison come from one source.
    const std::vector<std::int16_t> signal = MakeSignal({ { 20.0, 10000, 512 } });
    std::filesystem::path signalFile;
    NotificationQueue notifications;
};

TEST_F(PortAudioWaveInputTest, NumbersTheInputDevicesAndAsksAboutTheFormatWithoutOpening)
{
    PortAudioWaveInput input;
    const std::vector<std::string> names = DeviceNames(input);
    for (const char* name : { "testmic", "stallmic", "only48k", "default" })
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is not listed";
    // Numbers start at 0, so the count itself is the first one out of range: with six names, 0 to
    // 5 are devices and 6 must be refused.
    std::string name;
    EXPECT_EQ(input.GetDeviceName(static_cast<std::uint32_t>(names.size()), name), WAVE_BAD_DEVICE);

    struct FormatCase {
        const char* name;
        std::int32_t deviceId;
        bool accepted;
    };
    // The two ends of the range are tried as well as real devices: the count is one too high, and
    // -2 shows that being negative is not enough to be taken for the default.
    const FormatCase cases[] = {
        { "the system default", WAVE_MAPPER, true },
        { "the sink's monitor by name", DeviceNumber(input, "testmic"), true },
        { "a device that records at 48000 Hz only", DeviceNumber(input, "only48k"), false },
        { "one past the last device", static_cast<std::int32_t>(names.size()), false },
        { "a negative number that is not the default", -2, false },
    };
    for (const FormatCase& formatCase : cases) {
        const WaveResult result = input.QueryFormat(formatCase.deviceId, CAPTURE_FORMAT);
        // Only acceptance or refusal is compared. The exact error code is left open and appears
        // just in the failure text.
        EXPECT_EQ(result == WAVE_OK, formatCase.accepted) << formatCase.name << ": result " << result;
    }
    // pactl prints a line for each recording stream the server knows, so empty output means that
    // none of the queries above left one behind.
    EXPECT_EQ(stack.Pactl({ "list", "short", "source-outputs" }), "") << "a format query left a stream open";
}

TEST_F(PortAudioWaveInputTest, ReadsTheListAfreshOnlyWhileNoDeviceIsOpen)
{
    const std::vector<std::string> reachable = stack.ClientEnvironment();
    // Points the process at a socket that does not exist, so the first listing finds no server.
    // The input is built after this and kept for the whole test, which makes the later listing a
    // second read by the same object.
    setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    PortAudioWaveInput input;
    std::vector<std::string> names = DeviceNames(input);
    EXPECT_EQ(std::find(names.begin(), names.end(), "testmic"), names.end())
        << "listed with no server to reach";

    stack.UseInThisProcess();
    names = DeviceNames(input);
    // Looked up again after the second listing, because a number is only a position in the list
    // and the list has just changed.
    const std::int32_t testmic = DeviceNumber(input, "testmic");
    ASSERT_GE(testmic, 0) << "the server that came up was not seen";

    WaveInHandle device = NO_WAVE_IN;
    ASSERT_EQ(input.Open(&device, testmic, CAPTURE_FORMAT, &notifications), WAVE_OK);
    CaptureBuffers buffers;
    QueueBuffers(input, device, buffers, 4);
    ASSERT_EQ(input.Start(device), WAVE_OK);
    // With the server out of reach again, a fresh read would lose "testmic" as it did at the
    // start. Getting the same names back therefore shows that the earlier list was reused.
    setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    EXPECT_EQ(DeviceNames(input), names) << "the list changed under an open device";
    // PortAudio renews its device list only by being terminated and initialized again, which
    // closes open streams. A block that still arrives shows this was not done under the open
    // device.
    const std::optional<WaveNotification> delivered = notifications.Take(5s);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->kind, WaveNotification::Kind::BufferDone)
        << "asking for the list disturbed the stream";
    WithinTimeLimit("Close", [&] { EXPECT_EQ(input.Close(device), WAVE_OK); });
}

// Goes through the capture layer instead of the input alone. OpenCapture takes no arguments: it
// reads the device from the global recorder settings and uses the input set by UseWaveInput, so
// both have to be in place before it is called.
TEST_F(PortAudioWaveInputTest, OpenCaptureOnARefusingDeviceLeavesNothingOpen)
{
    PortAudioWaveInput input;
    UseWaveInput(&input);
    LoadDefaults();
    recorder.state.trayWindow = &notifications;
    ASSERT_TRUE(InitializeCapture());

    recorder.settings.deviceId = DeviceNumber(input, "only48k");
    EXPECT_FALSE(OpenCapture());
    EXPECT_FALSE(IsCaptureOpen());
    EXPECT_EQ(recorder.state.armed, 0);
    // Asks the server as well as the program's own state, since a stream could remain there
    // although IsCaptureOpen says no.
    EXPECT_EQ(stack.Pactl({ "list", "short", "source-outputs" }), "") << "a stream stayed open";

    // Nothing half-open stands in the way of the next device.
    recorder.settings.deviceId = DeviceNumber(input, "testmic");
    EXPECT_TRUE(OpenCapture());
    WithinTimeLimit("CloseCapture", [] { CloseCapture(); });
    ShutdownCapture();
    // The recorder and the capture layer are global, while the queue and the input belong to this
    // test. Both pointers are cleared after the shutdown, so that later tests do not reach
    // destroyed objects.
    recorder.state.trayWindow = nullptr;
    UseWaveInput(nullptr);
}

TEST_F(PortAudioWaveInputTest, FillsTheBuffersInOrderWithTheFedSamplesAndResetReturnsTheRest)
{
    PortAudioWaveInput input;
    const std::int32_t testmic = DeviceNumber(input, "testmic");
    ASSERT_GE(testmic, 0);
    WaveInHandle device = NO_WAVE_IN;
    ASSERT_EQ(input.Open(&device, testmic, CAPTURE_FORMAT, &notifications), WAVE_OK);
    // One input holds one open device at a time, so a second open is refused even for the same
    // device, and the first stream has to carry on through the rest of the test.
    WaveInHandle second = NO_WAVE_IN;
    EXPECT_EQ(input.Open(&second, testmic, CAPTURE_FORMAT, &notifications), WAVE_DEVICE_IN_USE);

    CaptureBuffers buffers;
    QueueBuffers(input, device, buffers, 4);
    // A queued header belongs to the input until it is notified. Queuing it twice or unpreparing
    // it early must be refused without disturbing its place, which the order check below would
    // reveal.
    EXPECT_EQ(input.AddBuffer(device, &buffers.headers[0]), WAVE_STILL_QUEUED);
    EXPECT_EQ(input.UnprepareHeader(device, &buffers.headers[0]), WAVE_STILL_QUEUED);
    // Fed before the start, so the signal is on its way when the first buffers fill.
    stack.Feed(signalFile);
    ASSERT_EQ(input.Start(device), WAVE_OK);

    std::vector<std::int16_t> captured;
    // Buffers come back in the order they were queued: 0, 1, 2, 3, 0 and so on. After 15 blocks
    // this stands at 15 % 4 = 3, so the reset below must return 3, 0, 1, 2.
    int expectedIndex = 0;
    for (int block = 0; block < 15; ++block) {
        const std::optional<WaveNotification> notification = notifications.Take(5s);
        ASSERT_TRUE(notification) << "block " << block << " never came";
        ASSERT_EQ(notification->kind, WaveNotification::Kind::BufferDone);
        ASSERT_EQ(notification->device, device);
        ASSERT_EQ(buffers.IndexOf(notification->header), expectedIndex) << "block " << block;
        const WaveHeader& header = *notification->header;
        ASSERT_TRUE(header.dwFlags & WHDR_DONE);
        ASSERT_EQ(header.dwBytesRecorded, BLOCK_BYTES);
        // Copied out before the header is handed back, because from AddBuffer on the input may
        // fill the same memory again.
        const std::vector<std::int16_t> content = ContentOf(header);
        captured.insert(captured.end(), content.begin(), content.end());
        ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
        expectedIndex = (expectedIndex + 1) % 4;
    }

    WithinTimeLimit("Reset", [&] { EXPECT_EQ(input.Reset(device), WAVE_OK); });
    // Every buffer still queued is back, in order, notified before Reset returned.
    for (int returned = 0; returned < 4; ++returned) {
        // TryTake does not wait, so a notification sent only after Reset returned would fail here.
        // Take with a time limit would hide that.
        const std::optional<WaveNotification> notification = notifications.TryTake();
        ASSERT_TRUE(notification) << "buffer " << returned << " of the reset was not notified";
        ASSERT_EQ(buffers.IndexOf(notification->header), expectedIndex);
        EXPECT_TRUE(notification->header->dwFlags & WHDR_DONE);
        EXPECT_EQ(input.UnprepareHeader(device, notification->header), WAVE_OK);
        // What the reset returned is joined to the full blocks, so the gap check also covers the
        // samples that were in the buffers when recording was cut off.
        const std::vector<std::int16_t> content = ContentOf(*notification->header);
        captured.insert(captured.end(), content.begin(), content.end());
        expectedIndex = (expectedIndex + 1) % 4;
    }
    EXPECT_FALSE(notifications.TryTake()) << "more notifications than buffers";
    EXPECT_EQ(input.Losses().overrunCount, 0u);
    ExpectGapFreeRunOfSignal(signal, captured);

    WithinTimeLimit("Close", [&] { EXPECT_EQ(input.Close(device), WAVE_OK); });
    EXPECT_EQ(input.Start(device), WAVE_INVALID_HANDLE) << "the closed handle still works";
}

TEST_F(PortAudioWaveInputTest, APauseOfSecondsLosesNoSampleAndIsNotTakenForALostStream)
{
    // Declared outside the loop because the pause cases share it: the list is given a reference to
    // it, and the child process it ends up holding is waited for after the last case.
    std::unique_ptr<ChildProcess> stopper;
    for (const SecondsLongPause& pauseCase : SecondsLongPauses(stopper)) {
        SCOPED_TRACE(pauseCase.name);
        // A queue and an input for each case, so a notification left over from one pause cannot be
        // counted as a block of the next.
        NotificationQueue caseNotifications;
        PortAudioWaveInput input;
        WaveInHandle device = NO_WAVE_IN;
        ASSERT_EQ(
            input.Open(&device, DeviceNumber(input, "testmic"), CAPTURE_FORMAT, &caseNotifications), WAVE_OK);
        CaptureBuffers buffers;
        QueueBuffers(input, device, buffers, 4);
        stack.Feed(signalFile);
        ASSERT_EQ(input.Start(device), WAVE_OK);

        std::vector<std::int16_t> captured;
        for (int block = 0; block < 40; ++block) {
            const std::optional<WaveNotification> notification = caseNotifications.Take(10s);
            ASSERT_TRUE(notification) << "block " << block << " never came";
            ASSERT_EQ(notification->kind, WaveNotification::Kind::BufferDone)
                << "the stream was taken for lost at block " << block;
            const std::vector<std::int16_t> content = ContentOf(*notification->header);
            captured.insert(captured.end(), content.begin(), content.end());
            // The pause falls before this buffer is handed back, so the other three are all the
            // input has to fill meanwhile. Blocks 6 to 39 then show that the stream goes on and
            // that the audio from the pause is delivered.
            if (block == 5)
                pauseCase.pause();
            ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
        }
        const PortAudioWaveInput::LossCounts losses = input.Losses();
        WithinTimeLimit("Close", [&] { EXPECT_EQ(input.Close(device), WAVE_OK); });

        // The backlog took what came meanwhile, and the audio server kept what
        // came while this process stood still (it buffers seconds of a stream).
        EXPECT_EQ(losses.overrunCount, 0u);
        EXPECT_EQ(losses.droppedFrameCount, 0u);
        EXPECT_EQ(losses.hostOverflowCount, 0u);
        ExpectGapFreeRunOfSignal(signal, captured);
    }
    // At least one case must have started the child, otherwise that kind of pause was never tried.
    // Exit status 0 confirms that it did its part.
    ASSERT_TRUE(stopper);
    EXPECT_EQ(stopper->Wait(5s), 0);
}

TEST_F(PortAudioWaveInputTest, CountsTheAudioThatOverrunsTheBacklogAndGoesOnAfterOneGap)
{
    // A backlog of one second (a ring of about three), so that a short hold overruns it.
    PortAudioWaveInput input(1s);
    WaveInHandle device = NO_WAVE_IN;
    ASSERT_EQ(input.Open(&device, DeviceNumber(input, "testmic"), CAPTURE_FORMAT, &notifications), WAVE_OK);
    CaptureBuffers buffers;
    // A single buffer, so that while the test holds it nothing is queued and all arriving audio
    // has to go to the backlog.
    QueueBuffers(input, device, buffers, 1);
    stack.Feed(signalFile);
    std::this_thread::sleep_for(500ms); // the first buffer then holds the signal, not the silence before it
    ASSERT_EQ(input.Start(device), WAVE_OK);

    std::vector<std::vector<std::int16_t>> blocks;
    std::vector<std::size_t> blocksAfterGap;
    for (int block = 0; block < 40; ++block) {
        const std::optional<WaveNotification> notification = notifications.Take(5s);
        ASSERT_TRUE(notification) << "block " << block << " never came";
        ASSERT_EQ(notification->kind, WaveNotification::Kind::BufferDone) << "block " << block;
        // Noted before the block is added, so the size is the index this block is about to get:
        // with four blocks stored, a flagged fifth one is recorded as 4.
        if (notification->header->dwFlags & WHDR_AFTER_GAP)
            blocksAfterGap.push_back(blocks.size());
        blocks.push_back(ContentOf(*notification->header));
        // Five seconds against a ring of about three leaves roughly two that do not fit, near
        // 88200 frames. The check below asks for 44100, which leaves room for timing.
        if (block == 0)
            std::this_thread::sleep_for(5s);
        ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
    }
    const PortAudioWaveInput::LossCounts losses = input.Losses();
    WithinTimeLimit("Close", [&] { EXPECT_EQ(input.Close(device), WAVE_OK); });
    // At least as many, not exactly: the stream was still running between reading the losses and
    // closing it.
    EXPECT_GE(input.OverrunCount(), losses.overrunCount) << "the count of the closed stream is gone";

    // Held past what the ring takes: what did not fit is counted, in whole
    // frames, as one overrun; the block before it ends where the audio stopped,
    // the one after carries the gap, and the audio goes on from there.
    EXPECT_EQ(losses.overrunCount, 1u);
    EXPECT_GE(losses.droppedFrameCount, SAMPLE_RATE_HZ);
    ExpectOneGapOfDroppedFrames(signal, blocks, blocksAfterGap, losses.droppedFrameCount);
}

TEST_F(PortAudioWaveInputTest, ReportsAStreamThatIsLostAndAbortsIt)
{
    struct LossCase {
        const char* name;
        const char* device;
        // Run once the stream is going. The "stallmic" case does nothing here, since a source that
        // stays silent from the start must be reported without any outside event.
        std::function<void(AudioStack&)> breakStream;
    };
    const LossCase cases[] = {
        { "the audio server goes away", "testmic", [](AudioStack& s) { s.KillServer(); } },
        { "the stream is moved to a source that gives nothing", "testmic",
            [](AudioStack& s) {
                EXPECT_TRUE(s.Pactl({ "unload-module", "module-null-sink" }));
            } },
        { "the source never delivers", "stallmic", [](AudioStack&) {} },
    };
    for (const LossCase& lossCase : cases) {
        SCOPED_TRACE(lossCase.name);
        // A fresh stack for each case, because the cases kill the server or unload its sink and
        // the next one needs both.
        AudioStack caseStack;
        caseStack.UseInThisProcess();
        NotificationQueue caseNotifications;
        PortAudioWaveInput input;
        WaveInHandle device = NO_WAVE_IN;
        ASSERT_EQ(
            input.Open(&device, DeviceNumber(input, lossCase.device), CAPTURE_FORMAT, &caseNotifications),
            WAVE_OK);
        CaptureBuffers buffers;
        QueueBuffers(input, device, buffers, 4);
        ASSERT_EQ(input.Start(device), WAVE_OK);
        std::this_thread::sleep_for(600ms);
        lossCase.breakStream(caseStack);

        bool lost = false;
        while (!lost) {
            const std::optional<WaveNotification> notification = caseNotifications.Take(15s);
            ASSERT_TRUE(notification) << "the loss was never reported";
            ASSERT_EQ(notification->device, device);
            // Blocks that arrive before the loss are handed straight back, so all four buffers are
            // with the input when the loss is reported. That is why the reset must return exactly
            // 4.
            if (notification->kind == WaveNotification::Kind::DeviceLost)
                lost = true;
            else
                ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
        }
        WithinTimeLimit("Reset", [&] { EXPECT_EQ(input.Reset(device), WAVE_OK); });
        int returned = 0;
        while (const std::optional<WaveNotification> notification = caseNotifications.TryTake()) {
            EXPECT_EQ(notification->kind, WaveNotification::Kind::BufferDone)
                << "the loss was reported twice";
            ++returned;
        }
        EXPECT_EQ(returned, 4) << "the reset did not return every queued buffer";
        // The result is ignored because the server may be gone by now. Only that the call returns
        // in time matters.
        WithinTimeLimit("Close", [&] { (void)input.Close(device); });
    }
}

TEST_F(PortAudioWaveInputTest, ClosingOnAServerThatDoesNotAnswerEndsInTimeAndTheNextOpenWaitsForTheClose)
{
    for (const AudioServer server : { AudioServer::PulseAudio, AudioServer::PipeWire }) {
        SCOPED_TRACE(server == AudioServer::PulseAudio ? "PulseAudio" : "PipeWire");
        AudioStack caseStack(server);
        caseStack.UseInThisProcess();
        NotificationQueue caseNotifications;
        PortAudioWaveInput input;
        // Read while the server still answers, to compare with the list given during the stall.
        const std::vector<std::string> names = DeviceNames(input);
        const std::int32_t testmic = DeviceNumber(input, "testmic");
        WaveInHandle device = NO_WAVE_IN;
        ASSERT_EQ(input.Open(&device, testmic, CAPTURE_FORMAT, &caseNotifications), WAVE_OK);
        CaptureBuffers buffers;
        QueueBuffers(input, device, buffers, 4);
        ASSERT_EQ(input.Start(device), WAVE_OK);
        // Two blocks taken and handed back: the reset returns the rest from buffer 2 on.
        for (int block = 0; block < 2; ++block) {
            const std::optional<WaveNotification> notification = caseNotifications.Take(5s);
            ASSERT_TRUE(notification) << "block " << block << " never came";
            ASSERT_EQ(notification->kind, WaveNotification::Kind::BufferDone);
            ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
        }

        // Stopped, the server answers neither the abort nor the close (each
        // waits half a minute for it), as capture's close makes them.
        caseStack.StallServer();
        const auto closing = std::chrono::steady_clock::now();
        WithinTimeLimit("Reset", [&] { EXPECT_EQ(input.Reset(device), WAVE_OK); });
        for (int returned = 0; returned < 4; ++returned) {
            const std::optional<WaveNotification> notification = caseNotifications.TryTake();
            ASSERT_TRUE(notification) << "buffer " << returned << " of the reset was not notified";
            EXPECT_EQ(notification->kind, WaveNotification::Kind::BufferDone);
            // With buffers 0 and 1 requeued behind 2 and 3, the order is 2, 3, 0, 1. A block
            // completed just before the stall does not change this: it is simply the first of the
            // four.
            EXPECT_EQ(buffers.IndexOf(notification->header), (2 + returned) % 4);
            EXPECT_TRUE(notification->header->dwFlags & WHDR_DONE);
            EXPECT_EQ(input.UnprepareHeader(device, notification->header), WAVE_OK);
        }
        WithinTimeLimit("Close", [&] { EXPECT_EQ(input.Close(device), WAVE_OK); });
        // Covers Reset and Close together, so neither may use up the server's own half-minute
        // wait.
        EXPECT_LT(std::chrono::steady_clock::now() - closing, 2 * PortAudioWaveInput::CLOSE_WAIT)
            << "the close waited for the server";
        EXPECT_EQ(input.Start(device), WAVE_INVALID_HANDLE) << "the closed handle still works";

        // The close left behind is still inside PortAudio: the list is the one
        // last read, and an open is refused at once with the reason (either
        // would wait for the server if it called PortAudio).
        WithinTimeLimit("GetDeviceCount", [&] { EXPECT_EQ(DeviceNames(input), names); });
        WaveInHandle next = NO_WAVE_IN;
        WithinTimeLimit("Open",
            [&] { EXPECT_EQ(input.Open(&next, testmic, CAPTURE_FORMAT, &caseNotifications), WAVE_ERROR); });
        const std::string reason = TakeFailureReason();
        EXPECT_NE(reason.find("the previous stream is still closing"), std::string::npos) << reason;
        // A refused open must leave the handle untouched, so the caller cannot mistake it for a
        // device.
        EXPECT_EQ(next, NO_WAVE_IN);

        // Once the server answers, the close ends and the device records again,
        // the fed samples whole: no late callback of the old stream came in between.
        caseStack.ResumeServer();
        caseStack.Feed(signalFile);
        WaveResult reopened = WAVE_ERROR;
        // Sleeps before each try, up to 100 times 100 ms, so the old close gets about ten seconds
        // to finish. Refusals until then are expected and are not failures.
        for (int attempt = 0; attempt < 100 && reopened != WAVE_OK; ++attempt) {
            std::this_thread::sleep_for(100ms);
            reopened = input.Open(&next, testmic, CAPTURE_FORMAT, &caseNotifications);
        }
        ASSERT_EQ(reopened, WAVE_OK) << TakeFailureReason();
        // Checked before buffers are queued on the new stream, so anything found here could not be
        // one of its blocks.
        EXPECT_FALSE(caseNotifications.TryTake()) << "the closed stream notified after its close";
        // The same buffers serve again, which is allowed because all four were returned and
        // unprepared after the reset.
        QueueBuffers(input, next, buffers, 4);
        ASSERT_EQ(input.Start(next), WAVE_OK);
        std::vector<std::int16_t> captured;
        for (int block = 0; block < 30; ++block) {
            const std::optional<WaveNotification> notification = caseNotifications.Take(5s);
            ASSERT_TRUE(notification) << "block " << block << " of the next stream never came";
            ASSERT_EQ(notification->kind, WaveNotification::Kind::BufferDone);
            ASSERT_EQ(notification->device, next);
            const std::vector<std::int16_t> content = ContentOf(*notification->header);
            captured.insert(captured.end(), content.begin(), content.end());
            ASSERT_EQ(input.AddBuffer(next, notification->header), WAVE_OK);
        }
        ExpectGapFreeRunOfSignal(signal, captured);
        WithinTimeLimit("Close", [&] { EXPECT_EQ(input.Close(next), WAVE_OK); });
    }
}

}
