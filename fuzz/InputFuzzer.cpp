// fuzz-input: the bytes of an input file through the tool's sound-file reading
// and the gate.
//
// The bytes become a file, which SoundFileSource opens and converts as split
// does; the file-fed device plays it through the recorder's buffers, and each
// block goes to ProcessBlock with settings picked from the bytes. Beyond "no
// crash, no undefined behaviour, no leak", a run fails when:
//   - an input that cannot be opened comes with no reason;
//   - a read returns more samples than asked, or the device plays other than
//     what the source gave;
//   - a 16-bit mono 44100 Hz input that read without a failure is not read to
//     its last frame, or an input counts the frames its header declared and
//     that never came wrongly;
//   - the recorder shows a message (on a healthy disk every one is a fault);
//   - a recording is not a complete file.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "capture/CaptureControl.h"
#include "cli/InputClock.h"
#include "cli/SoundFileSource.h"
#include "core/BaseFolder.h"
#include "core/GateController.h"
#include "core/RecorderState.h"
#include "files/WaveWriter.h"
#include "fuzz/FuzzedSettings.h"
#include "fuzz/InputLimits.h"
#include "fuzz/RecordingCheck.h"
#include "fuzz/ScratchFolder.h"
#include "platform/MessageSink.h"
#include "platform/NotificationQueue.h"
#include "platform/filefed/FileFedWaveInput.h"

namespace {

// Passes the file's samples on, holding each read to its contract.
class CheckedSource final : public SampleSource {
public:
    explicit CheckedSource(SoundFileSource& file)
        : file(file)
    {
    }

    std::size_t Read(std::int16_t* samples, std::size_t maximumSamples) override
    {
        const std::size_t count = file.Read(samples, maximumSamples);
        if (count > maximumSamples)
            Fail("a read gave " + std::to_string(count) + " samples for " + std::to_string(maximumSamples));
        samplesRead += count;
        return count;
    }

    std::uint64_t samplesRead = 0;

private:
    SoundFileSource& file;
};

class FailingMessageSink final : public MessageSink {
public:
    FailingMessageSink() { InstallMessageSink(this); }
    ~FailingMessageSink() override { InstallMessageSink(nullptr); }
    void Show(std::string_view text, MessageIcon) override
    {
        Fail("the recorder showed \"" + std::string(text) + "\"");
    }
};

void PlayThroughGate(SoundFileSource& file, const GateOptions& options)
{
    CheckedSource source(file);
    FileFedWaveInput device(source);
    NotificationQueue notifications;
    InputClock clock({ 1'767'268'800, 0 }); // 2026-01-01 12:00 UTC: names stay apart from the wall clock
    FailingMessageSink messages;
    UseWaveInput(&device);
    InstallLocalClock(&clock);

    LoadDefaults();
    ApplyGateOptions(options);
    // Runs far faster than real time on inputs made again at will: syncing
    // would spend the run on the disk.
    SetWaveFileSyncing(false);
    recorder.state.trayWindow = &notifications;
    if (!InitializeCapture() || !EnterBaseFolder() || !OpenCapture())
        Fail("the file-fed device did not open");
    // The device fills the next buffer as each comes back, so a block waits
    // until the input is used up.
    while (const std::optional<WaveNotification> notification = notifications.TryTake()) {
        if (notification->kind != WaveNotification::Kind::BufferDone)
            Fail("the file-fed device was lost");
        clock.SetSamplesThrough(device.SamplesThrough(notification->header));
        ProcessBlock(MM_WIM_DATA, notification->device, notification->header);
    }
    if (!device.Finished() || recorder.state.armed == 0)
        Fail("the gate stopped before the end of the input");
    ShutdownCapture();

    recorder.state.trayWindow = nullptr;
    InstallLocalClock(nullptr);
    UseWaveInput(nullptr);

    if (device.SamplesDelivered() != source.samplesRead)
        Fail("the device played " + std::to_string(device.SamplesDelivered()) + " of "
            + std::to_string(source.samplesRead) + " samples read");
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t byteCount)
{
    static ScratchFolder scratch;
    scratch.Empty();
    const std::filesystem::path input = scratch.WriteFile("input", bytes, byteCount);
    const std::filesystem::path out = scratch.Path() / "out";
    std::filesystem::create_directory(out);

    SoundFileSource file;
    if (!file.Open(input.string())) {
        if (file.Failure().empty())
            Fail("an input that did not open gave no reason");
        return 0;
    }
    if (LastsTooLong(file))
        return -1; // kept out of the corpus
    const GateOptions options = FuzzedGateOptions(bytes, byteCount, out.string());
    PlayThroughGate(file, options);
    scratch.LeaveForStart();

    if (!file.Failed()) {
        if (!file.Converted() && file.FramesRead() != file.FileFrames())
            Fail("read " + std::to_string(file.FramesRead()) + " of the " + std::to_string(file.FileFrames())
                + " frames of a 16-bit mono file");
        if (const std::optional<std::int64_t> declared = file.DeclaredFrames();
            declared && file.MissingFrames() != std::max<std::int64_t>(0, *declared - file.FramesRead()))
            Fail("missing frames " + std::to_string(file.MissingFrames()) + " of " + std::to_string(*declared)
                + " declared with " + std::to_string(file.FramesRead()) + " read");
    }
    RequireCompleteRecordings(out);
    return 0;
}
