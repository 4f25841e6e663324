// The capture device's buffers: opening and queueing, the hand-back of each
// completed buffer, and what a reset and a close leave behind.
#include <algorithm>
#include <set>

#include "tests/capture/CaptureFixture.h"

namespace {

using Operation = ScriptedOperation;

// Keeps only the order of the calls, failed ones included, so that a test can compare whole
// sequences. HeadersWith, in contrast, counts successes only.
std::vector<Operation> OperationsOf(const std::vector<ScriptedCall>& calls)
{
    std::vector<Operation> operations;
    for (const ScriptedCall& call : calls)
        operations.push_back(call.operation);
    return operations;
}

// The headers on which operation succeeded, from the calls at or after from.
std::set<WaveHeader*> HeadersWith(
    const std::vector<ScriptedCall>& calls, Operation operation, std::size_t from = 0)
{
    // A set, so a header handed over twice still counts once.
    std::set<WaveHeader*> headers;
    for (std::size_t i = from; i < calls.size(); ++i) {
        if (calls[i].operation == operation && calls[i].result == WAVE_OK)
            headers.insert(calls[i].header);
    }
    return headers;
}

// Something the history must still end with when no block was processed.
void PlantInHistory()
{
    const std::vector<std::uint8_t> marker = RampSamples(50, 7, 3);
    history.push(marker.data(), static_cast<std::uint32_t>(marker.size()));
}

void ExpectPlantedInHistory()
{
    const std::vector<std::uint8_t> marker = RampSamples(50, 7, 3);
    const auto markerBytes = static_cast<std::uint32_t>(marker.size());
    const std::uint8_t* newest = history.span(0, markerBytes);
    EXPECT_TRUE(std::equal(marker.begin(), marker.end(), newest));
}

class CaptureDeviceTest : public CaptureFixture { };

TEST_F(CaptureDeviceTest, OpenQueuesFourBuffersOnTheChosenDevice)
{
    ASSERT_TRUE(OpenCapture());

    EXPECT_EQ(recorder.state.armed, 1);
    EXPECT_TRUE(IsCaptureOpen());
    EXPECT_TRUE(input.IsRunning());
    EXPECT_EQ(input.OpenedDeviceId(), WAVE_MAPPER);
    EXPECT_EQ(input.OpenedFormat(), FillCaptureFormat(1, 44100, 16));
    const std::vector<WaveHeader*> queued = input.QueuedHeaders();
    ASSERT_EQ(queued.size(), 4u);
    std::set<std::uint8_t*> buffers;
    for (WaveHeader* header : queued) {
        EXPECT_EQ(header->dwBufferLength, BLOCK_BYTES);
        // Masked because only the prepared bit matters here; a queued header may carry other flags
        // as well.
        EXPECT_EQ(header->dwFlags & WHDR_PREPARED, WHDR_PREPARED);
        buffers.insert(header->lpData);
    }
    EXPECT_EQ(buffers.size(), 4u) << "each header describes a buffer of its own";
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(CaptureDeviceTest, AFailedOpenTakesBackWhatWasQueuedAndClosesTheDevice)
{
    struct Row {
        const char* name;
        std::int32_t deviceId;
        Operation failing;
        unsigned nthCall;
        std::size_t handedOverBeforeFailure;
    };
    const Row rows[] = {
        { "format refused", 1, Operation::QueryFormat, 0, 0 },
        { "open fails", 0, Operation::Open, 1, 0 },
        { "preparation fails on the second buffer", 0, Operation::PrepareHeader, 2, 1 },
        { "hand-over fails on the third buffer", 0, Operation::AddBuffer, 3, 2 },
        { "hand-over fails on the last buffer", 0, Operation::AddBuffer, 4, 3 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.settings.deviceId = row.deviceId;
        if (row.nthCall != 0)
            input.FailCall(row.failing, row.nthCall);
        input.ClearCalls();

        EXPECT_FALSE(OpenCapture());

        EXPECT_EQ(recorder.state.armed, 0);
        EXPECT_FALSE(IsCaptureOpen());
        EXPECT_FALSE(input.IsOpen());
        const std::vector<ScriptedCall> calls = input.Calls();
        const std::set<WaveHeader*> handedOver = HeadersWith(calls, Operation::AddBuffer);
        EXPECT_EQ(handedOver.size(), row.handedOverBeforeFailure);
        const auto reset = std::find_if(calls.begin(), calls.end(),
            [](const ScriptedCall& call) { return call.operation == Operation::Reset; });
        if (!handedOver.empty()) {
            ASSERT_NE(reset, calls.end());
            EXPECT_EQ(HeadersWith(calls, Operation::UnprepareHeader, reset - calls.begin()), handedOver)
                << "every buffer that went over comes back and is unprepared, and only those";
        }
        if (row.failing == Operation::QueryFormat) {
            EXPECT_EQ(OperationsOf(calls), std::vector<Operation> { Operation::QueryFormat })
                << "nothing is opened";
        }

        // The reset's late notifications find nothing to do.
        PlantInHistory();
        DispatchPending();
        ExpectPlantedInHistory();
        EXPECT_TRUE(messages.shown.empty());

        // Nothing is left half open: the next attempt starts from scratch.
        recorder.settings.deviceId = 0;
        EXPECT_TRUE(OpenCapture());
        EXPECT_EQ(input.QueuedHeaders().size(), 4u);
        CloseCapture();
        DispatchPending();
    }
}

TEST_F(CaptureDeviceTest, TakingIgnoresBuffersItDoesNotHold)
{
    std::array<std::uint8_t, BLOCK_BYTES> foreignData {};
    struct Row {
        const char* name;
        bool open;
        std::function<WaveHeader*()> header;
    };
    WaveHeader doneAndPrepared { foreignData.data(), BLOCK_BYTES, 100, 0, WHDR_DONE | WHDR_PREPARED, 0 };
    WaveHeader doneOnly { foreignData.data(), BLOCK_BYTES, 100, 0, WHDR_DONE, 0 };
    const Row rows[] = {
        { "no buffers with the device", false, [&] { return &doneAndPrepared; } },
        { "a header still queued, not done", true, [&] { return input.QueuedHeaders().front(); } },
        { "a done header that is not prepared", true, [&] { return &doneOnly; } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.open) {
            ASSERT_TRUE(OpenCapture());
        }
        input.ClearCalls();

        CapturedBlock block;
        EXPECT_FALSE(TakeCompletedBlock(row.header(), block));

        EXPECT_EQ(block.bytes, nullptr);
        EXPECT_TRUE(input.Calls().empty()) << "the header is not handed back";
        CloseCapture();
        DispatchPending();
    }
}

TEST_F(CaptureDeviceTest, TheBlockIsTakenWhereItLiesAndItsBufferHandedBackBehindTheOthers)
{
    struct Row {
        const char* name;
        std::size_t recordedBytes;
        bool afterGap;
    };
    const Row rows[] = {
        { "full buffer", BLOCK_BYTES, false },
        { "short buffer after a gap", 100, true },
        { "odd byte count keeps whole samples", 101, false },
        { "empty buffer", 0, false },
    };
    ASSERT_TRUE(OpenCapture());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::uint8_t> block = RampSamples(BLOCK_SAMPLES, -4000, 3);
        ASSERT_TRUE(input.FillNext(std::span(block).first(row.recordedBytes), row.afterGap));
        const std::optional<WaveNotification> notification = notifications.TryTake();
        ASSERT_TRUE(notification);
        input.ClearCalls();

        CapturedBlock taken;
        ASSERT_TRUE(TakeCompletedBlock(notification->header, taken));
        EXPECT_TRUE(input.Calls().empty()) << "taken before anything goes back";
        EXPECT_EQ(taken.bytes, notification->header->lpData) << "read where it lies, not copied";
        EXPECT_EQ(taken.length, row.recordedBytes - row.recordedBytes % 2);
        EXPECT_EQ(taken.afterGap, row.afterGap);
        EXPECT_TRUE(std::equal(
            block.begin(), block.begin() + static_cast<std::ptrdiff_t>(taken.length), taken.bytes));

        std::uint32_t code = 12345;
        EXPECT_TRUE(RecycleCaptureBuffer(notification->device, notification->header, code));
        EXPECT_EQ(code, WAVE_OK);
        const std::vector<ScriptedCall> calls = input.Calls();
        EXPECT_EQ(OperationsOf(calls),
            (std::vector { Operation::UnprepareHeader, Operation::PrepareHeader, Operation::AddBuffer }));
        for (const ScriptedCall& call : calls) {
            EXPECT_EQ(call.header, notification->header);
            EXPECT_EQ(call.result, WAVE_OK);
        }
        const std::vector<WaveHeader*> queued = input.QueuedHeaders();
        ASSERT_EQ(queued.size(), 4u);
        EXPECT_EQ(queued.back(), notification->header) << "handed back behind the others";
    }
}

TEST_F(CaptureDeviceTest, TheHandOverAnswerReachesTheCaller)
{
    struct Row {
        const char* name;
        Operation failing;
        WaveResult answer;
        bool handedBack;
        WaveResult code;
        std::size_t buffersWithTheDevice;
    };
    const Row rows[] = {
        { "hand-over refused", Operation::AddBuffer, WAVE_NO_MEMORY, false, WAVE_NO_MEMORY, 3 },
        { "preparation refused", Operation::PrepareHeader, WAVE_NO_MEMORY, false, WAVE_UNPREPARED, 3 },
        { "unprepare refused", Operation::UnprepareHeader, WAVE_ERROR, true, WAVE_OK, 4 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(OpenCapture());
        const std::vector<std::uint8_t> block = RampSamples(BLOCK_SAMPLES);
        ASSERT_TRUE(input.FillNext(block));
        const std::optional<WaveNotification> notification = notifications.TryTake();
        ASSERT_TRUE(notification);
        CapturedBlock taken;
        ASSERT_TRUE(TakeCompletedBlock(notification->header, taken));
        input.FailCall(row.failing, 1, row.answer);
        input.ClearCalls();

        std::uint32_t code = 0;
        EXPECT_EQ(RecycleCaptureBuffer(notification->device, notification->header, code), row.handedBack);

        EXPECT_EQ(code, row.code);
        EXPECT_EQ(OperationsOf(input.Calls()),
            (std::vector { Operation::UnprepareHeader, Operation::PrepareHeader, Operation::AddBuffer }))
            << "a failing step does not stop the ones after it";
        EXPECT_EQ(input.QueuedHeaders().size(), row.buffersWithTheDevice);
        CloseCapture();
        DispatchPending();
    }
}

TEST_F(CaptureDeviceTest, OpeningWhileOpenLeavesTheRunningDeviceAlone)
{
    ASSERT_TRUE(OpenCapture());
    const WaveInHandle handle = CaptureHandle();
    input.ClearCalls();

    // Tries the device layer directly and then the full opening sequence; both must refuse before
    // they make a platform call or alter the armed state.
    EXPECT_FALSE(OpenCaptureDevice(0, &notifications));
    EXPECT_FALSE(OpenCapture());

    EXPECT_TRUE(input.Calls().empty());
    EXPECT_EQ(CaptureHandle(), handle);
    EXPECT_TRUE(input.IsRunning());
    EXPECT_EQ(input.QueuedHeaders().size(), 4u);
    EXPECT_EQ(recorder.state.armed, 1);
}

// With nothing open, queueing reports failure, starting and resetting do nothing, and closing
// counts as success, so a caller may close without asking first whether a device is open.
TEST_F(CaptureDeviceTest, WithoutADeviceNothingReachesThePlatform)
{
    EXPECT_FALSE(QueueCaptureBuffers());
    StartCapture();
    ResetCapture();
    EXPECT_TRUE(CloseCaptureDevice());
    EXPECT_TRUE(input.Calls().empty());
}

TEST_F(CaptureDeviceTest, AFailedDeviceCloseStillLeavesItClosed)
{
    ASSERT_TRUE(OpenCapture());
    // The failure is set after the open, so it strikes the close made by CloseCapture. The state
    // has to be cleared even though the platform refused, or the later OpenCapture would be turned
    // away.
    input.FailCall(Operation::Close, 1, WAVE_ERROR);

    CloseCapture();

    EXPECT_EQ(messages.texts(), std::vector<std::string> { "ERROR : Device Close." });
    EXPECT_EQ(messages.shown.front().icon, MessageIcon::Error);
    EXPECT_EQ(recorder.state.armed, 0);
    EXPECT_FALSE(IsCaptureOpen());
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Closed);
    // Clears the notifications left from the first open before the device is opened again, so that
    // the count of four reflects the new open alone.
    DispatchPending();
    EXPECT_TRUE(OpenCapture()) << "not refused as already open";
    EXPECT_EQ(input.QueuedHeaders().size(), 4u);
}

}
