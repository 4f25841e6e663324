#include "core/GateController.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "capture/CaptureControl.h"
#include "capture/CaptureDevice.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "dsp/LevelDetector.h"
#include "files/RecordingFiles.h"
#include "platform/MessageSink.h"

HistoryBuffer history;
BiquadFilter bandPassFilter;
BiquadFilter highPassFilter;

void ProcessBlock(std::uint32_t, WaveInHandle device, WaveHeader* header)
{
    // Ends last: the history and the file are left alone before any box opens.
    const MessageHold messagesAfterTheStep;
    // Kept between blocks so that no block costs an allocation; a block is
    // never longer than a buffer.
    static std::array<std::uint8_t, BLOCK_BYTES> processedBlock;
    static std::array<std::uint8_t, BLOCK_BYTES> highPassedBlock;

    const RecorderSettings& settings = recorder.settings;
    RecorderState& state = recorder.state;

    // Take the block and hand its buffer straight back.
    std::uint32_t code = WAVE_OK;
    if (!RecycleCaptureBuffer(device, header, code)) {
        if (code != WAVE_OK)
            ShowMessage(Message::RecProcess);
        return;
    }
    const std::uint32_t blockBytes = LastBlock.length;
    const std::uint32_t sampleCount = blockBytes / 2;

    // The processed block is what gets stored: band-passed with the filter on,
    // otherwise the input scaled by 0.8.
    bandPassFilter.enabled = settings.filterOn != 0;
    if (!bandPassFilter.process(LastBlock.bytes.data(), processedBlock.data(), sampleCount))
        return;
    // "S/N" judges the hiss of the raw capture, never the band-passed block. A
    // block that cannot be filtered whole is dropped before the history sees it.
    const bool signalToNoise = settings.mode != Peak;
    if (signalToNoise && !highPassFilter.process(LastBlock.bytes.data(), highPassedBlock.data(), sampleCount))
        return;

    // Audio before a gap is another moment: the recording it belongs to ends
    // there, complete, and the next one begins no earlier than the gap.
    if (LastBlock.afterGap) {
        if (state.recording == 1) {
            static_cast<void>(CloseRecording());
            state.recording = 0;
        }
        state.gapInHistory = true;
        state.bytesSinceGap = 0;
    }
    // Every processed block goes into the history, recording or not.
    history.push(processedBlock.data(), blockBytes);
    if (state.gapInHistory) {
        state.bytesSinceGap += blockBytes;
        state.gapInHistory = state.bytesSinceGap < history.capacity;
    }

    const auto limit = static_cast<std::uint8_t>(settings.limit);
    ActivityRange range;
    if (signalToNoise)
        detectSignalToNoise(limit, highPassedBlock.data(), blockBytes, range);
    else
        detectPeak(limit, processedBlock.data(), blockBytes, range);

    // From here on the file is written from the history alone; the newest block
    // ends at its end.
    assert(blockBytes <= history.capacity);
    const std::uint32_t newestOffset = history.capacity - blockBytes;
    const std::uint8_t* newestBlock = history.window() + newestOffset;
    const std::uint32_t preRecordBytes = static_cast<std::uint32_t>(settings.preSeconds) * BYTES_PER_SECOND;
    const std::uint32_t postRecordBytes = static_cast<std::uint32_t>(settings.postSeconds) * BYTES_PER_SECOND;

    if (range.active) {
        if (state.recording == 0) {
            // A recording starts: its file begins preSeconds before the first active sample.
            if (!StartRecording()) {
                RecordingFailed();
                return;
            }
            if (settings.preSeconds != 0) {
                std::uint32_t historyBytes = preRecordBytes - range.firstOffset;
                if (state.gapInHistory)
                    historyBytes = std::min(historyBytes, state.bytesSinceGap - blockBytes);
                assert(historyBytes <= newestOffset);
                if (!WriteSamples(newestBlock - historyBytes, static_cast<std::int32_t>(historyBytes))) {
                    RecordingFailed();
                    return;
                }
            }
            state.recording = 1;
        }
        state.bytesSinceActive = blockBytes - range.lastOffset;
    } else {
        if (state.recording == 0)
            return;
        state.bytesSinceActive += blockBytes;
    }

    if (state.bytesSinceActive < postRecordBytes) {
        if (!WriteSamples(newestBlock, static_cast<std::int32_t>(blockBytes)))
            RecordingFailed();
        return;
    }
    // The post-record time ends inside this block: exactly postSeconds after
    // the last active sample.
    const std::uint32_t lastBytes = postRecordBytes - state.bytesSinceActive + blockBytes;
    assert(lastBytes > 0 && lastBytes <= blockBytes);
    if (!WriteSamples(newestBlock, static_cast<std::int32_t>(lastBytes))) {
        RecordingFailed();
        return;
    }
    // A recording made whole: whatever failed before has come back.
    if (CloseRecording())
        ForgetShownMessages();
    state.recording = 0;
}
