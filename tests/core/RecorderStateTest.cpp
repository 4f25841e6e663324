#include "core/RecorderState.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "core/CaptureFormat.h"
#include "core/Messages.h"
#include "platform/MeterTarget.h"
#include "tests/support/TestSupport.h"

namespace {

// Ignores its calls. It exists so that the state can hold a non-null target, which LoadDefaults
// then has to clear.
class UnusedMeter final : public MeterTarget {
public:
    void SetMeterPosition(std::int32_t) override { }
};

class UnusedLamp final : public StatusTarget {
public:
    void SetStatusBitmap(const StatusBitmap&) override { }
};

// Every field away from its default, so that a field LoadDefaults forgets shows.
void PlantWrongState(MeterTarget& meter, StatusTarget& lamp)
{
    RecorderSettings& settings = recorder.settings;
    settings.deviceId = 3;
    settings.baseFolder = "/somewhere/else";
    settings.mode = SignalToNoise;
    settings.filterOn = 1;
    settings.preSeconds = 5;
    settings.postSeconds = 4;
    settings.limit = 99;
    settings.highQuality = 1;
    settings.captureChannels = 2;
    settings.captureRate = 8000;
    settings.captureBits = 8;

    RecorderState& state = recorder.state;
    // Emptied so that the resource checks cannot pass on bitmaps left by an earlier LoadDefaults.
    state.statusBitmaps = {};
    state.recording = 1;
    state.armed = 1;
    state.bytesSinceActive = 12345;
    // The state keeps bare addresses of the caller's locals, so LoadDefaults has to drop both
    // before the test returns and the objects die.
    state.meterTarget = &meter;
    state.statusTarget = &lamp;
    state.setupOpen = true;
    state.aboutOpen = true;
}

}

TEST(RecorderStateTest, LoadDefaultsPutsEveryFieldBack)
{
    UnusedMeter meter;
    UnusedLamp lamp;
    PlantWrongState(meter, lamp);
    // Lies outside recorder; planted to show that LoadDefaults leaves it alone.
    decimationPhase = 1;

    LoadDefaults();

    const RecorderSettings& settings = recorder.settings;
    EXPECT_EQ(settings.deviceId, -1);
    EXPECT_EQ(settings.mode, Peak);
    EXPECT_EQ(settings.filterOn, 0);
    EXPECT_EQ(settings.preSeconds, 1);
    EXPECT_EQ(settings.postSeconds, 1);
    EXPECT_EQ(settings.limit, 50);
    EXPECT_EQ(settings.highQuality, 0);
    EXPECT_EQ(settings.captureChannels, 1);
    EXPECT_EQ(settings.captureRate, 44100u);
    EXPECT_EQ(settings.captureBits, 16);
    // Worked out at run time, because the right folder depends on where the test program lies.
    EXPECT_EQ(settings.baseFolder, Utf8Path(TestProgramFolder()));

    const RecorderState& state = recorder.state;
    EXPECT_EQ(state.recording, 0);
    EXPECT_EQ(state.armed, 0);
    EXPECT_EQ(state.bytesSinceActive, 0u);
    EXPECT_EQ(state.meterTarget, nullptr);
    EXPECT_EQ(state.statusTarget, nullptr);
    EXPECT_FALSE(state.setupOpen);
    EXPECT_FALSE(state.aboutOpen);
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Closed);

    // Indexed by DeviceState: red while recording, green while armed, blue closed.
    const std::array<int, 3> expectedResources = { 136, 135, 137 };
    for (std::size_t index = 0; index < expectedResources.size(); ++index) {
        EXPECT_EQ(state.statusBitmaps[index].resourceId, expectedResources[index]) << "index " << index;
        EXPECT_STRNE(state.statusBitmaps[index].resourcePath, "") << "index " << index;
    }

    // The writer's phase belongs to capture start-up and each new recording.
    EXPECT_EQ(decimationPhase, 1);
    // Also a global, so the planted phase must not reach later tests.
    decimationPhase = 0;
}

// The cut drops the separator too: in "/a/b/c" the last one is at index 4, which leaves "/a/b",
// while in "/x" it is at index 0, which leaves nothing.
TEST(RecorderStateTest, FolderOfExecutableCutsAtTheLastSeparator)
{
    struct Case {
        const char* name;
        const char* path;
        const char* expectedFolder;
    };
    // A hex escape swallows every hex digit that follows it. The r after \xBC ends the escape, but
    // a letter from a to f there would need the literal split in two.
    const Case cases[] = {
        { "no separator", "vosgrave", "" },
        { "empty path", "", "" },
        { "nested folders", "/a/b/c", "/a/b" },
        { "a file at the root", "/x", "" },
        { "multibyte folder names", "/home/J\xC3\xBCrgen/\xE9\x8C\xB2\xE9\x9F\xB3/rec",
            "/home/J\xC3\xBCrgen/\xE9\x8C\xB2\xE9\x9F\xB3" },
        { "multibyte file name", "/opt/\xE9\x8C\xB2\xE9\x9F\xB3", "/opt" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderOfExecutable(c.path), c.expectedFolder) << c.name;
}

// Only the exact value 1 counts as set, and armed is decided first: armed 2 with recording 1 is
// Closed, while armed 1 with recording 2 is Armed.
TEST(RecorderStateTest, DeviceStateFollowsTheTwoFlags)
{
    struct Case {
        const char* name;
        std::int32_t armed, recording;
        DeviceState expected;
    };
    const Case cases[] = {
        { "neither", 0, 0, DeviceState::Closed },
        { "recording without armed", 0, 1, DeviceState::Closed },
        { "armed", 1, 0, DeviceState::Armed },
        { "armed and recording", 1, 1, DeviceState::Recording },
        { "armed other than 1", 2, 1, DeviceState::Closed },
        { "recording other than 1", 1, 2, DeviceState::Armed },
    };
    for (const Case& c : cases) {
        recorder.state.armed = c.armed;
        recorder.state.recording = c.recording;
        EXPECT_EQ(CurrentDeviceState(), c.expected) << c.name;
    }
    // Both flags go back to 0, or later tests would see a device that seems open.
    recorder.state.armed = 0;
    recorder.state.recording = 0;
}

// Numbers lie low byte first whatever the machine's own order: the rate 22050 is 0x5622 and is
// stored as 22 56 00 00.
TEST(RecorderStateTest, CaptureFormatLiesOnDiskByteForByte)
{
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::array<std::uint8_t, CAPTURE_FORMAT_BYTES> expected;
    };
    const Case cases[] = {
        { "44100 Hz", 44100,
            { 0x01, 0x00, 0x01, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x88, 0x58, 0x01, 0x00, 0x02, 0x00, 0x10, 0x00,
                0x00, 0x00 } },
        { "22050 Hz", 22050,
            { 0x01, 0x00, 0x01, 0x00, 0x22, 0x56, 0x00, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00,
                0x00, 0x00 } },
    };
    for (const Case& c : cases) {
        const auto bytes = CaptureFormatBytes(FillCaptureFormat(1, c.rate, 16));
        // Both arrays become vectors, the form the hex dump is given throughout these tests.
        const std::vector<std::uint8_t> actual(bytes.begin(), bytes.end());
        const std::vector<std::uint8_t> expected(c.expected.begin(), c.expected.end());
        EXPECT_EQ(actual, expected) << c.name << "\n" << HexDumpAroundFirstDifference(expected, actual);
    }
}

TEST(RecorderStateTest, EveryMessageHasItsTextAndIcon)
{
    struct Case {
        Message message;
        const char* text;
        MessageIcon icon;
    };
    const Case cases[] = {
        { Message::MemoryAllocate, "ERROR : Memory Allocate.", MessageIcon::Error },
        { Message::RecProcess, "ERROR : Rec Process.", MessageIcon::Error },
        { Message::FileCreate, "ERROR : File Create.", MessageIcon::Error },
        { Message::FileWrite, "ERROR : File Write.", MessageIcon::Error },
        { Message::FileClose, "ERROR : File Close.", MessageIcon::Error },
        { Message::DeviceOpen, "ERROR : Device Open.", MessageIcon::Error },
        { Message::DeviceClose, "ERROR : Device Close.", MessageIcon::Error },
        { Message::TooLongFilePath, "WARNING : Too Long File Path.", MessageIcon::Warning },
        { Message::NoFilePath, "WARNING : No File Path.", MessageIcon::Warning },
        { Message::AlreadyRunning, "WARNING : Already Running.", MessageIcon::Warning },
        { Message::EventsLogWrite, "WARNING : Events Log Write.", MessageIcon::Warning },
        { Message::DayPageWrite, "WARNING : Day Page Write.", MessageIcon::Warning },
        { Message::OnCloseCommand, "WARNING : On Close Command.", MessageIcon::Warning },
    };
    RecordingMessageSink sink;
    for (const Case& c : cases) {
        EXPECT_EQ(MessageText(c.message), c.text);
        EXPECT_EQ(MessageIconOf(c.message), c.icon) << c.text;
        ShowMessage(c.message);
        ASSERT_FALSE(sink.shown.empty()) << c.text;
        EXPECT_EQ(sink.shown.back(), (ShownMessage { c.text, c.icon }));
    }
    EXPECT_EQ(sink.shown.size(), std::size(cases));
}
