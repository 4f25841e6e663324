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
    static std::array<std::uint8_t, BLOCK_BYTES> highPassedBlock;

    const RecorderSettings& settings = recorder.settings;
    RecorderState& state = recorder.state;

    CapturedBlock block;
    if (!TakeCompletedBlock(header, block))
        return;
    const std::uint32_t blockBytes = block.length;
    const std::uint32_t sampleCount = blockBytes / 2;
    assert(blockBytes <= history.capacity);

    // The block is processed where it lies, straight into the history's room
    // for the next block, before its buffer goes back; the filters' carried
    // values are kept, so that a block whose buffer cannot go back leaves no
    // trace.
    // The processed block is what gets stored: band-passed with the filter
    // on, otherwise the input scaled by 0.8. "S/N" judges the hiss of the raw
    // capture, never the band-passed block.
    const BiquadFilter bandPassBefore = bandPassFilter;
    const BiquadFilter highPassBefore = highPassFilter;
    bandPassFilter.enabled = settings.filterOn != 0;
    std::uint8_t* const processedBlock = history.nextBlock();
    const bool signalToNoise = settings.mode != Peak;
    std::uint32_t loudest = 0;
    const bool filtered = signalToNoise
        ? ProcessTwoFilters(
            bandPassFilter, processedBlock, highPassFilter, highPassedBlock.data(), block.bytes, sampleCount)
        : bandPassFilter.process(block.bytes, processedBlock, sampleCount, &loudest);
    const bool afterGap = block.afterGap;

    std::uint32_t code = WAVE_OK;
    if (!RecycleCaptureBuffer(device, header, code)) {
        bandPassFilter = bandPassBefore;
        highPassFilter = highPassBefore;
        ShowMessage(Message::RecProcess);
        return;
    }
    // A buffer that came back empty holds no block, and a block that cannot
    // be filtered whole is dropped before the history sees it.
    if (blockBytes == 0 || !filtered)
        return;

    // Audio before a gap is another moment: the recording it belongs to ends
    // there, complete, and the next one begins no earlier than the gap.
    if (afterGap) {
        if (state.recording == 1) {
            static_cast<void>(CloseRecording());
            state.recording = 0;
        }
        state.gapInHistory = true;
        state.bytesSinceGap = 0;
    }
    // Every processed block goes into the history, recording or not.
    history.commit(blockBytes);
    if (state.gapInHistory) {
        state.bytesSinceGap += blockBytes;
        state.gapInHistory = state.bytesSinceGap < history.capacity;
    }

    const auto limit = static_cast<std::uint8_t>(settings.limit);
    ActivityRange range;
    if (signalToNoise)
        detectSignalToNoise(limit, highPassedBlock.data(), blockBytes, range);
    else
        detectPeakOfLoudest(limit, loudest, processedBlock, blockBytes, range);

    // From here on the file is written from the history alone: the newest
    // block where it was processed, what came before it as a span.
    const std::uint8_t* newestBlock = processedBlock;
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
                assert(historyBytes <= history.capacity - blockBytes);
                if (!WriteSamples(
                        history.span(blockBytes, historyBytes), static_cast<std::int32_t>(historyBytes))) {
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
