// The per-block path: one block through the file-fed device, RecycleCaptureBuffer
// and ProcessBlock, in each mode, with the filter off and on, while listening
// and while recording; the device's buffer cycle and the history push alone.
// Two baselines measured in the same run set the scale: a plain memmove of the
// history's size, and one copy of a block.
//
// Run: build/bench/vosgrave-bench [--benchmark_filter=...]. The "audio" rate
// counter is seconds of audio handled per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "capture/CaptureControl.h"
#include "capture/CaptureDevice.h"
#include "core/GateController.h"
#include "core/RecorderState.h"
#include "files/WaveWriter.h"
#include "platform/NotificationQueue.h"
#include "platform/filefed/FileFedWaveInput.h"

namespace {

constexpr double BLOCK_SECONDS = 0.2;
// A recording is closed and its file removed after this many blocks, so that
// a long measurement does not fill the disk; the pause is not timed.
constexpr std::int64_t BLOCKS_PER_RECORDING = 3000;

// One second of a 440 Hz tone in seeded noise, played round and round: the
// filters do their full work on it, and the limit alone decides whether it
// counts as activity.
class EndlessSource final : public SampleSource {
public:
    EndlessSource()
        : samples(44100)
    {
        std::uint32_t state = 20240601;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            state = state * 1103515245u + 12345u;
            const int noise = static_cast<int>((state >> 16) % 4001) - 2000;
            const int tone = (i / 50) % 2 ? 8000 : -8000; // a square wave, 441 Hz
            samples[i] = static_cast<std::int16_t>(tone + noise);
        }
    }

    std::size_t Read(std::int16_t* destination, std::size_t maximumSamples) override
    {
        const std::size_t count = std::min(maximumSamples, samples.size() - position);
        std::memcpy(destination, samples.data() + position, count * sizeof(std::int16_t));
        position = (position + count) % samples.size();
        return count;
    }

private:
    std::vector<std::int16_t> samples;
    std::size_t position = 0;
};

// The recorder opened on the file-fed device, recording into a fresh folder.
class OpenRecorder {
public:
    OpenRecorder(int mode, bool filterOn, int limit)
        : device(source)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vosgrave-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        UseWaveInput(&device);
        LoadDefaults();
        // The block path runs far faster than real time here: syncing once a
        // second of audio would measure the disk instead.
        SetWaveFileSyncing(false);
        recorder.settings.baseFolder = folder;
        recorder.settings.mode = mode;
        recorder.settings.filterOn = filterOn ? 1 : 0;
        recorder.settings.limit = limit;
        recorder.state.trayWindow = &notifications;
        if (!InitializeCapture() || chdir(folder.c_str()) != 0)
            std::abort();
        Open();
    }

    ~OpenRecorder()
    {
        ShutdownCapture();
        recorder.state.trayWindow = nullptr;
        UseWaveInput(nullptr);
        std::error_code ignored;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
        std::filesystem::remove_all(folder, ignored);
    }

    void ProcessNextBlock()
    {
        const WaveNotification notification = NextNotification();
        ProcessBlock(MM_WIM_DATA, notification.device, notification.header);
    }

    // Only the capture device's part of a block: taking it where it lies and
    // the hand-back, which has the device fill the buffer again.
    void RecycleNextBlock()
    {
        const WaveNotification notification = NextNotification();
        CapturedBlock block;
        std::uint32_t code = 0;
        if (!TakeCompletedBlock(notification.header, block)
            || !RecycleCaptureBuffer(notification.device, notification.header, code))
            std::abort();
    }

    // Closes the recording and deletes it, then opens the device again.
    void StartAfresh()
    {
        CloseCapture();
        while (notifications.TryTake()) { }
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
        Open();
    }

private:
    WaveNotification NextNotification()
    {
        const std::optional<WaveNotification> notification = notifications.TryTake();
        if (!notification)
            std::abort();
        return *notification;
    }

    void Open()
    {
        if (chdir(folder.c_str()) != 0 || !OpenCapture())
            std::abort();
    }

    EndlessSource source;
    FileFedWaveInput device;
    NotificationQueue notifications;
    std::string folder;
};

void SetAudioRate(benchmark::State& state)
{
    state.counters["audio"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * BLOCK_SECONDS, benchmark::Counter::kIsRate);
}

// Arguments: S/N (0: Peak), filter on, recording. The limit makes the endless
// tone loud or quiet: Peak hears every block at limit 0 and none at 100; S/N
// finds every window quiet at limit 100 and none at 0.
void BM_ProcessBlock(benchmark::State& state)
{
    const bool signalToNoise = state.range(0) != 0;
    const bool filterOn = state.range(1) != 0;
    const bool recording = state.range(2) != 0;
    const int limit = signalToNoise == recording ? 100 : 0;
    OpenRecorder open(signalToNoise ? SignalToNoise : Peak, filterOn, limit);
    std::int64_t blocksInRecording = 0;
    for (auto _ : state) {
        open.ProcessNextBlock();
        if (recording && ++blocksInRecording == BLOCKS_PER_RECORDING) {
            state.PauseTiming();
            open.StartAfresh();
            blocksInRecording = 0;
            state.ResumeTiming();
        }
    }
    if ((recorder.state.recording != 0) != recording)
        state.SkipWithError("the block did not lead to the state measured");
    SetAudioRate(state);
}
BENCHMARK(BM_ProcessBlock)
    ->ArgsProduct({ { 0, 1 }, { 0, 1 }, { 0, 1 } })
    ->ArgNames({ "sn", "filter", "recording" });

// The file-fed device's buffer cycle alone, the part of every block above
// that is not the gate's.
void BM_DeviceCycle(benchmark::State& state)
{
    OpenRecorder open(Peak, false, 100);
    for (auto _ : state)
        open.RecycleNextBlock();
    SetAudioRate(state);
}
BENCHMARK(BM_DeviceCycle);

// One block pushed into the recorder's history ring.
void BM_HistoryPush(benchmark::State& state)
{
    HistoryBuffer pushed;
    if (!pushed.allocate(HISTORY_SECONDS, 1, 44100, 16))
        std::abort();
    const std::vector<std::uint8_t> block(BLOCK_BYTES, 1);
    for (auto _ : state) {
        pushed.push(block.data(), BLOCK_BYTES);
        benchmark::DoNotOptimize(pushed.nextBlock());
        benchmark::ClobberMemory();
    }
    SetAudioRate(state);
}
BENCHMARK(BM_HistoryPush);

// A plain memmove of the history's size, by one block: what a history that
// slid its whole contents would cost every block.
void BM_BaselineHistoryMemmove(benchmark::State& state)
{
    const std::size_t historyBytes = std::size_t { HISTORY_SECONDS } * BYTES_PER_SECOND;
    std::vector<std::uint8_t> history(historyBytes + BLOCK_BYTES, 1);
    for (auto _ : state) {
        std::memmove(history.data(), history.data() + BLOCK_BYTES, historyBytes);
        benchmark::DoNotOptimize(history.data());
        benchmark::ClobberMemory();
    }
    SetAudioRate(state);
}
BENCHMARK(BM_BaselineHistoryMemmove);

// One copy of a block, as a push into the history makes.
void BM_BaselineBlockCopy(benchmark::State& state)
{
    std::vector<std::uint8_t> source(BLOCK_BYTES, 1);
    std::vector<std::uint8_t> destination(BLOCK_BYTES);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), BLOCK_BYTES);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    SetAudioRate(state);
}
BENCHMARK(BM_BaselineBlockCopy);

}

BENCHMARK_MAIN();
