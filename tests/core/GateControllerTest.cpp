// The gate, block by block from the device to the file: which stretch of the
// stored audio each recording holds, and what every failure leaves behind.
//
// The expected files are built here from first principles: with the filter off
// the stored audio is trunc(0.8 x) of the input, a recording holds the stored
// stream from preSeconds before its first active sample to postSeconds after
// its last, and standard quality keeps every other sample of each write.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <optional>

#include "dsp/LevelDetector.h"
#include "files/WaveWriter.h"
#include "tests/capture/CaptureFixture.h"
#include "tests/files/FileTestSupport.h"

namespace {

constexpr std::int64_t B = BLOCK_BYTES;
constexpr std::int64_t SECOND = BYTES_PER_SECOND;

// A loud sample's place: block number and byte offset in it.
struct LoudSample {
    std::uint32_t block;
    std::uint32_t offset;
};

// One recording as a stretch of the stored stream (byte 0 is the first byte of
// the first block the history took; before it the history held zeros) and the
// block whose local time names the file, the first active one.
struct Stretch {
    std::int64_t startByte;
    std::int64_t endByte;
    std::uint32_t startBlock;
};

// Quiet for Peak at the default limit (|0.8 x| stays far below 16383), and a
// ramp that differs from block to block, so a misplaced byte shows.
std::vector<std::uint8_t> QuietBlock(std::uint32_t block)
{
    std::vector<std::uint8_t> bytes(BLOCK_BYTES);
    for (std::uint32_t i = 0; i < BLOCK_SAMPLES; ++i) {
        const std::uint32_t step = ((block * BLOCK_SAMPLES + i) * 37) % 4001;
        PutSample(&bytes[2 * i], static_cast<std::int16_t>(static_cast<std::int32_t>(step) - 2000));
    }
    return bytes;
}

std::vector<std::uint8_t> BlockWithLoudSamples(std::uint32_t block, const std::vector<LoudSample>& loud)
{
    std::vector<std::uint8_t> bytes = QuietBlock(block);
    for (const LoudSample& sample : loud) {
        if (sample.block == block)
            PutSample(&bytes[sample.offset], (sample.offset / 2) % 2 ? -30000 : 30000);
    }
    return bytes;
}

// Loud hiss for "S/N": a sign that flips every sample passes the 15 kHz
// high-pass almost whole, so every window's mean residue is far above 4095.
std::vector<std::uint8_t> HissBlock(std::uint32_t block, std::uint32_t quietFromByte = BLOCK_BYTES)
{
    std::vector<std::uint8_t> bytes(BLOCK_BYTES);
    for (std::uint32_t i = 0; i < BLOCK_SAMPLES && 2 * i < quietFromByte; ++i) {
        const auto magnitude = static_cast<std::int32_t>(12000 + ((block * BLOCK_SAMPLES + i) * 37) % 4001);
        PutSample(&bytes[2 * i], static_cast<std::int16_t>(i % 2 ? -magnitude : magnitude));
    }
    return bytes;
}

std::vector<std::uint8_t> SilentBlock()
{
    return std::vector<std::uint8_t>(BLOCK_BYTES);
}

// A filter set up as capture start-up sets up the gate's own, for comparison.
BiquadFilter ReferenceFilter(FilterType type, double q, double frequencyHz)
{
    BiquadFilter filter;
    filter.type = type;
    filter.setQ(q);
    filter.setFrequency(frequencyHz);
    filter.reset();
    return filter;
}

LocalTime TimeOfBlock(std::uint32_t block)
{
    LocalTime time { 2024, 3, 9, 10, 0, 0 };
    time.minute = static_cast<std::uint16_t>(block / 60);
    time.second = static_cast<std::uint16_t>(block % 60);
    return time;
}

std::string FileNameOfBlock(std::uint32_t block)
{
    char name[24];
    std::snprintf(name, sizeof name, "10%02u%02u.wav", block / 60, block % 60);
    return name;
}

class GateControllerTest : public CaptureFixture {
protected:
    // A fresh audio path under a base folder of its own, with these settings,
    // opened. For the rows of a table.
    void Restart(std::int32_t preSeconds, std::int32_t postSeconds, std::int32_t highQuality)
    {
        CloseCapture();
        DispatchPending();
        const std::filesystem::path base = folder.path() / ("run" + std::to_string(++runNumber));
        std::filesystem::create_directory(base);
        recorder.settings.baseFolder = base.string();
        recorder.settings.mode = Peak;
        recorder.settings.limit = 50;
        recorder.settings.filterOn = 0;
        recorder.settings.preSeconds = preSeconds;
        recorder.settings.postSeconds = postSeconds;
        recorder.settings.highQuality = highQuality;
        ASSERT_TRUE(InitializeCapture());
        ASSERT_TRUE(OpenCapture());
        messages.shown.clear();
        stored.clear();
        blockEnds.clear();
        blocksFed = 0;
    }

    // Delivers one block at its own second of local time. A block the history
    // keeps joins the model of the stored stream first: blocks delivered under
    // a message box of its step come after it.
    void Feed(const std::vector<std::uint8_t>& raw, bool kept = true, bool afterGap = false)
    {
        clock.time = TimeOfBlock(blocksFed++);
        if (kept) {
            const std::vector<std::uint8_t> scaled = ScaledByInputGain(raw);
            stored.insert(stored.end(), scaled.begin(), scaled.end());
            blockEnds.push_back(static_cast<std::int64_t>(stored.size()));
        }
        Deliver(raw, afterGap);
    }

    // The newest block in the history, as the gate left it.
    std::vector<std::uint8_t> NewestInHistory() const
    {
        const std::uint8_t* newest = history.span(0, B);
        return { newest, newest + B };
    }

    std::vector<std::uint8_t> ExpectedData(const Stretch& stretch, bool highQuality) const
    {
        std::vector<std::uint8_t> data;
        const auto keep = [&](std::int64_t at) {
            const bool inStream = at >= 0;
            data.push_back(inStream ? stored.at(static_cast<std::size_t>(at)) : 0);
            data.push_back(inStream ? stored.at(static_cast<std::size_t>(at) + 1) : 0);
        };
        if (highQuality) {
            for (std::int64_t at = stretch.startByte; at < stretch.endByte; at += 2)
                keep(at);
            return data;
        }
        // Each write keeps floor(N / 2) of its N samples on the running grid,
        // so a write of odd N on phase 0 loses its last kept sample. The writes
        // are the pre-record, then the blocks from the first active one on.
        std::vector<std::pair<std::int64_t, std::int64_t>> writes;
        const std::int64_t firstBlockByte = std::int64_t { stretch.startBlock } * B;
        if (stretch.startByte < firstBlockByte)
            writes.push_back({ stretch.startByte, firstBlockByte });
        std::int64_t at = firstBlockByte;
        for (const std::int64_t blockEnd : blockEnds) {
            if (blockEnd <= at || at >= stretch.endByte)
                continue;
            writes.push_back({ at, std::min(blockEnd, stretch.endByte) });
            at = blockEnd;
        }
        std::int64_t phase = 0;
        for (const auto& [from, to] : writes) {
            const std::int64_t sampleCount = (to - from) / 2;
            for (std::int64_t k = 0; k < sampleCount / 2; ++k)
                keep(from + 2 * (2 * k + phase));
            if (sampleCount % 2 != 0)
                phase = 1 - phase;
        }
        return data;
    }

    void ExpectRecordings(const std::vector<Stretch>& expected, bool highQuality) const
    {
        std::vector<std::filesystem::path> names;
        for (const Stretch& stretch : expected)
            names.push_back(DayFolder() / FileNameOfBlock(stretch.startBlock));
        ASSERT_EQ(RecordingsOnDisk(), names);
        for (const Stretch& stretch : expected) {
            const std::string context = FileNameOfBlock(stretch.startBlock);
            const WaveFileContents file = ReadWaveFile(DayFolder() / context);
            ExpectCompleteWaveFile(file, highQuality, context);
            const std::vector<std::uint8_t> data = ExpectedData(stretch, highQuality);
            EXPECT_TRUE(file.samples == data) << context << "\n"
                                              << HexDumpAroundFirstDifference(data, file.samples);
        }
    }

    std::vector<std::uint8_t> stored;
    std::vector<std::int64_t> blockEnds; // where each kept block ends in the stored stream
    std::uint32_t blocksFed = 0;
    int runNumber = 0;
};

TEST_F(GateControllerTest, PeakRecordingRunsFromOneSecondBeforeTheFirstSampleToOneAfterTheLast)
{
    struct Row {
        const char* name;
        std::int32_t highQuality;
        std::uint32_t dataBytes;
    };
    const Row rows[]
        = { { "high quality", 1, 182400 }, { "standard quality, every other sample", 0, 91200 } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart(1, 1, row.highQuality);
        const auto fileBytes = [&] {
            return std::filesystem::file_size(DayFolder() / FileNameOfBlock(10)) - WAVE_HEADER_BYTES;
        };
        const std::uintmax_t divisor = row.highQuality ? 1 : 2;
        for (std::uint32_t block = 0; block < 10; ++block)
            Feed(QuietBlock(block));
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
        EXPECT_TRUE(RecordingsOnDisk().empty());

        Feed(BlockWithLoudSamples(10, { { 10, 4000 }, { 10, 10000 } }));
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Recording);
        EXPECT_EQ(recorder.state.bytesSinceActive, 7640u);
        EXPECT_EQ(fileBytes(), 101840 / divisor);

        for (const std::uint32_t count : { 25280u, 42920u, 60560u, 78200u }) {
            Feed(QuietBlock(blocksFed));
            EXPECT_EQ(recorder.state.bytesSinceActive, count);
            EXPECT_EQ(CurrentDeviceState(), DeviceState::Recording);
        }
        Feed(QuietBlock(15));
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);

        ExpectRecordings({ { 10 * B + 4000 - SECOND, 10 * B + 10000 + SECOND, 10 } }, row.highQuality != 0);
        EXPECT_EQ(ReadWaveFile(DayFolder() / FileNameOfBlock(10)).dataSize, row.dataBytes);
        EXPECT_TRUE(messages.shown.empty());
    }
}

TEST_F(GateControllerTest, AGapInTheInputEndsTheRecordingThereAndTheNextReachesNoFurtherBack)
{
    // Blocks before the gap are another moment: no file may join them to the
    // blocks after it, neither by running on nor by its pre-record.
    struct Row {
        const char* name;
        std::vector<LoudSample> loud;
        std::vector<Stretch> recordings;
    };
    constexpr std::uint32_t GAP_BLOCK = 12;
    const Row rows[] = {
        { "loud on both sides of it", { { 10, 4000 }, { 12, 2000 } },
            { { 10 * B + 4000 - SECOND, 12 * B, 10 }, { 12 * B, 12 * B + 2000 + SECOND, 12 } } },
        { "loud a block after it", { { 13, 4000 } }, { { 12 * B, 13 * B + 4000 + SECOND, 13 } } },
    };
    for (const std::int32_t highQuality : { 1, 0 }) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (highQuality ? ", high quality" : ", standard quality"));
            Restart(1, 1, highQuality);
            for (std::uint32_t block = 0; block < 20; ++block)
                Feed(BlockWithLoudSamples(block, row.loud), true, block == GAP_BLOCK);
            EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
            ExpectRecordings(row.recordings, highQuality != 0);
            EXPECT_TRUE(messages.shown.empty());
        }
    }
}

TEST_F(GateControllerTest, SignalToNoiseRecordingRunsFromTheFirstQuietWindowToPostAfterTheLast)
{
    struct Row {
        const char* name;
        std::int32_t mode;
        std::int32_t filterOn;
    };
    const Row rows[] = {
        { "S/N", SignalToNoise, 0 },
        { "any mode but 0 is S/N", 7, 0 },
        // The band-pass would silence the hiss; the detector must see the raw input.
        { "S/N judges the raw input with the filter on", SignalToNoise, 1 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart(2, 1, 1);
        recorder.settings.mode = row.mode;
        recorder.settings.filterOn = row.filterOn;
        for (std::uint32_t block = 0; block < 12; ++block)
            Feed(HissBlock(block));
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);

        // Hiss in the first window, quiet in the second.
        Feed(HissBlock(12, SN_WINDOW_BYTES));
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Recording);
        EXPECT_EQ(recorder.state.bytesSinceActive, 0u);
        for (const std::uint32_t count : { 17640u, 35280u, 52920u, 70560u }) {
            Feed(HissBlock(blocksFed));
            EXPECT_EQ(recorder.state.bytesSinceActive, count);
        }
        Feed(HissBlock(17));
        EXPECT_EQ(recorder.state.bytesSinceActive, 88200u);
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);

        const Stretch expected { 12 * B + 8820 - 2 * SECOND, 18 * B, 12 };
        if (row.filterOn == 0) {
            ExpectRecordings({ expected }, true);
        } else {
            ASSERT_EQ(RecordingsOnDisk().size(), 1u);
            EXPECT_EQ(ReadWaveFile(DayFolder() / FileNameOfBlock(12)).dataSize, 167580u + 6 * 17640u);
        }
    }
}

TEST_F(GateControllerTest, RecordingsSpanPreToPostAroundTheActivity)
{
    struct Row {
        const char* name;
        std::int32_t preSeconds, postSeconds, highQuality;
        std::uint32_t blockCount;
        std::vector<LoudSample> loud;
        std::vector<Stretch> recordings;
        std::optional<std::uint32_t> bytesSinceActiveOnFirstLoudBlock;
    };
    const Row rows[] = {
        { "active only at the last sample of a block", 1, 1, 0, 17, { { 10, BLOCK_BYTES - 2 } },
            { { 11 * B - 2 - SECOND, 11 * B - 2 + SECOND, 10 } }, 2 },
        { "activity in consecutive blocks", 1, 2, 1, 25,
            { { 10, 3000 }, { 11, 500 }, { 11, 16000 }, { 12, 8000 } },
            { { 10 * B + 3000 - SECOND, 12 * B + 8000 + 2 * SECOND, 10 } }, B - 3000 },
        { "five seconds before a first sample at offset 0", 5, 1, 1, 37, { { 30, 0 } },
            { { 30 * B - 5 * SECOND, 30 * B + SECOND, 30 } }, B },
        { "no pre-record: the file starts with the block", 0, 1, 0, 17, { { 10, 6000 } },
            { { 10 * B, 10 * B + 6000 + SECOND, 10 } }, B - 6000 },
        { "the first pre-record reaches into a history of zeros", 5, 1, 1, 9, { { 2, 1000 } },
            { { 2 * B + 1000 - 5 * SECOND, 2 * B + 1000 + SECOND, 2 } }, B - 1000 },
        { "a second recording takes its pre-record from audio already written", 3, 1, 0, 30,
            { { 8, 2000 }, { 20, 4000 } },
            { { 8 * B + 2000 - 3 * SECOND, 8 * B + 2000 + SECOND, 8 },
                { 20 * B + 4000 - 3 * SECOND, 20 * B + 4000 + SECOND, 20 } },
            B - 2000 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart(row.preSeconds, row.postSeconds, row.highQuality);
        for (std::uint32_t block = 0; block < row.blockCount; ++block) {
            Feed(BlockWithLoudSamples(block, row.loud));
            if (block == row.loud.front().block && row.bytesSinceActiveOnFirstLoudBlock) {
                EXPECT_EQ(recorder.state.bytesSinceActive, *row.bytesSinceActiveOnFirstLoudBlock);
            }
        }
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
        ExpectRecordings(row.recordings, row.highQuality != 0);
        EXPECT_TRUE(messages.shown.empty());
    }
}

TEST_F(GateControllerTest, ModeAndLimitChangedWhileRecordingApplyFromTheNextBlock)
{
    struct Change {
        std::uint32_t beforeBlock;
        std::int32_t mode;
        std::int32_t limit;
    };
    struct Row {
        const char* name;
        std::vector<LoudSample> loud;
        std::vector<std::uint32_t> silentBlocks;
        std::vector<Change> changes;
        Stretch recording;
    };
    const Row rows[] = {
        { "a raised limit ignores the loud samples after it", { { 10, 4000 }, { 11, 2000 }, { 12, 2000 } },
            {}, { { 11, Peak, 100 } }, { 10 * B + 4000 - SECOND, 10 * B + 4000 + SECOND, 10 } },
        { "S/N hears the silence as signal until Peak is back", { { 10, 4000 } }, { 11, 12 },
            { { 11, SignalToNoise, 50 }, { 13, Peak, 50 } },
            { 10 * B + 4000 - SECOND, 13 * B + SECOND, 10 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart(1, 1, 1);
        for (std::uint32_t block = 0; block < 20; ++block) {
            for (const Change& change : row.changes) {
                if (change.beforeBlock == block) {
                    recorder.settings.mode = change.mode;
                    recorder.settings.limit = change.limit;
                }
            }
            const bool silent = std::find(row.silentBlocks.begin(), row.silentBlocks.end(), block)
                != row.silentBlocks.end();
            Feed(silent ? SilentBlock() : BlockWithLoudSamples(block, row.loud));
        }
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
        ExpectRecordings({ row.recording }, true);
    }
}

TEST_F(GateControllerTest, TheFilterShapesWhatIsStored)
{
    Restart(1, 1, 1);
    recorder.settings.filterOn = 1;
    // The same band-pass, fed the same blocks, is what the history must hold.
    BiquadFilter reference = ReferenceFilter(FilterType::BandPass, 2.0, 1000.0);
    for (std::uint32_t block = 0; block < 8; ++block) {
        SCOPED_TRACE(block);
        const std::vector<std::uint8_t> raw = QuietBlock(block);
        std::vector<std::uint8_t> expected(BLOCK_BYTES);
        ASSERT_TRUE(reference.process(raw.data(), expected.data(), BLOCK_SAMPLES));
        Feed(raw, false);
        EXPECT_EQ(NewestInHistory(), expected);
    }
    EXPECT_TRUE(bandPassFilter.enabled);
    recorder.settings.filterOn = 0;
    Feed(QuietBlock(8), false);
    EXPECT_FALSE(bandPassFilter.enabled);
    EXPECT_EQ(NewestInHistory(), ScaledByInputGain(QuietBlock(8)));
}

TEST_F(GateControllerTest, AHandOverErrorDropsExactlyOneBlock)
{
    Restart(1, 1, 1);
    const std::vector<LoudSample> loud { { 10, 4000 } };
    for (std::uint32_t block = 0; block < 12; ++block)
        Feed(BlockWithLoudSamples(block, loud));
    const std::vector<std::uint8_t> newestBefore = NewestInHistory();
    const std::uint32_t countBefore = recorder.state.bytesSinceActive;

    input.FailCall(ScriptedOperation::AddBuffer, 1, WAVE_NO_MEMORY);
    Feed(QuietBlock(12), false);

    EXPECT_EQ(messages.texts(), std::vector<std::string> { "ERROR : Rec Process." });
    EXPECT_EQ(messages.shown.front().icon, MessageIcon::Error);
    EXPECT_EQ(NewestInHistory(), newestBefore) << "not pushed";
    EXPECT_EQ(recorder.state.bytesSinceActive, countBefore) << "not counted";
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Recording) << "the device stays open, the recording goes on";
    EXPECT_EQ(input.QueuedHeaders().size(), 3u);

    for (std::uint32_t block = 13; block < 20; ++block)
        Feed(QuietBlock(block));
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
    // The file simply lacks the dropped 0.2 s: it still ends one second after
    // the loud sample as the stored stream counts.
    ExpectRecordings({ { 10 * B + 4000 - SECOND, 10 * B + 4000 + SECOND, 10 } }, true);
}

// The block is filtered before its buffer goes back: one that cannot go back
// must leave the filters where they stood, so the block after it is filtered
// as if it had never come (the recurrences forget within a block, so only its
// first samples show it).
TEST_F(GateControllerTest, ADroppedBlockLeavesTheFiltersAsTheyWere)
{
    Restart(1, 1, 1);
    recorder.settings.mode = SignalToNoise;
    recorder.settings.filterOn = 1;
    BiquadFilter bandReference = ReferenceFilter(FilterType::BandPass, 2.0, 1000.0);
    for (std::uint32_t block = 0; block < 6; ++block) {
        SCOPED_TRACE(block);
        const std::vector<std::uint8_t> raw = QuietBlock(block);
        const bool dropped = block == 3;
        std::vector<std::uint8_t> expected(BLOCK_BYTES);
        if (dropped) {
            input.FailCall(ScriptedOperation::AddBuffer, 1, WAVE_NO_MEMORY);
        } else {
            ASSERT_TRUE(bandReference.process(raw.data(), expected.data(), BLOCK_SAMPLES));
        }
        Feed(raw, !dropped);
        if (dropped)
            continue;
        const std::vector<std::uint8_t> newest = NewestInHistory();
        EXPECT_EQ(newest, expected) << HexDumpAroundFirstDifference(expected, newest);
    }
    EXPECT_EQ(messages.texts(), std::vector<std::string> { "ERROR : Rec Process." });
}

TEST_F(GateControllerTest, BlocksArrivingWhileAMessageIsShowingAreRecordedAsUsual)
{
    // Loud at block 10; the recording would end in block 15, one second later.
    // The box opens in block 12 or 15, and while it stays open the device
    // delivers eight seconds of blocks, one of them loud.
    struct Row {
        const char* name;
        std::uint32_t faultyBlock;
        std::function<void()> fault;
        std::string message;
        DeviceState stateUnderTheBox;
        std::vector<Stretch> recordings; // on disk afterwards
    };
    const LoudSample burst { 20, 6000 };
    const Row rows[] = {
        { "a buffer cannot be handed back", 12,
            [&] { input.FailCall(ScriptedOperation::AddBuffer, 1, WAVE_NO_MEMORY); }, "ERROR : Rec Process.",
            DeviceState::Recording,
            // The stored stream lacks the dropped block 12 from there on.
            { { 10 * B + 4000 - SECOND, 10 * B + 4000 + SECOND, 10 },
                { 19 * B + 6000 - SECOND, 19 * B + 6000 + SECOND, 20 } } },
    // Only POSIX systems let a recording's folder be deleted while it is open,
    // which makes its close fail on a real file system.
#ifndef _WIN32
        { "the day folder is deleted mid-recording", 15, [] { std::filesystem::remove_all(DayFolder()); },
            "ERROR : File Close.", DeviceState::Armed,
            { { 20 * B + 6000 - SECOND, 20 * B + 6000 + SECOND, 20 } } },
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart(1, 1, 1);
        const std::vector<LoudSample> loud { { 10, 4000 }, burst };
        for (std::uint32_t block = 0; block < row.faultyBlock; ++block)
            Feed(BlockWithLoudSamples(block, loud));

        std::optional<DeviceState> stateUnderTheBox;
        messages.whileShowing = [&] {
            stateUnderTheBox = CurrentDeviceState();
            for (std::uint32_t block = row.faultyBlock + 1; block <= row.faultyBlock + 40; ++block)
                Feed(BlockWithLoudSamples(block, loud));
        };
        row.fault();
        // A block that is not handed back is dropped: the history never sees it.
        Feed(BlockWithLoudSamples(row.faultyBlock, loud), row.message != "ERROR : Rec Process.");

        EXPECT_EQ(messages.texts(), std::vector<std::string> { row.message });
        EXPECT_EQ(stateUnderTheBox, row.stateUnderTheBox) << "what the icon shows under the box";
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
        ExpectRecordings(row.recordings, true);
    }
}

#ifndef _WIN32
// Points the open recording's descriptor at a pipe: the data still goes
// through, but the sizes can no longer be patched in place, so closing the
// file fails as a file on a failing disk would.
class RecordingDivertedToAPipe {
public:
    RecordingDivertedToAPipe() { EXPECT_EQ(pipe(ends), 0); }
    ~RecordingDivertedToAPipe()
    {
        close(ends[0]);
        close(ends[1]);
    }
    RecordingDivertedToAPipe(const RecordingDivertedToAPipe&) = delete;
    RecordingDivertedToAPipe& operator=(const RecordingDivertedToAPipe&) = delete;

    bool Divert()
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
            if (!error && target.extension() == ".wav")
                return dup2(ends[1], std::stoi(entry.path().filename().string())) >= 0;
        }
        return false;
    }

private:
    int ends[2] = { -1, -1 };
};
#endif

TEST_F(GateControllerTest, FileFailuresEndTheRecordingAsTheirKindRequires)
{
    // The worked Peak example at standard quality: 42100 pre-record bytes, five
    // blocks of 8820, a last write of 5000 in block 15.
    enum class Fault { CannotCreate, FileSizeLimit, CloseFails };
    struct Row {
        const char* name;
        Fault fault;
        std::uint32_t faultyBlock;
        std::uint64_t fileSizeLimit;
        std::vector<std::string> messages;
        DeviceState state;
    };
    const Row rows[] = {
        { "the file cannot be created", Fault::CannotCreate, 10, 0, { "ERROR : File Create." },
            DeviceState::Closed },
    // A full disk and a failing close are made on POSIX systems only: a file
    // size limit, and a descriptor pointed elsewhere.
#ifndef _WIN32
        { "the pre-record cannot be written", Fault::FileSizeLimit, 10, WAVE_HEADER_BYTES + 1000,
            { "ERROR : File Write." }, DeviceState::Closed },
        { "a block cannot be written", Fault::FileSizeLimit, 11, WAVE_HEADER_BYTES + 42100 + 8820 + 100,
            { "ERROR : File Write." }, DeviceState::Closed },
        { "the last, partial write fails", Fault::FileSizeLimit, 15,
            WAVE_HEADER_BYTES + 42100 + 5 * 8820 + 100, { "ERROR : File Write." }, DeviceState::Closed },
        { "the file cannot be closed at the end", Fault::CloseFails, 15, 0, { "ERROR : File Close." },
            DeviceState::Armed },
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart(1, 1, 0);
        if (row.fault == Fault::CannotCreate)
            recorder.settings.baseFolder = (folder.path() / "missing" / "deeper").string();
#ifndef _WIN32
        RecordingDivertedToAPipe pipeEnd;
#endif
        RecordingMeter meter;
        recorder.state.meterTarget = &meter;
        const std::vector<LoudSample> loud { { 10, 4000 }, { 10, 10000 } };
        for (std::uint32_t block = 0; block < 17 && input.IsRunning(); ++block) {
#ifndef _WIN32
            // Detection moves the meter before the block is written.
            if (row.fault == Fault::CloseFails && block == row.faultyBlock)
                meter.onSet = [&] { EXPECT_TRUE(pipeEnd.Divert()); };
            std::optional<FileSizeLimit> limit;
            if (row.fault == Fault::FileSizeLimit && block == row.faultyBlock)
                limit.emplace(row.fileSizeLimit);
#endif
            Feed(BlockWithLoudSamples(block, loud));
            meter.onSet = nullptr;
        }
        recorder.state.meterTarget = nullptr;

        EXPECT_EQ(messages.texts(), row.messages);
        EXPECT_EQ(CurrentDeviceState(), row.state);
        EXPECT_EQ(recorder.state.recording, 0);
        EXPECT_EQ(input.IsRunning(), row.state == DeviceState::Armed);
        EXPECT_EQ(IsCaptureOpen(), row.state == DeviceState::Armed);
        if (row.fault == Fault::FileSizeLimit) {
            // What reached the disk before the failure is a complete file.
            const std::vector<std::filesystem::path> files = RecordingsOnDisk();
            ASSERT_EQ(files.size(), 1u);
            const WaveFileContents file = ReadWaveFile(files.front());
            ExpectCompleteWaveFile(file, false, row.name);
            EXPECT_EQ(file.samples.size() + WAVE_HEADER_BYTES, row.fileSizeLimit);
        }
        if (row.fault == Fault::CannotCreate) {
            EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
        }
    }
}

// What the per-block fast paths must keep: the history and both filters carry
// their state exactly as the slow forms did, and a block of any length keeps
// its place in the stored stream.

TEST_F(GateControllerTest, AClosedAndReopenedDeviceKeepsTheHistoryForTheNextPreRecord)
{
    Restart(5, 1, 1);
    for (std::uint32_t block = 0; block < 28; ++block)
        Feed(QuietBlock(block));
    CloseCapture();
    DispatchPending();
    ASSERT_TRUE(OpenCapture());
    // The pre-record of a loud first sample two blocks after the reopen
    // reaches 23 blocks back, into the audio heard before the close.
    for (std::uint32_t block = 28; block < 36; ++block)
        Feed(BlockWithLoudSamples(block, { { 30, 0 } }));
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
    ExpectRecordings({ { 30 * B - 5 * SECOND, 30 * B + SECOND, 30 } }, true);
}

TEST_F(GateControllerTest, TheHighPassAdvancesOnlyOnSignalToNoiseBlocks)
{
    Restart(1, 1, 1);
    // The same high-pass, fed only the blocks judged in "S/N", is where the
    // gate's must stand after every block, whatever the mode between them.
    BiquadFilter reference = ReferenceFilter(FilterType::HighPass, 10.0, 15000.0);
    const std::int32_t modes[]
        = { SignalToNoise, SignalToNoise, Peak, Peak, SignalToNoise, Peak, SignalToNoise };
    for (std::uint32_t block = 0; block < std::size(modes); ++block) {
        SCOPED_TRACE(block);
        recorder.settings.mode = modes[block];
        const std::vector<std::uint8_t> raw = QuietBlock(block);
        if (modes[block] != Peak) {
            std::vector<std::uint8_t> ignored(BLOCK_BYTES);
            ASSERT_TRUE(reference.process(raw.data(), ignored.data(), BLOCK_SAMPLES));
        }
        Feed(raw, false);
        EXPECT_EQ(highPassFilter.x1, reference.x1);
        EXPECT_EQ(highPassFilter.x2, reference.x2);
        EXPECT_EQ(highPassFilter.y1, reference.y1);
        EXPECT_EQ(highPassFilter.y2, reference.y2);
    }
}

TEST_F(GateControllerTest, TheBandPassResumesAfterBlocksWithTheFilterOff)
{
    Restart(1, 1, 1);
    // The band-pass fed only the blocks filtered: what the history holds of
    // each filtered block, the first samples after a pause included.
    BiquadFilter reference = ReferenceFilter(FilterType::BandPass, 2.0, 1000.0);
    const std::int32_t filterOn[] = { 1, 1, 0, 0, 1, 0, 1 };
    for (std::uint32_t block = 0; block < std::size(filterOn); ++block) {
        SCOPED_TRACE(block);
        recorder.settings.filterOn = filterOn[block];
        const std::vector<std::uint8_t> raw = QuietBlock(block);
        std::vector<std::uint8_t> expected = ScaledByInputGain(raw);
        if (filterOn[block] != 0) {
            ASSERT_TRUE(reference.process(raw.data(), expected.data(), BLOCK_SAMPLES));
        }
        Feed(raw, false);
        const std::vector<std::uint8_t> newest = NewestInHistory();
        EXPECT_EQ(newest, expected) << HexDumpAroundFirstDifference(expected, newest);
    }
}

TEST_F(GateControllerTest, TheLimitCountsOnlyItsLowEightBits)
{
    struct Row {
        const char* name;
        std::int32_t limit;
        bool records;
    };
    // The loud samples stored are 24000; the quiet ones stay below 1600.
    const Row rows[] = {
        { "256 + 50 is the default 50", 256 + 50, true },
        { "256 + 100 is 100, which nothing passes", 256 + 100, false },
        { "512 + 4 is 4, which the quiet ramp passes", 512 + 4, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart(1, 1, 1);
        recorder.settings.limit = row.limit;
        for (std::uint32_t block = 0; block < 17; ++block)
            Feed(BlockWithLoudSamples(block, { { 10, 4000 } }));
        EXPECT_EQ(RecordingsOnDisk().empty(), !row.records);
        if (row.limit == 256 + 50)
            ExpectRecordings({ { 10 * B + 4000 - SECOND, 10 * B + 4000 + SECOND, 10 } }, true);
    }
}

TEST_F(GateControllerTest, AShortBlockInTheMiddleOfARecordingKeepsItsPlace)
{
    // 4411 samples: an odd count, so at standard quality the grid of kept
    // samples changes phase after it.
    constexpr std::uint32_t SHORT_BYTES = 8822;
    struct Row {
        const char* name;
        std::int32_t highQuality;
    };
    const Row rows[] = { { "high quality", 1 }, { "standard quality", 0 } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Restart(1, 1, row.highQuality);
        const std::vector<LoudSample> loud { { 10, 4000 } };
        for (std::uint32_t block = 0; block < 17; ++block) {
            std::vector<std::uint8_t> bytes = BlockWithLoudSamples(block, loud);
            if (block == 12)
                bytes.resize(SHORT_BYTES);
            Feed(bytes);
        }
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Armed);
        ExpectRecordings({ { 10 * B + 4000 - SECOND, 10 * B + 4000 + SECOND, 10 } }, row.highQuality != 0);
    }
}

}
