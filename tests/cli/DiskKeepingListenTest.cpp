// vosgrave-cli listen keeping a small disk (tmpfs) from filling: it records on
// past the point where the disk was full, removing only its own oldest
// recordings, and the recording it writes meanwhile is the fed signal, whole.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/LittleEndian.h"
#include "tests/platform/AudioStack.h"
#include "tests/platform/ChildProcess.h"
#include "tests/platform/TestSignal.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Both size fields and the first sample's place hang on this: the RIFF size lies at byte 4, the
// data size at byte 42, and the samples start at byte 46.
constexpr std::size_t WAVE_HEADER_BYTES = 46;

// The stream is a temporary, so the file is flushed and closed when the statement ends, and its
// bytes count against the disk before the next file is made.
void WriteBytes(const fs::path& file, std::size_t byteCount)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(byteCount, 'x');
}

ChildResult RunTool(const std::vector<std::string>& arguments, const fs::path& scratch)
{
    return RunChild(arguments, {}, scratch, 120s);
}

// The returned text begins after word, so a caller passes the trailing space too: with "removed "
// each result is the bare path.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& word)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (line.starts_with(word))
            lines.push_back(line.substr(word.size()));
    }
    return lines;
}

TEST(DiskKeepingListenTest, AFullDiskMakesRoomFromTheOldestRecordingsAndTheRecordingGoesOnWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // The private remount has to follow unshare: it keeps the tmpfs mounted below from spreading
    // to the host's mounts, while listen, as a child, still sees it.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    TemporaryDirectory scratch;
    const fs::path disk = scratch.path() / "disk";
    fs::create_directories(disk);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=3m"), 0) << std::strerror(errno);
    // Declared after scratch and so destroyed before it, on a failed ASSERT as well: the tmpfs is
    // detached before the temporary directory goes.
    struct Unmount {
        fs::path folder;
        ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
    } unmount { disk };

    // Old days of recordings, oldest first, with what is not the recorder's
    // beside and among them.
    const std::vector<std::string> recordingsOldestFirst
        = { "20000101/080000.wav", "20000101/080000_2.wav", "20000101/080000_10.wav", "20000102/090000.wav" };
    // The list is in order of number, not of text: a plain sort would put 080000_10 before
    // 080000_2, and the check of the removed files by index would catch that.
    for (const std::string& recording : recordingsOldestFirst)
        WriteBytes(disk / recording, 300 << 10);
    // Near misses: a recording's name in a folder that is no date, one with a further extension,
    // one a level too deep, and other files at the top and inside a day folder.
    const std::vector<std::string> foreign = { "keep.bin", "20000102/notes.txt", "notadate/070000.wav",
        "20000103/070000.wav.part", "20000103/sub/070000.wav" };
    for (const std::string& file : foreign)
        WriteBytes(disk / file, 100 << 10);

    // About 22 s of audio at 88200 bytes a second: twice the room left.
    AudioStack stack;
    // The signal outlasts the 22 seconds of listening, so no quiet stretch splits the audio and a
    // single "ended" line is expected.
    const std::vector<std::int16_t> signal = MakeSignal({ { 40.0, 25000, 512 } });
    const std::vector<std::int16_t> stored = ScaledByRecorder(signal);
    WriteRawSamples(stack.directory() / "signal.raw", signal);
    stack.Feed(stack.directory() / "signal.raw");
    ChildOptions options;
    options.environment = stack.ClientEnvironment();
    options.standardOutput = scratch.path() / "listen.out";
    options.standardError = scratch.path() / "listen.err";
    ChildProcess listen({ VOSGRAVE_CLI_PATH, "listen", "--out", disk.string(), "--high-quality",
                            "--keep-free", "200K", "--seconds", "22", "-q" },
        options);
    const std::optional<int> exitStatus = listen.Wait(90s);
    const std::string output = ReadTextFile(options.standardOutput);
    const std::string errors = ReadTextFile(options.standardError);
    ASSERT_EQ(exitStatus, 0) << output << errors;

    // Only the recorder's own files went, oldest first, and only as many as
    // were needed.
    const std::vector<std::string> removed = LinesStartingWith(output, "removed ");
    // The disk has 3145728 bytes and the files above take 1740800, leaving 1404928. Less the 200K
    // to keep free, that is about 13.6 s of audio. The full 22 s need 1940400 bytes, some 740000
    // more, which three removals of 307200 cover, so the fourth recording must stay.
    ASSERT_GE(removed.size(), 2u) << output;
    ASSERT_LT(removed.size(), recordingsOldestFirst.size()) << output;
    for (std::size_t index = 0; index < removed.size(); ++index) {
        EXPECT_EQ(removed[index], (disk / recordingsOldestFirst[index]).string());
        EXPECT_FALSE(fs::exists(disk / recordingsOldestFirst[index]));
    }
    for (std::size_t index = removed.size(); index < recordingsOldestFirst.size(); ++index)
        EXPECT_TRUE(fs::exists(disk / recordingsOldestFirst[index])) << recordingsOldestFirst[index];
    for (const std::string& file : foreign)
        EXPECT_EQ(fs::file_size(disk / file), 100u << 10) << file;
    // Only the third removal empties 20000101; after two, 080000_10.wav still holds the folder.
    if (removed.size() >= 3) {
        EXPECT_FALSE(fs::exists(disk / "20000101")) << "the emptied day folder stayed";
    }

    // The recording is the signal, every sample once, described by its sizes.
    const std::vector<std::string> ended = LinesStartingWith(output, "ended ");
    ASSERT_EQ(ended.size(), 1u) << output;
    // The line ends in a length such as " 21.9 s". Searching back from the third character from
    // the end skips the space before the "s" and finds the one before the number, so a path with
    // spaces stays whole.
    const fs::path recording = ended[0].substr(0, ended[0].rfind(' ', ended[0].size() - 3));
    const std::vector<std::uint8_t> bytes = ReadFileBytes(recording);
    // Fifteen seconds is more than the 13.6 that fit without a removal. Stopping here on a short
    // file also keeps the header reads below within bytes.
    ASSERT_GT(bytes.size(), WAVE_HEADER_BYTES + 88200 * 15) << "it did not record on past the full disk";
    const std::uint32_t dataBytes = GetLe32(&bytes[42]);
    EXPECT_EQ(dataBytes + WAVE_HEADER_BYTES, bytes.size());
    EXPECT_EQ(GetLe32(&bytes[4]), bytes.size() - 8);
    const std::vector<std::int16_t> samples = SamplesOf(bytes.data() + WAVE_HEADER_BYTES, dataBytes);
    const std::size_t leadingZeros = LeadingZeroCount(samples);
    // Where in the signal the recording began is not known beforehand, so that place is found
    // first and the samples are compared from there.
    const std::optional<std::size_t> start = LocateInSignal(stored, samples, leadingZeros);
    ASSERT_TRUE(start) << "the recording is nowhere in the fed signal";
    EXPECT_EQ(FirstDifference(stored, samples, leadingZeros, *start), "");
}

// Each case must end with exit status 2 and name its option on stderr. The lone "--keep-days"
// comes last on the command line, so nothing after it can pass for its value; the empty string is
// a value that was given but is blank.
TEST(DiskKeepingListenTest, BadValuesAreBadUsage)
{
    TemporaryDirectory scratch;
    const std::vector<std::vector<std::string>> cases = {
        { "--keep-days", "0" },
        { "--keep-days", "36501" },
        { "--keep-days", "-1" },
        { "--keep-days", "2d" },
        { "--keep-days" },
        { "--keep-free", "0" },
        { "--keep-free", "0%" },
        { "--keep-free", "100%" },
        { "--keep-free", "2X" },
        { "--keep-free", "1.5G" },
        { "--keep-free", "G" },
        { "--keep-free", "-2G" },
        { "--keep-free", "99999999999T" },
        { "--keep-free", "" },
    };
    for (const std::vector<std::string>& values : cases) {
        std::vector<std::string> arguments = { VOSGRAVE_CLI_PATH, "listen" };
        arguments.insert(arguments.end(), values.begin(), values.end());
        const ChildResult result = RunTool(arguments, scratch.path());
        const std::string shown = values.size() > 1 ? values[0] + " " + values[1] : values[0];
        EXPECT_EQ(result.exitStatus, 2) << shown;
        EXPECT_NE(result.standardError.find(values[0]), std::string::npos)
            << shown << ": " << result.standardError;
    }
}

}
