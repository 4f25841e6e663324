// The libpulse backend on real sound servers, PulseAudio and PipeWire's pulse
// server alike: the sources as listed, the buffer cycle with the samples fed to
// the chosen source, a held processing thread and the backlog behind it, streams
// that are lost or only stood still, and what each failure says.
#include "platform/pulse/PulseWaveInput.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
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

using namespace std::chrono_literals;

namespace {

// Unsigned 64-bit, so that frame counts compare with it directly and 0.7 * SAMPLE_RATE_HZ below
// works out in double.
constexpr std::uint64_t SAMPLE_RATE_HZ = 44100;
const CaptureFormat CAPTURE_FORMAT = FillCaptureFormat(1, SAMPLE_RATE_HZ, 16);

// Removes the second sink, and so its monitor, as when a device is pulled out.
void RemoveScanner(AudioStack& stack)
{
    // pactl's short list has one module a line with tab-separated fields, the index first and the
    // arguments further on, so the sink is found by the argument it was loaded with.
    const std::optional<std::string> modules = stack.Pactl({ "list", "short", "modules" });
    // A fatal assertion leaves only this helper, not the test that called it, so the caller goes
    // on with the sink still there and the failure recorded.
    ASSERT_TRUE(modules);
    std::istringstream lines(*modules);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("sink_name=scanner") != std::string::npos) {
            // The text before the first tab is the module's index:
            // "23\tmodule-null-sink\tsink_name=scanner" gives "23". Unloading by index takes out
            // this one sink, whereas the module's name would take out every null sink.
            EXPECT_TRUE(stack.Pactl({ "unload-module", line.substr(0, line.find('\t')) }));
            return;
        }
    }
    ADD_FAILURE() << "no module made the scanner sink:\n" << *modules;
}

// Takes notifications until the device is reported lost, handing every
// returned buffer back; false when the loss never comes.
bool TakeUntilLost(PulseWaveInput& input, NotificationQueue& notifications, WaveInHandle device)
{
    // The 15 seconds are for each notification, not for the whole loop. They must stay above the
    // longest silence a loss case waits out, which is 10 seconds, or the loop would give up before
    // the report.
    while (const std::optional<WaveNotification> notification = notifications.Take(15s)) {
        EXPECT_EQ(notification->device, device);
        if (notification->kind == WaveNotification::Kind::DeviceLost)
            return true;
        // Handing each buffer back keeps the number queued as it was at the start, which the
        // caller relies on when it counts what Reset returns after the loss.
        EXPECT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
    }
    return false;
}

// The parameter is the sound server, so each test body runs once per server, with a fixture and an
// AudioStack of its own each time.
class PulseWaveInputTest : public ::testing::TestWithParam<AudioServer> {
protected:
    void SetUp() override
    {
        // SetUp runs ahead of the test body, so this process is directed to the test's server
        // before the body makes its PulseWaveInput.
        stack.UseInThisProcess();
        signalFile = stack.directory() / "signal.raw";
        WriteRawSamples(signalFile, signal);
    }

    // A stream of this process still connected to the server.
    bool StreamLeftOpen() const
    {
        const std::optional<std::string> outputs = stack.Pactl({ "list", "short", "source-outputs" });
        // When pactl itself fails there is no list, and that counts as a stream left open, so that
        // a check expecting false fails instead of passing on no evidence. The list is not
        // filtered by process: it relies on nothing else recording from this server.
        return !outputs || !outputs->empty();
    }

    AudioStack stack { GetParam() };
    const std::vector<std::int16_t> signal = MakeSignal({ { 20.0, 10000, 512 } });
    std::filesystem::path signalFile;
    // Open is given a pointer to this queue. A test's PulseWaveInput is a local of the test body
    // and so is destroyed before the fixture's members, which keeps the pointer valid for as long
    // as the input exists.
    NotificationQueue notifications;
};

TEST_P(PulseWaveInputTest, ListsTheSourcesInputsFirstByDescriptionAndAsksAboutTheFormatWithoutOpening)
{
    PulseWaveInput input;
    const std::vector<std::string> names = DeviceNames(input);
    std::vector<std::string> systemNames;
    // The loop index is the device number, so a place in systemNames is also a place in names and
    // a number that can be opened.
    for (std::uint32_t i = 0; i < names.size(); ++i)
        systemNames.push_back(input.GetDeviceSystemName(i));
    // A name that is not found gives the size of the list, one past the last number, which is why
    // the results are compared with names.size().
    const auto position = [&systemNames](const char* name) {
        return std::find(systemNames.begin(), systemNames.end(), name) - systemNames.begin();
    };
    const auto scanner = static_cast<std::size_t>(position("scanner.monitor"));
    // Fatal, because the next line indexes names with this number.
    ASSERT_LT(scanner, names.size()) << "the second sink's monitor is not listed";
    EXPECT_EQ(names[scanner], std::string("Monitor of ") + SCANNER_DESCRIPTION)
        << "not the server's own description, outside ASCII as it is";
    EXPECT_LT(position("stallmic"), position("testsink.monitor")) << "an input came after a monitor";
    // The comparison above would also hold with testsink.monitor missing: in a list of three its
    // position would be 3, after any input. This line rules that out.
    EXPECT_LT(position("testsink.monitor"), static_cast<std::ptrdiff_t>(names.size()));
    std::string name;
    EXPECT_EQ(input.GetDeviceName(static_cast<std::uint32_t>(names.size()), name), WAVE_BAD_DEVICE);

    struct FormatCase {
        const char* name;
        std::int32_t deviceId;
        CaptureFormat format;
        bool accepted;
    };
    // The two numbers out of range lie on either side of the valid ones. The -2 shows that
    // WAVE_MAPPER alone stands for the default source, not just any negative number.
    const FormatCase cases[] = {
        { "the server's default source", WAVE_MAPPER, CAPTURE_FORMAT, true },
        { "a monitor chosen by number", static_cast<std::int32_t>(scanner), CAPTURE_FORMAT, true },
        { "a rate the server converts to", WAVE_MAPPER, FillCaptureFormat(1, 48000, 16), true },
        { "8-bit samples", WAVE_MAPPER, FillCaptureFormat(1, SAMPLE_RATE_HZ, 8), false },
        { "one past the last source", static_cast<std::int32_t>(names.size()), CAPTURE_FORMAT, false },
        { "a negative number that is not the default", -2, CAPTURE_FORMAT, false },
    };
    for (const FormatCase& formatCase : cases) {
        const WaveResult result = input.QueryFormat(formatCase.deviceId, formatCase.format);
        EXPECT_EQ(result == WAVE_OK, formatCase.accepted) << formatCase.name << ": result " << result;
        const std::string reason = TakeFailureReason();
        // Checks both directions: a refusal must leave a reason, and an accepted format must leave
        // none.
        EXPECT_EQ(reason.empty(), formatCase.accepted) << formatCase.name << ": " << reason;
    }
    // Asked while input still exists, so a stream that only its destructor would close is found
    // here.
    EXPECT_FALSE(StreamLeftOpen()) << "a format query left a stream open";
}

TEST_P(PulseWaveInputTest, FillsTheBuffersInOrderFromTheChosenSourceAndResetReturnsTheRest)
{
    PulseWaveInput input;
    const std::int32_t scanner = DeviceNumber(input, "scanner.monitor");
    ASSERT_GE(scanner, 0);
    WaveInHandle device = NO_WAVE_IN;
    ASSERT_EQ(input.Open(&device, scanner, CAPTURE_FORMAT, &notifications), WAVE_OK);
    WaveInHandle second = NO_WAVE_IN;
    // One input holds one stream at a time. The refused second open must leave the first
    // untouched, since the rest of the test runs on it.
    EXPECT_EQ(input.Open(&second, scanner, CAPTURE_FORMAT, &notifications), WAVE_DEVICE_IN_USE);

    CaptureBuffers buffers;
    QueueBuffers(input, device, buffers, 4);
    // A header that is still queued may be neither queued again nor unprepared. Both refusals must
    // also leave the queue as it was, or the order checked below would break.
    EXPECT_EQ(input.AddBuffer(device, &buffers.headers[0]), WAVE_STILL_QUEUED);
    EXPECT_EQ(input.UnprepareHeader(device, &buffers.headers[0]), WAVE_STILL_QUEUED);
    // The default source hears another signal: a capture of it would not match.
    const std::filesystem::path otherFile = stack.directory() / "other.raw";
    WriteRawSamples(otherFile, MakeSignal({ { 20.0, 0, 20000 } }));
    stack.Feed(otherFile);
    stack.Feed(signalFile, "scanner");
    ASSERT_EQ(input.Start(device), WAVE_OK);

    std::vector<std::int16_t> captured;
    // Buffers come back in the order they were queued, and each goes to the end of the queue
    // again, so the index runs 0, 1, 2, 3, 0 and so on.
    int expectedIndex = 0;
    for (int block = 0; block < 15; ++block) {
        const std::optional<WaveNotification> notification = notifications.Take(5s);
        ASSERT_TRUE(notification) << "block " << block << " never came";
        // The streamed message is evaluated only when the assertion fails, so on the good path
        // TakeFailureReason is not called here.
        ASSERT_EQ(notification->kind, WaveNotification::Kind::BufferDone) << TakeFailureReason();
        ASSERT_EQ(notification->device, device);
        ASSERT_EQ(buffers.IndexOf(notification->header), expectedIndex) << "block " << block;
        const WaveHeader& header = *notification->header;
        ASSERT_TRUE(header.dwFlags & WHDR_DONE);
        ASSERT_EQ(header.dwBytesRecorded, BLOCK_BYTES);
        EXPECT_TRUE(input.CompletedAt(&header)) << "block " << block << " has no time of completion";
        // The samples are copied out before AddBuffer, because from then on the input may write
        // into this buffer again.
        const std::vector<std::int16_t> content = ContentOf(header);
        captured.insert(captured.end(), content.begin(), content.end());
        ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
        expectedIndex = (expectedIndex + 1) % 4;
    }
    EXPECT_EQ(input.StreamSourceName(), "scanner.monitor");

    WithinTimeLimit("Reset", [&] { EXPECT_EQ(input.Reset(device), WAVE_OK); });
    // Every buffer still queued is back, in order, notified before Reset returned.
    for (int returned = 0; returned < 4; ++returned) {
        // After 15 blocks expectedIndex is 15 % 4 = 3, so the reset must return buffers 3, 0, 1
        // and 2. TryTake does not wait for a late one.
        const std::optional<WaveNotification> notification = notifications.TryTake();
        ASSERT_TRUE(notification) << "buffer " << returned << " of the reset was not notified";
        ASSERT_EQ(buffers.IndexOf(notification->header), expectedIndex);
        EXPECT_TRUE(notification->header->dwFlags & WHDR_DONE);
        EXPECT_EQ(input.UnprepareHeader(device, notification->header), WAVE_OK);
        // What the reset returned is appended too, so the check for gaps also covers the seam
        // between the last full block and the audio in hand when the stream was reset.
        const std::vector<std::int16_t> content = ContentOf(*notification->header);
        captured.insert(captured.end(), content.begin(), content.end());
        expectedIndex = (expectedIndex + 1) % 4;
    }
    EXPECT_FALSE(notifications.TryTake()) << "more notifications than buffers";
    EXPECT_EQ(input.OverrunCount(), 0u);
    ExpectGapFreeRunOfSignal(signal, captured);

    WithinTimeLimit("Close", [&] { EXPECT_EQ(input.Close(device), WAVE_OK); });
    EXPECT_EQ(input.Start(device), WAVE_INVALID_HANDLE) << "the closed handle still works";
    EXPECT_FALSE(StreamLeftOpen());
}

TEST_P(PulseWaveInputTest, APauseOfSecondsLosesNoSampleAndIsNotTakenForALostStream)
{
    // Lives outside the loop because the child is waited for only after the last case. If it is
    // still null there, the pause that needs a child did not run, and the test fails rather than
    // passing without it.
    std::unique_ptr<ChildProcess> stopper;
    for (const SecondsLongPause& pauseCase : SecondsLongPauses(stopper)) {
        SCOPED_TRACE(pauseCase.name);
        // A queue for each case, so that nothing left over from one is taken for a block of the
        // next. Declared before input, it is also destroyed after it.
        NotificationQueue caseNotifications;
        PulseWaveInput input;
        WaveInHandle device = NO_WAVE_IN;
        ASSERT_EQ(input.Open(&device, WAVE_MAPPER, CAPTURE_FORMAT, &caseNotifications), WAVE_OK);
        CaptureBuffers buffers;
        QueueBuffers(input, device, buffers, 4);
        stack.Feed(signalFile);
        ASSERT_EQ(input.Start(device), WAVE_OK);

        std::vector<std::int16_t> captured;
        for (int block = 0; block < 40; ++block) {
            const std::optional<WaveNotification> notification = caseNotifications.Take(10s);
            ASSERT_TRUE(notification) << "block " << block << " never came";
            ASSERT_EQ(notification->kind, WaveNotification::Kind::BufferDone)
                << "the stream was taken for lost at block " << block << ": " << TakeFailureReason();
            const std::vector<std::int16_t> content = ContentOf(*notification->header);
            captured.insert(captured.end(), content.begin(), content.end());
            // The pause falls while this block's buffer is still in hand, so three of the four are
            // queued. Once those are full, later audio has to wait elsewhere until the 34 blocks
            // that follow fetch it.
            if (block == 5)
                pauseCase.pause();
            ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
        }
        const CaptureRelay::LossCounts losses = input.Losses();
        WithinTimeLimit("Close", [&] { EXPECT_EQ(input.Close(device), WAVE_OK); });

        // The backlog took what came meanwhile, and the server kept what came
        // while this process stood still.
        EXPECT_EQ(losses.overrunCount, 0u);
        EXPECT_EQ(losses.hostOverflowCount, 0u);
        ExpectGapFreeRunOfSignal(signal, captured);
    }
    ASSERT_TRUE(stopper);
    EXPECT_EQ(stopper->Wait(5s), 0);
}

TEST_P(PulseWaveInputTest, CountsTheAudioThatOverrunsTheBacklogAndGoesOnAfterOneGap)
{
    // A backlog of one second (a ring of about three), so that a short hold overruns it.
    PulseWaveInput input(1s);
    WaveInHandle device = NO_WAVE_IN;
    ASSERT_EQ(input.Open(&device, WAVE_MAPPER, CAPTURE_FORMAT, &notifications), WAVE_OK);
    CaptureBuffers buffers;
    // With a single buffer, holding it leaves nothing queued, so all the audio of the hold has to
    // go to the backlog.
    QueueBuffers(input, device, buffers, 1);
    stack.Feed(signalFile);
    ASSERT_EQ(input.Start(device), WAVE_OK);

    std::vector<std::vector<std::int16_t>> blocks;
    std::vector<std::size_t> blocksAfterGap;
    bool held = false;
    // Up to 20 blocks may pass before the signal starts and 40 can still be kept. With more than
    // that the loop ends short, and the size check after it fails.
    for (int block = 0; block < 60 && blocks.size() < 40; ++block) {
        const std::optional<WaveNotification> notification = notifications.Take(5s);
        ASSERT_TRUE(notification) << "block " << block << " never came";
        ASSERT_EQ(notification->kind, WaveNotification::Kind::BufferDone) << TakeFailureReason();
        std::vector<std::int16_t> content = ContentOf(*notification->header);
        // Held once the signal flows, so that every block kept is of it.
        if (held || LeadingZeroCount(content) == 0) {
            // The size is read before the block is added, so it is the index this block is about
            // to get.
            if (notification->header->dwFlags & WHDR_AFTER_GAP)
                blocksAfterGap.push_back(blocks.size());
            blocks.push_back(std::move(content));
            if (!held) {
                held = true;
                // Five seconds against a ring of about three leave roughly two that do not fit,
                // some 88200 frames. The check below asks for only 44100, which leaves room for
                // the ring's real size.
                std::this_thread::sleep_for(5s);
            }
        }
        ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
    }
    const CaptureRelay::LossCounts losses = input.Losses();
    WithinTimeLimit("Close", [&] { EXPECT_EQ(input.Close(device), WAVE_OK); });
    // The comparison is not for equality because more could be counted between reading the losses
    // and closing. What matters is that closing does not reset the count.
    EXPECT_GE(input.OverrunCount(), losses.overrunCount) << "the count of the closed stream is gone";

    // Held past what the ring takes: what did not fit is counted, in whole
    // frames, as one overrun; the block before it ends where the audio stopped,
    // the one after carries the gap, and the audio goes on from there.
    ASSERT_EQ(blocks.size(), 40u);
    EXPECT_EQ(losses.overrunCount, 1u);
    EXPECT_GE(losses.droppedFrameCount, SAMPLE_RATE_HZ);
    ExpectOneGapOfDroppedFrames(signal, blocks, blocksAfterGap, losses.droppedFrameCount);
}

TEST_P(PulseWaveInputTest, AServerThatStoodStillBrieflyIsNotLostAndWhatItDroppedIsCounted)
{
    PulseWaveInput input;
    WaveInHandle device = NO_WAVE_IN;
    ASSERT_EQ(input.Open(&device, WAVE_MAPPER, CAPTURE_FORMAT, &notifications), WAVE_OK);
    CaptureBuffers buffers;
    QueueBuffers(input, device, buffers, 4);
    stack.Feed(signalFile);
    ASSERT_EQ(input.Start(device), WAVE_OK);

    std::vector<std::int16_t> captured;
    int gaps = 0;
    for (int block = 0; block < 30; ++block) {
        const std::optional<WaveNotification> notification = notifications.Take(10s);
        ASSERT_TRUE(notification) << "block " << block << " never came";
        ASSERT_EQ(notification->kind, WaveNotification::Kind::BufferDone)
            << "a server that stood still for less than the allowance was taken for lost: "
            << TakeFailureReason();
        // The comparison with 0 makes this add exactly one for a flagged block, whatever the
        // flag's bit value is.
        gaps += (notification->header->dwFlags & WHDR_AFTER_GAP) != 0;
        std::vector<std::int16_t> content = ContentOf(*notification->header);
        // Blocks that are silent throughout are skipped until the first with any signal, which may
        // itself begin with silence. After that all are kept.
        if (!captured.empty() || LeadingZeroCount(content) < content.size())
            captured.insert(captured.end(), content.begin(), content.end());
        // Once the signal flows: held for less than the stall allowance of a second.
        if (captured.size() == content.size()) {
            stack.StallServer();
            std::this_thread::sleep_for(700ms);
            stack.ResumeServer();
        }
        ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
    }
    const CaptureRelay::LossCounts losses = input.Losses();
    WithinTimeLimit("Close", [&] { EXPECT_EQ(input.Close(device), WAVE_OK); });

    EXPECT_EQ(losses.overrunCount, 0u);
    if (GetParam() == AudioServer::PulseAudio) {
        // PulseAudio kept what came meanwhile and sent it on.
        EXPECT_EQ(losses.hostLostFrameCount, 0u);
        EXPECT_EQ(gaps, 0);
        ExpectGapFreeRunOfSignal(signal, captured);
    } else {
        // pipewire-pulse dropped the time it stood still, without a word: found
        // against the clock, within a block, and a gap in the blocks.
        EXPECT_EQ(losses.hostOverflowCount, 1u);
        EXPECT_EQ(gaps, 1);
        // The audio that close to the gap is dropped too, up to a block on either side.
        EXPECT_GE(static_cast<double>(losses.hostLostFrameCount), 0.7 * SAMPLE_RATE_HZ - BLOCK_SAMPLES);
        // The upper bound is wider because sleep_for waits at least the time given, so the real
        // standstill can only be longer than 700 ms.
        EXPECT_LE(static_cast<double>(losses.hostLostFrameCount), 0.7 * SAMPLE_RATE_HZ + 3 * BLOCK_SAMPLES);
        // OverrunCount takes in the server's losses as well as the backlog's own: here 0 of the
        // one and 1 of the other give 1.
        EXPECT_EQ(input.OverrunCount(), losses.hostOverflowCount);
    }
}

TEST_P(PulseWaveInputTest, ReportsAStreamThatIsLostOnceWithTheReason)
{
    struct LossCase {
        const char* name;
        const char* source;
        std::function<void(AudioStack&)> breakStream;
        const char* reason;
    };
    // The reasons are looked for anywhere in the message. The two silences have different limits:
    // 3 seconds for a source that has delivered nothing, 10 for a stream that was running before
    // it went quiet.
    const LossCase cases[] = {
        { "the sound server goes away", "testsink.monitor", [](AudioStack& s) { s.KillServer(); },
            "the sound server went away: " },
        { "the chosen source goes away", "scanner.monitor", [](AudioStack& s) { RemoveScanner(s); },
            "its stream failed" },
        { "the source never delivers", "stallmic", [](AudioStack&) {}, "no audio came for 3.0 s" },
        { "the server stands still", "testsink.monitor", [](AudioStack& s) { s.StallServer(); },
            "no audio came for 10.0 s" },
    };
    for (const LossCase& lossCase : cases) {
        SCOPED_TRACE(lossCase.name);
        // Each case breaks its server or source, so each gets a stack of its own. It is declared
        // before input and therefore outlives it.
        AudioStack caseStack(GetParam());
        caseStack.UseInThisProcess();
        NotificationQueue caseNotifications;
        PulseWaveInput input;
        WaveInHandle device = NO_WAVE_IN;
        // The result is kept rather than asserted at once, because for one pair of server and
        // source a refusal is a valid outcome too.
        const WaveResult opened
            = input.Open(&device, DeviceNumber(input, lossCase.source), CAPTURE_FORMAT, &caseNotifications);
        if (opened != WAVE_OK && GetParam() == AudioServer::PipeWire
            && std::string(lossCase.source) == "stallmic") {
            // A PipeWire source whose node never runs may not answer the open
            // either: it is given up after the wait, with the server's word for it.
            EXPECT_EQ(opened, WAVE_ERROR);
            const std::string reason = TakeFailureReason();
            EXPECT_NE(reason.find("(stallmic): Timeout"), std::string::npos) << reason;
            EXPECT_FALSE(caseNotifications.TryTake());
            continue;
        }
        ASSERT_EQ(opened, WAVE_OK) << TakeFailureReason();
        CaptureBuffers buffers;
        QueueBuffers(input, device, buffers, 4);
        ASSERT_EQ(input.Start(device), WAVE_OK);
        // Lets the stream run for a while first, so that the break hits one already under way.
        // Nothing is fed, as the content of the blocks is not looked at.
        std::this_thread::sleep_for(600ms);
        lossCase.breakStream(caseStack);

        ASSERT_TRUE(TakeUntilLost(input, caseNotifications, device)) << "the loss was never reported";
        const std::string reason = TakeFailureReason();
        EXPECT_NE(reason.find(lossCase.reason), std::string::npos) << reason;
        // Reset has to work on a lost stream as well, since it is how the caller gets its queued
        // buffers back.
        WithinTimeLimit("Reset", [&] { EXPECT_EQ(input.Reset(device), WAVE_OK); });
        int returned = 0;
        while (const std::optional<WaveNotification> notification = caseNotifications.TryTake()) {
            EXPECT_EQ(notification->kind, WaveNotification::Kind::BufferDone)
                << "the loss was reported twice";
            ++returned;
        }
        // Four were queued and TakeUntilLost handed back each one it took, so all four must come
        // from the reset.
        EXPECT_EQ(returned, 4) << "the reset did not return every queued buffer";
        // Only the return in time is checked here; the result of closing a lost stream is left
        // open.
        WithinTimeLimit("Close", [&] { (void)input.Close(device); });
        // Needed for the last case, whose server is still stalled at this point; the others make
        // the same call.
        caseStack.ResumeServer();
    }
}

TEST_P(PulseWaveInputTest, EveryRefusalSaysTheServersReason)
{
    struct RefusalCase {
        const char* name;
        std::function<void(AudioStack&)> prepare;
        std::int32_t deviceId;
        WaveResult result;
        const char* reason;
    };
    const RefusalCase cases[] = {
        { "no server answers", [](AudioStack&) { setenv("PULSE_SERVER", "unix:/nonexistent/native", 1); },
            WAVE_MAPPER, WAVE_NO_DRIVER,
            "cannot open the default source: the sound server did not answer: Connection refused" },
        { "the server has no source at all",
            [](AudioStack& s) {
                // Given a name instead of an index, pactl unloads every module of that name. The
                // results are ignored, because the list of sources is checked below.
                for (const char* module : { "module-null-sink", "module-pipe-source" })
                    (void)s.Pactl({ "unload-module", module });
            },
            WAVE_MAPPER, WAVE_BAD_DEVICE, "cannot open the default source: the sound server has no source" },
        { "a source number past the last", [](AudioStack&) {}, 99, WAVE_BAD_DEVICE,
            "cannot open source 99: there is no such source (the sources are 0 to " },
    };
    for (const RefusalCase& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        AudioStack caseStack(GetParam());
        caseStack.UseInThisProcess();
        // Runs after the stack is in use and before input is made, so that the input meets the
        // server as the case left it.
        refusal.prepare(caseStack);
        // Only the case without any source gets this far. An empty optional also differs from "",
        // so the case is skipped as well when pactl cannot list the sources.
        if (refusal.result == WAVE_BAD_DEVICE && refusal.deviceId == WAVE_MAPPER
            && caseStack.Pactl({ "list", "short", "sources" }) != "") {
            // PipeWire's source that never delivers is a program of its own, not a module.
            std::cout << "[ SKIPPED  ] " << refusal.name << ": a source is left that pactl cannot remove\n";
            continue;
        }
        PulseWaveInput input;
        (void)input.GetDeviceCount();
        WaveInHandle device = NO_WAVE_IN;
        EXPECT_EQ(input.Open(&device, refusal.deviceId, CAPTURE_FORMAT, &notifications), refusal.result);
        const std::string reason = TakeFailureReason();
        // The reason must begin with the expected text, but what follows is free. This lets the
        // last case stop before the highest source number, which depends on the server.
        EXPECT_EQ(reason.find(refusal.reason), 0u) << reason;
        EXPECT_EQ(device, NO_WAVE_IN);
        EXPECT_FALSE(notifications.TryTake());
    }
}

TEST_P(PulseWaveInputTest, OpenCaptureOnAVanishedSourceLeavesNothingOpen)
{
    PulseWaveInput input;
    // OpenCapture and CloseCapture take no input or queue as arguments. They work through what is
    // set here and in recorder, so both are set before InitializeCapture.
    UseWaveInput(&input);
    LoadDefaults();
    recorder.state.trayWindow = &notifications;
    ASSERT_TRUE(InitializeCapture());

    // Listed, then gone before the open: the stream is refused, not moved elsewhere.
    recorder.settings.deviceId = DeviceNumber(input, "scanner.monitor");
    // The device number was looked up while the source still existed, so the settings now hold the
    // number of a source that is gone.
    RemoveScanner(stack);
    EXPECT_FALSE(OpenCapture());
    EXPECT_NE(TakeFailureReason().find("cannot open source "), std::string::npos);
    EXPECT_FALSE(IsCaptureOpen());
    EXPECT_EQ(recorder.state.armed, 0);
    EXPECT_FALSE(StreamLeftOpen()) << "a stream stayed open";

    // Nothing half-open stands in the way of the next device.
    recorder.settings.deviceId = WAVE_MAPPER;
    // The same input opens the default source straight after the refusal, without being
    // initialized again.
    EXPECT_TRUE(OpenCapture());
    WithinTimeLimit("CloseCapture", [] { CloseCapture(); });
    ShutdownCapture();
    // The recorder and the input in use outlast this test, while the queue and input do not, so
    // both pointers are cleared once capture has been closed and shut down.
    recorder.state.trayWindow = nullptr;
    UseWaveInput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseWaveInputTest,
    ::testing::Values(AudioServer::PulseAudio, AudioServer::PipeWire),
    [](const ::testing::TestParamInfo<AudioServer>& info) {
        // The result becomes the end of the test's name, as in
        // Servers/PulseWaveInputTest.EveryRefusalSaysTheServersReason/PipeWire. GoogleTest accepts
        // only letters, digits and underscores there.
        return info.param == AudioServer::PulseAudio ? "PulseAudio" : "PipeWire";
    });

}
