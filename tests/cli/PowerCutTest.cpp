// vosgrave-cli listen recording onto ext4 on a loop device, through a power
// cut at several moments of its recordings.
//
// A cut is a copy of the loop device's backing file taken while the recorder
// goes on writing: it holds exactly what the kernel had sent to the device,
// and nothing still in the page cache above it. The copy is taken while no
// write is on its way to the device (the device's counters are the same before
// and after it), so it is the device as it stood at one instant. Mounting the
// copy replays its journal, as the next boot would.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/LittleEndian.h"
#include "tests/platform/AudioStack.h"
#include "tests/platform/ChildProcess.h"
#include "tests/platform/DecodedRecording.h"
#include "tests/platform/TestSignal.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t WAVE_HEADER_BYTES = 46;
// High Quality: 44100 samples of 2 bytes a second.
constexpr std::uint64_t FILE_BYTES_PER_SECOND = 88200;
constexpr std::uint64_t MOST_BYTES_A_CUT_MAY_LOSE = 2 * FILE_BYTES_PER_SECOND;

ChildResult RunTool(const std::vector<std::string>& arguments, const fs::path& scratch)
{
    return RunChild(arguments, {}, scratch, 120s);
}

// The loop device's counters that move when anything reaches its backing
// file: writes and discards, their sectors, and the requests in flight.
std::string DeviceActivity(const std::string& device)
{
    std::ifstream stat("/sys/block/" + fs::path(device).filename().string() + "/stat");
    std::vector<std::string> fields;
    for (std::string field; stat >> field;)
        fields.push_back(field);
    std::string activity;
    for (const std::size_t index : { 4, 6, 8, 11, 13 })
        activity += (index < fields.size() ? fields[index] : "-") + " ";
    return activity;
}

bool InFlight(const std::string& activity)
{
    std::istringstream fields(activity);
    std::string writes, sectors, inFlight;
    fields >> writes >> sectors >> inFlight;
    return inFlight != "0";
}

// An ext4 image mounted through a loop device of its own, which goes with the
// mount (autoclear).
class MountedImage {
public:
    MountedImage(const fs::path& image, const fs::path& folder, const fs::path& scratch)
        : folder(folder)
        , scratch(scratch)
    {
        fs::create_directories(folder);
        const ChildResult mounted
            = RunTool({ "mount", "-t", "ext4", "-o", "loop", image.string(), folder.string() }, scratch);
        EXPECT_EQ(mounted.exitStatus, 0) << mounted.standardError;
        isMounted = mounted.exitStatus == 0;
        const ChildResult source = RunTool({ "findmnt", "-n", "-o", "SOURCE", folder.string() }, scratch);
        std::istringstream(source.standardOutput) >> loopDevice;
    }
    ~MountedImage() { Unmount(); }
    MountedImage(const MountedImage&) = delete;
    MountedImage& operator=(const MountedImage&) = delete;

    void Unmount()
    {
        if (isMounted) {
            EXPECT_EQ(RunTool({ "umount", folder.string() }, scratch).exitStatus, 0) << folder;
        }
        isMounted = false;
    }

    bool mounted() const { return isMounted; }
    const std::string& device() const { return loopDevice; }

private:
    fs::path folder;
    fs::path scratch;
    std::string loopDevice;
    bool isMounted = false;
};

// The recordings under folder: every file but the day folders' events logs and the pages of the days.
std::vector<fs::path> RelativeFilesUnder(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (!fs::exists(folder))
        return files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "events.csv"
            && entry.path().filename() != "index.html")
            files.push_back(fs::relative(entry.path(), folder));
    }
    return files;
}

// The files that listen's stdout has announced with a "started" or an "ended" line.
std::set<fs::path> Announced(const std::string& standardOutput, const std::string& word, const fs::path& out)
{
    std::set<fs::path> files;
    std::istringstream lines(standardOutput);
    const std::regex line(word + " (.+?)( [0-9.]+ s)?");
    std::smatch match;
    for (std::string text; std::getline(lines, text);) {
        if (std::regex_match(text, match, line))
            files.insert(fs::relative(fs::path(match[1].str()), out));
    }
    return files;
}

// The device at one instant, and what the recorder had done by then.
struct Cut {
    std::chrono::milliseconds intoRecording;
    fs::path image;
    std::set<fs::path> started; // before the cut: these files were made
    std::set<fs::path> ended; // before the cut: these were closed
    std::map<fs::path, std::uintmax_t> writtenBytes; // just after the cut, at least what was written at it
};

std::uint32_t DataSizeOf(const std::vector<std::uint8_t>& bytes)
{
    return GetLe32(&bytes[42]);
}

// The file with both size fields zero, to compare the rest.
std::vector<std::uint8_t> WithoutSizes(std::vector<std::uint8_t> bytes)
{
    PutLe32(&bytes[4], 0);
    PutLe32(&bytes[42], 0);
    return bytes;
}

// Whether samples are the fed signal as the recorder stores it, sample for sample.
void ExpectFedSignal(const std::vector<std::int16_t>& stored, const std::vector<std::uint8_t>& bytes,
    std::uint64_t dataBytes, const std::string& what)
{
    const std::vector<std::int16_t> samples = SamplesOf(bytes.data() + WAVE_HEADER_BYTES, dataBytes);
    const std::size_t leadingZeros = LeadingZeroCount(samples);
    if (leadingZeros == samples.size())
        return;
    const std::optional<std::size_t> start = LocateInSignal(stored, samples, leadingZeros);
    ASSERT_TRUE(start) << what << " is nowhere in the fed signal";
    EXPECT_EQ(FirstDifference(stored, samples, leadingZeros, *start), "") << what;
}

class PowerCutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || access("/dev/loop-control", W_OK) != 0)
            GTEST_SKIP() << "mounting a loop device needs root";
        // Every mount made from here on lives in a namespace of this process
        // alone: it goes with the process however the test ends, and its loop
        // device with it.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    }

    // listen with options (-q and its folder added) recording signal onto
    // ext4 made afresh, the device cut at each moment after the first
    // recording was announced, then stopped: the cuts, and the recordings as
    // they were closed.
    void RecordThroughCuts(const std::vector<std::int16_t>& signal, const std::vector<std::string>& options,
        const std::vector<std::chrono::milliseconds>& moments)
    {
        cuts.clear();
        closed.clear();
        const fs::path image = scratch.path() / "disk.img";
        {
            std::ofstream(image).close();
        }
        fs::resize_file(image, 64 << 20);
        // Initialised in full now, so that no background work writes to the device later.
        const ChildResult made = RunTool(
            { "mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image.string() },
            scratch.path());
        ASSERT_EQ(made.exitStatus, 0) << made.standardError;

        MountedImage disk(image, scratch.path() / "disk", scratch.path());
        ASSERT_TRUE(disk.mounted());
        ASSERT_FALSE(disk.device().empty());
        const fs::path out = scratch.path() / "disk" / "rec";
        fs::create_directories(out);

        AudioStack stack;
        WriteRawSamples(stack.directory() / "signal.raw", signal);
        stack.Feed(stack.directory() / "signal.raw");
        ChildOptions childOptions;
        childOptions.environment = stack.ClientEnvironment();
        childOptions.standardOutput = listenOutput;
        childOptions.standardError = scratch.path() / "listen.err";
        std::vector<std::string> command { VOSGRAVE_CLI_PATH, "listen", "--out", out.string(), "-q" };
        command.insert(command.end(), options.begin(), options.end());
        ChildProcess listen(command, childOptions);
        const auto startedBy = std::chrono::steady_clock::now() + 20s;
        while (ReadTextFile(listenOutput).find("started ") == std::string::npos
            && std::chrono::steady_clock::now() < startedBy && listen.Running())
            std::this_thread::sleep_for(10ms);
        const auto recordingStarted = std::chrono::steady_clock::now();
        ASSERT_NE(ReadTextFile(listenOutput).find("started "), std::string::npos)
            << ReadTextFile(childOptions.standardError);

        for (const std::chrono::milliseconds at : moments)
            cuts.push_back(
                { at, scratch.path() / ("cut-" + std::to_string(at.count()) + ".img"), {}, {}, {} });
        for (Cut& cut : cuts) {
            std::this_thread::sleep_until(recordingStarted + cut.intoRecording);
            bool still = false;
            for (int attempt = 0; attempt < 500 && !still; ++attempt) {
                const std::string output = ReadTextFile(listenOutput);
                cut.started = Announced(output, "started", out);
                cut.ended = Announced(output, "ended", out);
                const std::string before = DeviceActivity(disk.device());
                if (InFlight(before)) {
                    std::this_thread::sleep_for(5ms);
                    continue;
                }
                const ChildResult copied = RunTool(
                    { "cp", "--sparse=always", image.string(), cut.image.string() }, scratch.path());
                ASSERT_EQ(copied.exitStatus, 0) << copied.standardError;
                still = DeviceActivity(disk.device()) == before;
            }
            ASSERT_TRUE(still) << "the device never stood still for a copy";
            for (const fs::path& file : RelativeFilesUnder(out))
                cut.writtenBytes[file] = fs::file_size(out / file);
        }
        listen.Signal(SIGTERM);
        ASSERT_TRUE(listen.Wait(30s)) << "listen did not end";
        for (const fs::path& file : RelativeFilesUnder(out))
            closed[file] = ReadFileBytes(out / file);
        disk.Unmount();
    }

    // Mounts the cut, which replays its journal as the next boot would, and
    // visits each recording on it by its name under listen's folder and its
    // path; then checks that the file system is whole.
    void VisitRecordingsAfter(
        const Cut& cut, const std::function<void(const fs::path& file, const fs::path& path)>& visit)
    {
        const fs::path mounted = scratch.path() / "after-cut";
        {
            MountedImage afterCut(cut.image, mounted, scratch.path());
            ASSERT_TRUE(afterCut.mounted());
            for (const fs::path& file : RelativeFilesUnder(mounted / "rec"))
                visit(file, mounted / "rec" / file);
        }
        // Whole after its journal's replay: the copy was the device at one
        // instant, not a mix of moments.
        const ChildResult checked = RunTool({ "e2fsck", "-f", "-n", cut.image.string() }, scratch.path());
        EXPECT_EQ(checked.exitStatus, 0) << checked.standardOutput;
    }

    TemporaryDirectory scratch;
    const fs::path listenOutput = scratch.path() / "listen.out";
    std::vector<Cut> cuts;
    std::map<fs::path, std::vector<std::uint8_t>> closed;
};

TEST_F(PowerCutTest, ARecordingLosesAtMostTwoSecondsAndNeverComesBackEmpty)
{
    // Two recordings: loud, quiet long enough for the first to close, loud.
    const std::vector<std::int16_t> signal
        = MakeSignal({ { 20.0, 25000, 512 }, { 5.0, 0, 0 }, { 20.0, 25000, 512 } });
    const std::vector<std::int16_t> stored = ScaledByRecorder(signal);
    // At once (the empty file), within the first seconds, well into the first
    // recording, and into the second with the first closed.
    ASSERT_NO_FATAL_FAILURE(RecordThroughCuts(
        signal, { "--high-quality", "--seconds", "45" }, { 0ms, 1500ms, 10000ms, 30000ms }));
    ASSERT_EQ(closed.size(), 2u) << ReadTextFile(listenOutput);

    for (const Cut& cut : cuts) {
        SCOPED_TRACE("cut " + std::to_string(cut.intoRecording.count()) + " ms into the recording");
        std::map<fs::path, std::vector<std::uint8_t>> asItLay;
        std::map<fs::path, std::vector<std::uint8_t>> repaired;
        VisitRecordingsAfter(cut, [&](const fs::path& file, const fs::path& path) {
            asItLay[file] = ReadFileBytes(path);
            const ChildResult repair
                = RunTool({ VOSGRAVE_CLI_PATH, "repair", path.string() }, scratch.path());
            EXPECT_EQ(repair.exitStatus, 0) << file << ": " << repair.standardError;
            repaired[file] = ReadFileBytes(path);
        });

        for (const fs::path& file : cut.started)
            EXPECT_TRUE(asItLay.contains(file)) << file << " was made before the cut and is gone";
        for (const auto& [file, bytes] : asItLay) {
            SCOPED_TRACE(file.string());
            ASSERT_GE(bytes.size(), WAVE_HEADER_BYTES) << "an empty recording";
            if (cut.ended.contains(file)) {
                EXPECT_EQ(bytes, closed[file]) << "a recording closed before the cut is not whole";
                continue;
            }
            ASSERT_TRUE(cut.writtenBytes.contains(file));
            const std::uint64_t written = cut.writtenBytes.at(file) - WAVE_HEADER_BYTES;
            // As it lies: the header describes samples that are on disk, the
            // fed signal, all but the last two seconds at most.
            const std::uint64_t described = DataSizeOf(bytes);
            EXPECT_EQ(GetLe32(&bytes[4]), described + WAVE_HEADER_BYTES - 8);
            EXPECT_LE(described, bytes.size() - WAVE_HEADER_BYTES);
            EXPECT_LE(written - std::min(written, described), MOST_BYTES_A_CUT_MAY_LOSE)
                << written << " bytes written by the cut, " << described << " described after it";
            ExpectFedSignal(stored, bytes,
                std::min<std::uint64_t>(described, bytes.size() - WAVE_HEADER_BYTES),
                "the recording as it lay");
            // What repair adds is the rest of what was written, and nothing else.
            const std::vector<std::uint8_t>& mended = repaired[file];
            ASSERT_GE(mended.size(), WAVE_HEADER_BYTES);
            EXPECT_EQ(WithoutSizes(mended), WithoutSizes(bytes)) << "repair changed more than the sizes";
            EXPECT_LE(DataSizeOf(mended), written);
            ExpectFedSignal(stored, mended, DataSizeOf(mended), "the repaired recording");
        }
    }
}

TEST_F(PowerCutTest, AFlacOrOpusRecordingDecodesAfterACutToWithinTwoSecondsOfWhatWasWritten)
{
    // One recording, open through every cut; an encoded file keeps no length
    // that could be checked against its data, so it is judged by what the
    // decoders make of it.
    constexpr double MOST_SECONDS_A_CUT_MAY_LOSE = 2;
    const std::vector<std::int16_t> signal = MakeSignal({ { 15.0, 25000, 512 } });
    for (const std::string format : { "flac", "opus" }) {
        SCOPED_TRACE(format);
        ASSERT_NO_FATAL_FAILURE(RecordThroughCuts(
            signal, { "--format", format, "--high-quality", "--seconds", "20" }, { 0ms, 1500ms, 8000ms }));
        ASSERT_EQ(closed.size(), 1u) << ReadTextFile(listenOutput);

        for (const Cut& cut : cuts) {
            SCOPED_TRACE("cut " + std::to_string(cut.intoRecording.count()) + " ms into the recording");
            std::set<fs::path> found;
            VisitRecordingsAfter(cut, [&](const fs::path& file, const fs::path& path) {
                SCOPED_TRACE(file.string());
                found.insert(file);
                ASSERT_GT(fs::file_size(path), 0u) << "an empty recording";
                ASSERT_TRUE(cut.writtenBytes.contains(file) && closed.contains(file));
                // What had been written by the cut, as the closed file holds it.
                const std::vector<std::uint8_t>& whole = closed.at(file);
                const fs::path written = scratch.path() / ("written" + file.extension().string());
                std::ofstream(written, std::ios::binary)
                    .write(reinterpret_cast<const char*>(whole.data()),
                        static_cast<std::streamsize>(
                            std::min<std::uintmax_t>(cut.writtenBytes.at(file), whole.size())));
                const std::array<DecodedRecording, 2> writtenDecoded
                    = DecodeBothWays(written, 44100, scratch.path());
                const std::array<DecodedRecording, 2> asItLay = DecodeBothWays(path, 44100, scratch.path());
                for (std::size_t decoder = 0; decoder < asItLay.size(); ++decoder) {
                    SCOPED_TRACE(asItLay[decoder].decoder);
                    EXPECT_EQ(asItLay[decoder].error, "");
                    EXPECT_GE(asItLay[decoder].seconds(),
                        writtenDecoded[decoder].seconds() - MOST_SECONDS_A_CUT_MAY_LOSE)
                        << "as it lay after the cut, of " << writtenDecoded[decoder].seconds()
                        << " s written by it";
                }
            });
            for (const fs::path& file : cut.started)
                EXPECT_TRUE(found.contains(file)) << file << " was made before the cut and is gone";
        }
    }
}

TEST_F(PowerCutTest, ADiskThatStopsTakingDataEndsTheRecordingAsAFailedWrite)
{
    // The device's backing file on a small file system of its own, with
    // room only for the blocks that are in use: once that is full, what the
    // recorder writes lands in the page cache and the journal goes on
    // working, but no new data reaches the device. Only a sync can tell.
    const fs::path store = scratch.path() / "store";
    fs::create_directories(store);
    ASSERT_EQ(mount("tmpfs", store.c_str(), "tmpfs", 0, "size=96m"), 0) << std::strerror(errno);
    const fs::path made = scratch.path() / "made.img";
    {
        std::ofstream(made).close();
    }
    fs::resize_file(made, 64 << 20);
    const ChildResult formatted
        = RunTool({ "mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", made.string() },
            scratch.path());
    ASSERT_EQ(formatted.exitStatus, 0) << formatted.standardError;
    // Every block of the image held in the store, then the free ones given
    // back by a trim through the loop device.
    const fs::path image = store / "disk.img";
    ASSERT_EQ(
        RunTool({ "cp", "--sparse=never", made.string(), image.string() }, scratch.path()).exitStatus, 0);
    MountedImage disk(image, scratch.path() / "disk", scratch.path());
    ASSERT_TRUE(disk.mounted());
    const ChildResult trimmed = RunTool({ "fstrim", (scratch.path() / "disk").string() }, scratch.path());
    ASSERT_EQ(trimmed.exitStatus, 0) << trimmed.standardError;
    const fs::path out = scratch.path() / "disk" / "rec";
    fs::create_directories(out);

    AudioStack stack;
    WriteRawSamples(stack.directory() / "signal.raw", MakeSignal({ { 30.0, 25000, 512 } }));
    stack.Feed(stack.directory() / "signal.raw");
    ChildOptions options;
    options.environment = stack.ClientEnvironment();
    options.standardOutput = scratch.path() / "listen.out";
    options.standardError = scratch.path() / "listen.err";
    ChildProcess listen(
        { VOSGRAVE_CLI_PATH, "listen", "--out", out.string(), "--high-quality", "--seconds", "25", "-q" },
        options);
    const auto startedBy = std::chrono::steady_clock::now() + 20s;
    while (ReadTextFile(options.standardOutput).find("started ") == std::string::npos
        && std::chrono::steady_clock::now() < startedBy && listen.Running())
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(ReadTextFile(options.standardOutput).find("started "), std::string::npos)
        << ReadTextFile(options.standardError);
    std::this_thread::sleep_for(1500ms);

    // The store fills up: the device fails every write from now on.
    const ChildResult filled
        = RunTool({ "dd", "if=/dev/zero", "of=" + (store / "filler").string(), "bs=1M" }, scratch.path());
    ASSERT_NE(filled.exitStatus, 0) << "the store never filled";
    const std::optional<int> exitStatus = listen.Wait(15s);
    ASSERT_TRUE(exitStatus) << "listen went on writing to a device that takes nothing";
    EXPECT_EQ(*exitStatus, 1);
    const std::string said = ReadTextFile(options.standardError);
    EXPECT_EQ(said.substr(0, said.find('\n')), "ERROR : File Write.") << said;
    EXPECT_NE(said.find("vosgrave-cli: cannot write " + out.string()), std::string::npos) << said;
    disk.Unmount();
    EXPECT_EQ(umount(store.c_str()), 0);
}
}
