// tests/capture/CaptureFixture.h - the recorder's audio path with a scripted
// device, a notification queue as the tray window, recorded messages, a fixed
// clock and a temporary base folder: the same road a block takes in the
// program, from the device's buffer to the file on disk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/CaptureControl.h"
#include "capture/CaptureDevice.h"
#include "core/GateController.h"
#include "core/LittleEndian.h"
#include "core/RecorderState.h"
#include "platform/MeterTarget.h"
#include "platform/NotificationQueue.h"
#include "platform/scripted/ScriptedWaveInput.h"
#include "tests/support/TestSupport.h"

// Records every message like RecordingMessageSink, and can run one action
// while a message is "on screen", as a modal box's nested loop would.
class ModalMessageSink final : public MessageSink {
public:
    ModalMessageSink() { InstallMessageSink(this); }
    ~ModalMessageSink() override { InstallMessageSink(nullptr); }
    void Show(std::string_view text, MessageIcon icon) override
    {
        shown.push_back({ std::string(text), icon });
        if (whileShowing) {
            const std::function<void()> action = std::move(whileShowing);
            whileShowing = nullptr;
            action();
        }
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> result;
        for (const ShownMessage& message : shown)
            result.push_back(message.text);
        return result;
    }

    std::vector<ShownMessage> shown;
    std::function<void()> whileShowing; // runs once, inside the next Show
};

// The Setup dialog's meter as the detectors and CloseCapture see it.
class RecordingMeter final : public MeterTarget {
public:
    void SetMeterPosition(std::int32_t position) override
    {
        positions.push_back(position);
        if (onSet)
            onSet();
    }

    std::vector<std::int32_t> positions;
    std::function<void()> onSet; // runs inside every set-position call
};

class CaptureFixture : public ::testing::Test {
protected:
    static constexpr LocalTime START_TIME { 2024, 3, 9, 10, 0, 0 };

    void SetUp() override
    {
        UseWaveInput(&input);
        LoadDefaults();
        recorder.state.trayWindow = &notifications;
        recorder.settings.baseFolder = folder.path().string();
        ASSERT_TRUE(InitializeCapture());
    }

    void TearDown() override
    {
        ShutdownCapture();
        // Whatever the test left open (the device-level tests drive it by hand).
        ResetCapture();
        static_cast<void>(CloseCaptureDevice());
        recorder.state.meterTarget = nullptr;
        while (notifications.TryTake()) { }
        UseWaveInput(nullptr);
    }

    // Hands one notification to the audio path as the tray window does.
    static void Dispatch(const WaveNotification& notification)
    {
        if (notification.kind == WaveNotification::Kind::BufferDone)
            ProcessBlock(MM_WIM_DATA, notification.device, notification.header);
        else
            CaptureDeviceLost(notification.device);
    }

    void DispatchPending()
    {
        while (const std::optional<WaveNotification> notification = notifications.TryTake())
            Dispatch(*notification);
    }

    // The device fills its oldest buffer with bytes (after lost audio, if
    // afterGap); the notification is processed.
    void Deliver(std::span<const std::uint8_t> bytes, bool afterGap = false)
    {
        ASSERT_TRUE(input.FillNext(bytes, afterGap));
        DispatchPending();
    }

    static std::filesystem::path DayFolder()
    {
        return std::filesystem::path(recorder.settings.baseFolder) / "20240309";
    }

    // The day folder's recordings; its events log aside.
    static std::vector<std::filesystem::path> RecordingsOnDisk()
    {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::exists(DayFolder())) {
            for (const auto& entry : std::filesystem::directory_iterator(DayFolder())) {
                if (entry.path().extension() == ".wav")
                    files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    ScriptedWaveInput input { { { "Line In", true }, { "Refusing Mic", false } } };
    NotificationQueue notifications;
    ModalMessageSink messages;
    FixedLocalClock clock { START_TIME };
    TemporaryDirectory folder;
};

// The stored audio with the filter off: every sample times 0.8, truncated toward zero.
inline std::vector<std::uint8_t> ScaledByInputGain(std::span<const std::uint8_t> raw)
{
    std::vector<std::uint8_t> scaled(raw.size());
    for (std::size_t offset = 0; offset + 1 < raw.size(); offset += 2)
        PutSample(&scaled[offset], static_cast<std::int16_t>(std::trunc(0.8 * GetSample(&raw[offset]))));
    return scaled;
}

// A recording's file as its bytes say: the 46-byte header's fields and the data.
struct WaveFileContents {
    std::string riff, wave, fmt, data;
    std::uint32_t riffSize = 0, formatBytes = 0, sampleRate = 0, bytesPerSecond = 0, dataSize = 0;
    std::uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
    std::vector<std::uint8_t> samples; // everything after the header
};

inline WaveFileContents ReadWaveFile(const std::filesystem::path& file)
{
    const std::vector<std::uint8_t> bytes = ReadFileBytes(file);
    WaveFileContents contents;
    if (bytes.size() < 46)
        return contents;
    const auto text
        = [&](std::size_t offset) { return std::string(bytes.begin() + offset, bytes.begin() + offset + 4); };
    contents.riff = text(0);
    contents.riffSize = GetLe32(&bytes[4]);
    contents.wave = text(8);
    contents.fmt = text(12);
    contents.formatBytes = GetLe32(&bytes[16]);
    contents.formatTag = GetLe16(&bytes[20]);
    contents.channels = GetLe16(&bytes[22]);
    contents.sampleRate = GetLe32(&bytes[24]);
    contents.bytesPerSecond = GetLe32(&bytes[28]);
    contents.blockAlign = GetLe16(&bytes[32]);
    contents.bitsPerSample = GetLe16(&bytes[34]);
    contents.data = text(38);
    contents.dataSize = GetLe32(&bytes[42]);
    contents.samples.assign(bytes.begin() + 46, bytes.end());
    return contents;
}

// A complete recording: a closed file whose header describes exactly its data,
// 16-bit mono at the quality's rate.
inline void ExpectCompleteWaveFile(const WaveFileContents& file, bool highQuality, const std::string& context)
{
    const std::uint32_t rate = highQuality ? 44100 : 22050;
    EXPECT_EQ(file.riff, "RIFF") << context;
    EXPECT_EQ(file.wave, "WAVE") << context;
    EXPECT_EQ(file.fmt, "fmt ") << context;
    EXPECT_EQ(file.formatBytes, 18u) << context;
    EXPECT_EQ(file.formatTag, 1) << context;
    EXPECT_EQ(file.channels, 1) << context;
    EXPECT_EQ(file.sampleRate, rate) << context;
    EXPECT_EQ(file.bytesPerSecond, rate * 2) << context;
    EXPECT_EQ(file.blockAlign, 2) << context;
    EXPECT_EQ(file.bitsPerSample, 16) << context;
    EXPECT_EQ(file.data, "data") << context;
    EXPECT_EQ(file.dataSize, file.samples.size()) << context;
    EXPECT_EQ(file.riffSize, 38 + file.samples.size()) << context;
}
