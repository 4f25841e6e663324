// The WinMM backend under wine on a real audio stack (WinMMAudioStack.sh runs
// this program against a private PulseAudio): the system's answers as the
// layer's codes, the buffer cycle with the fed samples, the recorder's road from
// the window message to the file, a lost device, and a process that stood still.
#include "platform/winmm/WinMMWaveInput.h"
#include "platform/FailureReason.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureControl.h"
#include "capture/CaptureDevice.h"
#include "core/GateController.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "platform/win32/WideText.h"
#include "platform/winmm/WindowNotifications.h"
#include "tests/capture/CaptureFixture.h"
#include "tests/platform/TestSignal.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// One channel of 16 bits at the signal's own rate, so a captured sample can be compared with a fed
// one without conversion.
const CaptureFormat CAPTURE_FORMAT = FillCaptureFormat(1, 44100, 16);
constexpr std::size_t SAMPLES_PER_SECOND = 44100;
// Held against samples after the 0.8 gain: a fed 20479 is stored as 16383 and stays below, a fed
// 20480 becomes 16384 and counts as active.
constexpr int PEAK_THRESHOLD_AT_LIMIT_50 = 16383;

std::string Environment(const char* name)
{
    // getenv gives null for an unset variable, from which a std::string must not be built; the
    // caller sees an empty string instead.
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The stack WinMMAudioStack.sh started for this program.
struct StackOfThisRun {
    // Kept in Unix form because the shell commands need it so; WindowsPath gives the form this
    // program's own file calls take.
    std::string unixDirectory = Environment("VOSGRAVE_AUDIO_STACK_DIR");
    std::string script = Environment("VOSGRAVE_AUDIO_STACK_SCRIPT");
    std::string daemonPid = Environment("VOSGRAVE_AUDIO_STACK_PID");

    // Wine's drive Z: is the Unix root.
    fs::path WindowsPath(const std::string& name) const
    {
        // With the directory /tmp/a, the name x.raw becomes Z:\tmp\a\x.raw.
        std::string path = "Z:" + unixDirectory + "/" + name;
        std::replace(path.begin(), path.end(), '/', '\\');
        return fs::path(WideFromUtf8(path));
    }
};

// Starts a Unix command through wine, detached: wine gives no handle to wait on,
// so callers wait for what the command brings about.
void RunUnixCommand(const std::string& command)
{
    // The command stands between double quotes, so it must contain none itself. The line is a
    // modifiable string because CreateProcessW may write into its buffer.
    std::wstring line = WideFromUtf8("/bin/sh -c \"" + command + "\"");
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    ASSERT_TRUE(CreateProcessW(
        nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << command << ": error " << GetLastError();
    // Success does not promise handles here, so each is closed only when there is one.
    if (process.hProcess)
        CloseHandle(process.hProcess);
    if (process.hThread)
        CloseHandle(process.hThread);
}

// A message-only window on this (the processing) thread: what every device of
// the backend notifies, and the loop that takes its notifications.
class NotifiedWindow {
public:
    NotifiedWindow()
    {
        // A window's messages reach only the thread that created it, so Take has to run on the
        // thread that built this object.
        window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    ~NotifiedWindow() { DestroyWindow(window); }
    // A copy would destroy the same window a second time.
    NotifiedWindow(const NotifiedWindow&) = delete;
    NotifiedWindow& operator=(const NotifiedWindow&) = delete;

    HWND Handle() const { return window; }

    // The next notification of the window, waiting up to timeout; every other
    // message is dispatched on the way.
    std::optional<WaveNotification> Take(WinMMWaveInput& input, Clock::duration timeout)
    {
        // Fixed once, so that a stream of other messages cannot stretch the wait.
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;) {
            MSG message;
            // The queue is looked through before the deadline is tested, so a notification already
            // waiting is found even with no time left. The first one found is returned and later
            // ones stay queued, which keeps their order.
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (auto notification
                    = WaveNotificationOf(message.message, message.wParam, message.lParam, &input))
                    return notification;
                DispatchMessageW(&message);
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline)
                return std::nullopt;
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            // The cast cuts off fractions: with 0.4 ms left the wait would be 0 and the loop would
            // spin, hence the extra millisecond. Emptying the queue first matters too, as this
            // call does not wake for messages that were already seen.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(wait.count()) + 1, QS_ALLINPUT);
        }
    }

private:
    HWND window = nullptr;
};

// Four block buffers, handed to an open device as capture hands them.
struct CaptureBuffers {
    // Once queued, the headers point into data and the device holds their addresses, so the object
    // must stay in place until the device is done with them.
    std::array<WaveHeader, 4> headers {};
    std::array<std::array<std::uint8_t, BLOCK_BYTES>, 4> data {};

    // Goes by address, which shows that the device returned the very header it was given and not a
    // copy.
    int IndexOf(const WaveHeader* header) const
    {
        for (int i = 0; i < 4; ++i) {
            if (&headers[static_cast<std::size_t>(i)] == header)
                return i;
        }
        return -1;
    }
};

// Queues in index order, 0 to 3, which is the order the tests expect them back in. A refusal ends
// only this function, not the calling test.
void QueueBuffers(WinMMWaveInput& input, WaveInHandle device, CaptureBuffers& buffers)
{
    for (std::size_t i = 0; i < buffers.headers.size(); ++i) {
        WaveHeader& header = buffers.headers[i];
        header.lpData = buffers.data[i].data();
        header.dwBufferLength = BLOCK_BYTES;
        ASSERT_EQ(input.PrepareHeader(device, &header), WAVE_OK);
        ASSERT_EQ(input.AddBuffer(device, &header), WAVE_OK);
    }
}

// Reads just the recorded bytes, so a buffer that a reset returns partly filled adds no stale
// samples, and an empty one adds nothing.
std::vector<std::int16_t> ContentOf(const WaveHeader& header)
{
    return SamplesOf(header.lpData, header.dwBytesRecorded);
}

// Every file but the day folders' events logs and the pages of the days.
std::vector<fs::path> RecordingsUnder(const fs::path& folder)
{
    // Directory iteration has no set order, so a caller may take files[0] only after checking that
    // there is exactly one.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "events.csv"
            && entry.path().filename() != "index.html")
            files.push_back(entry.path());
    }
    return files;
}

// Gives each test a window, a backend notifying it and a way to play samples into the stack. A
// test calls Feed, then takes notifications from the window and hands the buffers back itself;
// nothing is requeued on its behalf.
class WinMMWaveInputTest : public ::testing::Test {
protected:
    void Feed(const std::vector<std::int16_t>& samples)
    {
        // A fresh number for each feed keeps a second one from overwriting a file that may still
        // be playing.
        const std::string name = "signal" + std::to_string(++feedCount) + ".raw";
        WriteRawSamples(stack.WindowsPath(name), samples);
        const std::string unixFile = stack.unixDirectory + "/" + name;
        // Returns as soon as the command is launched, so the signal begins at some unknown later
        // moment; tests find their place by content. The feeder's output goes to a log beside the
        // raw file.
        RunUnixCommand("exec bash " + stack.script + " feed " + stack.unixDirectory + " " + unixFile + " >"
            + unixFile + ".log 2>&1");
    }

    StackOfThisRun stack;
    // Must be declared before input and target, which are built from its handle. Destruction runs
    // the other way, so the window outlives the backend that notifies it.
    NotifiedWindow window;
    WinMMWaveInput input { window.Handle() };
    WindowNotificationTarget target { window.Handle() };
    int feedCount = 0;
};

// Goes from listing to refusals to the states of one handle: names first, then query and open with
// good and bad arguments, then the buffer and handle calls made in the wrong order on purpose.
TEST_F(WinMMWaveInputTest, NamesTheDevicesInUtf8AndAnswersWithTheSystemsCodes)
{
    // Without the directory every path and command below would point to the wrong place.
    ASSERT_FALSE(stack.unixDirectory.empty()) << "run under WinMMAudioStack.sh";
    // Before wine first lists the devices: one more source, whose name is not ASCII.
    const std::string sinkName = "\u00e9t\u00e9_\u65e5\u672c";
    // The name holds no space because it passes through the shell unquoted. The marker file is
    // touched after pactl has ended, whether or not it succeeded; a failed load shows below as a
    // missing name.
    RunUnixCommand("pactl load-module module-null-sink sink_name=named sink_properties=device.description="
        + sinkName + " >" + stack.unixDirectory + "/named.log 2>&1; touch " + stack.unixDirectory + "/named");
    // Running out of time is no failure in itself, as the search for the new name decides.
    const Clock::time_point namedBy = Clock::now() + 10s;
    while (!fs::exists(stack.WindowsPath("named")) && Clock::now() < namedBy)
        std::this_thread::sleep_for(20ms);

    // Valid numbers run from 0 to count - 1, so count itself serves below as the first number to
    // be refused.
    const std::uint32_t count = input.GetDeviceCount();
    ASSERT_GT(count, 0u) << "wine found no device on the stack";
    std::vector<std::string> names(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(input.GetDeviceName(i, names[i]), WAVE_OK) << "device " << i;
        EXPECT_FALSE(names[i].empty()) << "device " << i;
    }
    // A null sink is an output; what can be recorded is its monitor source, which PulseAudio
    // describes as "Monitor of" and the sink's description.
    EXPECT_NE(std::find(names.begin(), names.end(), "Monitor of " + sinkName), names.end())
        << "the new source is not listed under its name in UTF-8: " << testing::PrintToString(names);
    std::string name;
    EXPECT_EQ(input.GetDeviceName(count, name), WAVE_BAD_DEVICE);

    CaptureFormat compressed = CAPTURE_FORMAT;
    // Only the tag differs from the accepted format, so a refusal can be due to nothing else.
    compressed.formatTag = 0x55;
    struct QueryCase {
        const char* name;
        std::int32_t deviceId;
        CaptureFormat format;
        WaveResult result;
        std::string noted; // how the note of a refusal begins, with what failed; the reason follows
    };
    // With two devices, number 1 is the last accepted and 2 the first refused. The note for -2 is
    // given with its reason, while the others are checked only as far as what failed.
    const QueryCase queries[] = {
        { "the mapper", WAVE_MAPPER, CAPTURE_FORMAT, WAVE_OK, "" },
        { "the last device", static_cast<std::int32_t>(count) - 1, CAPTURE_FORMAT, WAVE_OK, "" },
        { "one past the last device", static_cast<std::int32_t>(count), CAPTURE_FORMAT, WAVE_BAD_DEVICE,
            "cannot open input device " + std::to_string(count) },
        { "a negative number that is not the mapper", -2, CAPTURE_FORMAT, WAVE_BAD_DEVICE,
            "cannot open input device -2: the system has no such device" },
        { "a compressed format", WAVE_MAPPER, compressed, WAVE_BAD_FORMAT,
            "cannot open the default input device (WAVE MAPPER)" },
    };
    for (const QueryCase& query : queries) {
        // Drops a note left by an earlier call, so that the one read after the query belongs to
        // the query.
        static_cast<void>(TakeFailureReason());
        EXPECT_EQ(input.QueryFormat(query.deviceId, query.format), query.result) << query.name;
        WaveInHandle device = NO_WAVE_IN;
        if (query.result != WAVE_OK) {
            const std::string queried = TakeFailureReason();
            EXPECT_TRUE(queried.starts_with(query.noted)) << query.name << ": " << queried;
            // Only refused cases are opened, so the loop leaves no open device behind. The note
            // was taken after the query, which makes the one read next the work of Open alone.
            EXPECT_EQ(input.Open(&device, query.deviceId, query.format, &target), query.result) << query.name;
            const std::string opened = TakeFailureReason();
            EXPECT_TRUE(opened.starts_with(query.noted)) << query.name << ": " << opened;
        } else {
            EXPECT_EQ(TakeFailureReason(), "") << query.name;
        }
    }

    WaveInHandle device = NO_WAVE_IN;
    ASSERT_EQ(input.Open(&device, WAVE_MAPPER, CAPTURE_FORMAT, &target), WAVE_OK);
    // The first handle stays open meanwhile, which is what makes this open fail.
    WaveInHandle second = NO_WAVE_IN;
    EXPECT_EQ(input.Open(&second, WAVE_MAPPER, CAPTURE_FORMAT, &target), WAVE_DEVICE_IN_USE);
    CaptureBuffers buffers;
    // Data and length are filled in, so the missing preparation is the only thing wrong with the
    // header.
    buffers.headers[0].lpData = buffers.data[0].data();
    buffers.headers[0].dwBufferLength = BLOCK_BYTES;
    EXPECT_EQ(input.AddBuffer(device, &buffers.headers[0]), WAVE_UNPREPARED);
    ASSERT_EQ(input.PrepareHeader(device, &buffers.headers[0]), WAVE_OK);
    EXPECT_EQ(buffers.headers[0].dwFlags & WHDR_PREPARED, WHDR_PREPARED);
    ASSERT_EQ(input.AddBuffer(device, &buffers.headers[0]), WAVE_OK);
    // The device has not been started, so the buffer cannot have been filled and is certain to be
    // still queued.
    EXPECT_EQ(input.UnprepareHeader(device, &buffers.headers[0]), WAVE_STILL_QUEUED)
        << "the system's WAVERR_STILLPLAYING";
    EXPECT_EQ(input.Start(device + 1), WAVE_INVALID_HANDLE);
    // Expected to succeed although a buffer is still queued and no Reset came before. From then on
    // the handle must be refused, by a second Close as well.
    EXPECT_EQ(input.Close(device), WAVE_OK);
    EXPECT_EQ(input.Start(device), WAVE_INVALID_HANDLE) << "the closed handle still works";
    EXPECT_EQ(input.Close(device), WAVE_INVALID_HANDLE);
}

// Sends 15 blocks round the four buffers, then resets and collects what is left. All content is
// joined in order of arrival and compared with the signal in one go, so a loss between two blocks
// shows just as one inside a block does.
TEST_F(WinMMWaveInputTest, FillsTheBuffersInOrderWithTheFedSamplesAndResetReturnsTheRest)
{
    // The 441 Hz tone repeats every 44100 / 441 = 100 samples and could not tell one period from
    // the next; the added hash makes a place in the signal unique.
    const std::vector<std::int16_t> signal = MakeSignal({ { 20.0, 10000, 512 } });
    WaveInHandle device = NO_WAVE_IN;
    ASSERT_EQ(input.Open(&device, WAVE_MAPPER, CAPTURE_FORMAT, &target), WAVE_OK);
    CaptureBuffers buffers;
    // Queued before Start, so the first audio already finds room.
    QueueBuffers(input, device, buffers);
    Feed(signal);
    std::this_thread::sleep_for(500ms); // the first buffer then holds the signal, not the silence before it
    ASSERT_EQ(input.Start(device), WAVE_OK);

    std::vector<std::int16_t> captured;
    int expectedIndex = 0;
    for (int block = 0; block < 15; ++block) {
        const std::optional<WaveNotification> notification = window.Take(input, 5s);
        ASSERT_TRUE(notification) << "block " << block << " never came";
        ASSERT_EQ(notification->kind, WaveNotification::Kind::BufferDone) << "block " << block;
        ASSERT_EQ(notification->device, device);
        // The device must fill the buffers in the order they were queued, so the indices run 0, 1,
        // 2, 3, 0 and so on.
        ASSERT_EQ(buffers.IndexOf(notification->header), expectedIndex) << "block " << block;
        const WaveHeader& header = *notification->header;
        // The header stays prepared through the cycle, which is why it can be added again without
        // another PrepareHeader.
        ASSERT_EQ(header.dwFlags & (WHDR_DONE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
        ASSERT_EQ(header.dwBytesRecorded, BLOCK_BYTES);
        // Copied before AddBuffer, since the device may overwrite the buffer once it has it back.
        const std::vector<std::int16_t> content = ContentOf(header);
        captured.insert(captured.end(), content.begin(), content.end());
        ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
        expectedIndex = (expectedIndex + 1) % 4;
    }

    EXPECT_EQ(input.Reset(device), WAVE_OK);
    // Back at once, as capture unprepares them right after the reset; their
    // notifications follow, in order.
    for (const WaveHeader& header : buffers.headers)
        EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
    // After 15 blocks expectedIndex is 15 % 4 = 3, so the buffers of the reset must come as 3, 0,
    // 1, 2.
    for (int returned = 0; returned < 4; ++returned) {
        const std::optional<WaveNotification> notification = window.Take(input, 2s);
        ASSERT_TRUE(notification) << "buffer " << returned << " of the reset was not notified";
        ASSERT_EQ(buffers.IndexOf(notification->header), expectedIndex);
        EXPECT_EQ(input.UnprepareHeader(device, notification->header), WAVE_OK);
        EXPECT_EQ(notification->header->dwFlags & WHDR_PREPARED, 0u);
        // The memory belongs to buffers, so the content can still be read after unpreparing. A
        // partly filled buffer continues the run and is compared too.
        const std::vector<std::int16_t> content = ContentOf(*notification->header);
        captured.insert(captured.end(), content.begin(), content.end());
        expectedIndex = (expectedIndex + 1) % 4;
    }
    EXPECT_EQ(input.Close(device), WAVE_OK);
    EXPECT_FALSE(window.Take(input, 300ms)) << "a notification after the buffers of the reset";

    // Zeros at the start are silence from before the feeder was heard and are left out of the
    // comparison.
    const std::size_t leadingZeros = LeadingZeroCount(captured);
    const std::optional<std::size_t> start = LocateInSignal(signal, captured, leadingZeros);
    ASSERT_TRUE(start) << "the captured samples are nowhere in the fed signal";
    EXPECT_EQ(FirstDifference(signal, captured, leadingZeros, *start), "");
}

// Takes a few blocks, kills the server, waits for the loss and then resets. The order matters:
// each block taken is given back until the loss arrives, so all four buffers are with the device
// when Reset is called.
TEST_F(WinMMWaveInputTest, ReportsTheLostServerOnceAndGivesTheBuffersTheSystemKeptBackEmpty)
{
    // The samples are not compared here; the feed just has to keep blocks coming.
    Feed(MakeSignal({ { 30.0, 10000, 512 } }));
    WaveInHandle device = NO_WAVE_IN;
    ASSERT_EQ(input.Open(&device, WAVE_MAPPER, CAPTURE_FORMAT, &target), WAVE_OK);
    CaptureBuffers buffers;
    QueueBuffers(input, device, buffers);
    ASSERT_EQ(input.Start(device), WAVE_OK);
    // Three blocks prove that the device was running, so the loss reported later is a real change.
    for (int block = 0; block < 3; ++block) {
        const std::optional<WaveNotification> notification = window.Take(input, 5s);
        ASSERT_TRUE(notification && notification->kind == WaveNotification::Kind::BufferDone);
        ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
    }

    // The command runs on its own, so ordinary blocks may still arrive before the loss. Nothing in
    // this test starts the server again.
    RunUnixCommand("kill " + stack.daemonPid);
    bool lost = false;
    while (!lost) {
        // The 15 s begin anew with each notification, so they bound the silence before the loss
        // and not the whole wait.
        const std::optional<WaveNotification> notification = window.Take(input, 15s);
        ASSERT_TRUE(notification) << "the loss was never reported";
        ASSERT_EQ(notification->device, device);
        if (notification->kind == WaveNotification::Kind::DeviceLost)
            lost = true;
        else
            ASSERT_EQ(input.AddBuffer(device, notification->header), WAVE_OK);
    }

    // The system's reset fails and it keeps the buffers: each comes back done and
    // empty all the same, notified, and stays the system's to unprepare.
    EXPECT_EQ(input.Reset(device), WAVE_ERROR) << "the system's reset answered";
    for (int returned = 0; returned < 4; ++returned) {
        const std::optional<WaveNotification> notification = window.Take(input, 2s);
        ASSERT_TRUE(notification) << "buffer " << returned << " of the reset was not notified";
        ASSERT_EQ(notification->kind, WaveNotification::Kind::BufferDone) << "the loss was reported twice";
        EXPECT_EQ(notification->header->dwFlags & (WHDR_DONE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
        EXPECT_EQ(notification->header->dwBytesRecorded, 0u);
        // The refusal means the system still holds the header, so buffers must stay alive until
        // the device is closed.
        EXPECT_EQ(input.UnprepareHeader(device, notification->header), WAVE_STILL_QUEUED);
    }
    // A longer quiet than in the other test, to give a second report of the loss time to appear.
    EXPECT_FALSE(window.Take(input, 1500ms)) << "more than the buffers and one loss";
    EXPECT_EQ(input.Close(device), WAVE_OK);
    EXPECT_EQ(input.Start(device), WAVE_INVALID_HANDLE) << "the closed handle still works";
}

// The recorder's own road, as the tray window drives it: OpenCapture with the
// window's target, every notification to ProcessBlock or CaptureDeviceLost.
class WinMMRecorderTest : public WinMMWaveInputTest {
protected:
    void SetUp() override
    {
        UseWaveInput(&input);
        // Comes before the settings made below, which it would otherwise overwrite.
        LoadDefaults();
        recorder.state.trayWindow = &target;
        recorder.settings.baseFolder = folder.path().string();
        recorder.settings.highQuality = 1;
        ASSERT_TRUE(InitializeCapture());
    }

    void TearDown() override
    {
        // Capture is shut down while its backend and window are still in place. The pointers are
        // cleared afterwards because they lead into this fixture, which is about to be destroyed.
        ShutdownCapture();
        recorder.state.trayWindow = nullptr;
        UseWaveInput(nullptr);
    }

    // Runs the window's loop until done says so or timeout has passed.
    void RunLoopUntil(const std::function<bool()>& done, Clock::duration timeout)
    {
        // Reports nothing when time runs out, so callers check the state themselves afterwards. A
        // predicate that stays false makes it run the loop for the whole timeout.
        const Clock::time_point deadline = Clock::now() + timeout;
        while (!done() && Clock::now() < deadline) {
            // The short wait has done asked again about every 50 ms even when no notification
            // comes.
            const std::optional<WaveNotification> notification = window.Take(input, 50ms);
            if (!notification)
                continue;
            if (notification->kind == WaveNotification::Kind::BufferDone)
                ProcessBlock(MM_WIM_DATA, notification->device, notification->header);
            else
                CaptureDeviceLost(notification->device);
        }
    }

    RecordingMessageSink messages;
    TemporaryDirectory folder;
};

// Works out from the signal alone where the recording has to begin and end, lets the recorder hear
// it, and compares the file with that. The expected samples are the fed ones after the gain, since
// the file holds those.
TEST_F(WinMMRecorderTest, RecordsOneStretchOfActivityAsTheFedSamplesTimesTheInputGain)
{
    // The burst peaks near 25000 x 0.8 = 20000, above the threshold, while the quiet parts stay
    // within 64 x 0.8 = 51. They carry the hash instead of plain silence, so the edges of the
    // recording can be placed as well.
    const std::vector<std::int16_t> signal
        = MakeSignal({ { 3.0, 0, 64 }, { 1.0, 25000, 64 }, { 3.0, 0, 64 } });
    const std::vector<std::int16_t> stored = ScaledByRecorder(signal);
    std::vector<std::size_t> active;
    // Indices are gathered in rising order, so front and back are the first and the last active
    // sample.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (std::abs(stored[i]) > PEAK_THRESHOLD_AT_LIMIT_50)
            active.push_back(i);
    }
    ASSERT_FALSE(active.empty());
    // One second on either side fits into the 3 s of quiet around the burst, so the whole
    // recording lies inside the signal.
    recorder.settings.preSeconds = 1;
    recorder.settings.postSeconds = 1;

    // Listening before the signal starts: a first open in a process can take
    // wine a few seconds, which would eat into the quiet before the burst.
    ASSERT_TRUE(OpenCapture());
    Feed(signal);
    bool started = false;
    RunLoopUntil(
        [&] {
            // recording is 0 before the burst as well as after it, so the start has to be
            // remembered for the end to be recognised.
            started = started || recorder.state.recording == 1;
            return started && recorder.state.recording == 0;
        },
        15s);
    ASSERT_TRUE(started) << "the burst was never heard";
    EXPECT_EQ(recorder.state.recording, 0) << "the recording did not end after the post-record time";
    CloseCapture();
    EXPECT_EQ(messages.texts(), std::vector<std::string> {});

    const std::vector<fs::path> files = RecordingsUnder(folder.path());
    ASSERT_EQ(files.size(), 1u);
    const WaveFileContents file = ReadWaveFile(files[0]);
    ExpectCompleteWaveFile(file, true, files[0].string());
    // Bit for bit: pre-record second before the first active sample to the
    // post-record second after the last, every sample as the gain stores it.
    const std::vector<std::int16_t> recorded = SamplesOf(file.samples.data(), file.samples.size());
    // No zeros are skipped: the recording has to begin inside the signal, and its position is
    // compared exactly below.
    const std::optional<std::size_t> start = LocateInSignal(stored, recorded, 0);
    ASSERT_TRUE(start) << "the recording is nowhere in the fed signal";
    EXPECT_EQ(FirstDifference(stored, recorded, 0, *start), "");
    // With the first active sample at, say, 132316, the file must begin at 132316 - 44100 = 88216.
    EXPECT_EQ(*start, active.front() - SAMPLES_PER_SECOND);
    // The post-record second counts the last active sample itself, so the file's last sample lies
    // 44099 after it.
    EXPECT_EQ(recorded.size(), active.back() - active.front() + 2 * SAMPLES_PER_SECOND);
}

// Lets a recording run, takes the server away in the middle and checks that the loss alone ends
// it, with one message and a readable file.
TEST_F(WinMMRecorderTest, EndsTheRecordingAsACompleteFileWhenTheServerGoesAway)
{
    // Loud from end to end, so no quiet stretch can end the recording before the server goes.
    const std::vector<std::int16_t> signal = MakeSignal({ { 30.0, 25000, 512 } });
    const std::vector<std::int16_t> stored = ScaledByRecorder(signal);
    Feed(signal);
    ASSERT_TRUE(OpenCapture());
    RunLoopUntil([] { return recorder.state.recording == 1; }, 10s);
    ASSERT_EQ(recorder.state.recording, 1) << "the fed tone was never heard";
    // Keeps the loop running for a full second, so that there is enough audio in the file to check
    // its length below.
    RunLoopUntil([] { return false; }, 1s);

    RunUnixCommand("kill " + stack.daemonPid);
    const Clock::time_point killed = Clock::now();
    // Waits longer than the 10 s demanded below, so a slow report and a missing one fail with
    // different messages.
    RunLoopUntil([] { return recorder.state.armed == 0; }, 20s);
    ASSERT_EQ(recorder.state.armed, 0) << "the lost device was never reported";
    EXPECT_LT(Clock::now() - killed, 10s);
    // The test never calls CloseCapture; the device must have been closed on the way through
    // CaptureDeviceLost.
    EXPECT_FALSE(IsCaptureOpen());
    EXPECT_EQ(recorder.state.recording, 0);
    EXPECT_EQ(messages.texts(), std::vector<std::string> { "ERROR : Rec Process." });
    // The late notifications of the closed device change nothing.
    RunLoopUntil([] { return false; }, 500ms);
    EXPECT_EQ(messages.texts().size(), 1u);

    const std::vector<fs::path> files = RecordingsUnder(folder.path());
    ASSERT_EQ(files.size(), 1u);
    const WaveFileContents file = ReadWaveFile(files[0]);
    ExpectCompleteWaveFile(file, true, files[0].string());
    // samples holds bytes: 2 x 44100 = 88200 of them are one second of 16-bit mono.
    EXPECT_GT(file.samples.size(), 2 * SAMPLES_PER_SECOND) << "less than the second recorded before the end";
    const std::vector<std::int16_t> recorded = SamplesOf(file.samples.data(), file.samples.size());
    // The feed's start is not timed against the opening, so the recording may begin with silence.
    const std::size_t leadingZeros = LeadingZeroCount(recorded);
    const std::optional<std::size_t> start = LocateInSignal(stored, recorded, leadingZeros);
    ASSERT_TRUE(start) << "the recording is nowhere in the fed signal";
    EXPECT_EQ(FirstDifference(stored, recorded, leadingZeros, *start), "");
}

// Runs four kinds of stand-still against one long signal, opening the device anew for each. Blocks
// are taken before and after; no loss may be reported, and the flags of the case decide what else
// is checked.
TEST_F(WinMMWaveInputTest, AProcessThatStoodStillHasNotLostItsDevice)
{
    // kill needs the Unix process id, which differs from the id Windows calls give under wine, so
    // it is read from a file. A failed read leaves it empty.
    const std::string programPid = [&] {
        std::ifstream pidFile(stack.WindowsPath("program.pid"));
        std::string pid;
        pidFile >> pid;
        return pid;
    }();
    ASSERT_FALSE(programPid.empty());
    struct StillCase {
        const char* name;
        std::function<void()> standStill; // returns once the stand-still has begun
        bool wholeProcess; // the loop itself sees the stand-still as one long gap
        bool gapFree; // the audio went on meanwhile and none of it may be lost
        bool overrun; // held past the room for the audio: the loss is counted
    };
    // Declared outside the loop because the cases and giveBack refer to them; each turn sets them
    // afresh.
    WaveInHandle device = NO_WAVE_IN;
    std::vector<std::int16_t> captured;
    // The content is saved before the buffer goes back, since the device may then refill it.
    const auto giveBack = [&](WaveHeader* header) {
        const std::vector<std::int16_t> content = ContentOf(*header);
        captured.insert(captured.end(), content.begin(), content.end());
        EXPECT_EQ(input.AddBuffer(device, header), WAVE_OK);
    };
    // The cases that hold the thread return when the hold is over, while the last returns once its
    // command is launched, so that its stop falls into the blocks taken afterwards.
    const StillCase cases[] = {
        { "the processing thread takes no buffer back for 3 s", [] { std::this_thread::sleep_for(3s); },
            false, true, false },
        { "the processing thread takes no buffer back for 15 s", [] { std::this_thread::sleep_for(15s); },
            false, false, true },
        { "the processing thread runs its loop for 3 s and gives no buffer back",
            [&] {
                // With nothing given back, the device runs out after four buffers and Take merely
                // times out. They are returned in order of arrival, which keeps captured in the
                // order of the signal.
                std::vector<WaveHeader*> held;
                const Clock::time_point end = Clock::now() + 3s;
                while (Clock::now() < end) {
                    const std::optional<WaveNotification> notification = window.Take(input, 100ms);
                    if (notification && notification->kind == WaveNotification::Kind::BufferDone)
                        held.push_back(notification->header);
                }
                for (WaveHeader* header : held)
                    giveBack(header);
            },
            false, true, false },
        // As a machine that was suspended: everything stops, and the audio comes
        // back a little after the program.
        { "the process is stopped for 3 s and the audio server for 1.5 s longer",
            [&] {
                // The shell is a third process and keeps running while both are stopped. The
                // program continues after 3 s, the server after 4.5 s.
                const std::string both = programPid + " " + stack.daemonPid;
                RunUnixCommand("(kill -STOP " + both + "; sleep 3; kill -CONT " + programPid
                    + "; sleep 1.5; kill -CONT " + stack.daemonPid + ") >" + stack.unixDirectory
                    + "/stop.log 2>&1");
            },
            true, false, false },
    };
    // Fed once for all cases: four times 9 s of taking blocks and holds of 3, 15 and 3 s make 57
    // s, which leaves room for opening and closing.
    const std::vector<std::int16_t> signal = MakeSignal({ { 90.0, 10000, 512 } });
    Feed(signal);
    for (const StillCase& stillCase : cases) {
        SCOPED_TRACE(stillCase.name);
        device = NO_WAVE_IN;
        captured.clear();
        ASSERT_EQ(input.Open(&device, WAVE_MAPPER, CAPTURE_FORMAT, &target), WAVE_OK);
        CaptureBuffers buffers;
        QueueBuffers(input, device, buffers);
        ASSERT_EQ(input.Start(device), WAVE_OK);

        // Gaps are measured from the last turn of the loop before the
        // stand-still, so one that begins before the blocks are taken again
        // (the detached command may come late) is seen whole.
        Clock::time_point last = Clock::now();
        // Returns the number of blocks and the longest time between two turns of the loop. As last
        // lives outside, the first gap of the second call reaches back over the stand-still.
        const auto takeBlocksFor = [&](Clock::duration duration) {
            int blocks = 0;
            Clock::duration longestGap {};
            const Clock::time_point end = Clock::now() + duration;
            while (Clock::now() < end) {
                const std::optional<WaveNotification> notification = window.Take(input, 100ms);
                // Take waits at most about 100 ms here, so a gap of seconds means that the process
                // itself was not running.
                longestGap = std::max(longestGap, Clock::now() - last);
                last = Clock::now();
                if (!notification)
                    continue;
                EXPECT_EQ(notification->kind, WaveNotification::Kind::BufferDone) << "reported lost";
                if (notification->kind == WaveNotification::Kind::BufferDone) {
                    ++blocks;
                    giveBack(notification->header);
                }
            }
            return std::make_pair(blocks, longestGap);
        };
        EXPECT_GE(takeBlocksFor(1s).first, 2) << "no blocks before standing still";
        stillCase.standStill();
        // The 8 s have to cover a late start of the stop command, its 4.5 s and ten blocks after
        // that.
        const auto [blocksAfter, longestGap] = takeBlocksFor(8s);
        EXPECT_GE(blocksAfter, 10) << "the blocks did not come again";
        EXPECT_EQ(input.Reset(device), WAVE_OK);
        EXPECT_EQ(input.Close(device), WAVE_OK);
        // Empties the queue, so that the next case does not receive headers of buffers that end
        // with this turn. These last blocks are not added to captured.
        while (window.Take(input, 200ms)) { }
        if (stillCase.wholeProcess) {
            // Half a second below the 3 s of the stop, as a margin for measuring.
            EXPECT_GE(longestGap, 2500ms) << "the process never stood still";
        }
        if (stillCase.overrun) {
            EXPECT_GE(input.OverrunCount(), 1u) << "the audio lost while held was not counted";
        }
        if (stillCase.gapFree) {
            // The third case expects 0 right after the 15 s case expected at least 1, so the count
            // must start over with a newly opened device. It is also read after Close and has to
            // survive that.
            EXPECT_EQ(input.OverrunCount(), 0u);
            // captured joins the blocks from before and after the hold, so audio lost in between
            // would show as a difference at the seam.
            const std::size_t leadingZeros = LeadingZeroCount(captured);
            const std::optional<std::size_t> start = LocateInSignal(signal, captured, leadingZeros);
            ASSERT_TRUE(start) << "the captured samples are nowhere in the fed signal";
            EXPECT_EQ(FirstDifference(signal, captured, leadingZeros, *start), "");
        }
    }
}

}
