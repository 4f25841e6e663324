/*
 * Compares files the wave writer leaves on disk, byte for byte, with expected files built here
 * from two header tables and ramp data. The writer is a set of free functions with one current
 * file, so the fixture resets it before each test and checks afterwards that no handle is left
 * over. A test sets the quality, creates a file, writes blocks, closes, and reads the result back,
 * in several tests also while the file is still open. The POSIX tests add file size limits and a
 * deleted folder to make system calls fail midway. Creating refuses a name that exists, so loops
 * that reuse a name remove the file first.
 */
#include "files/WaveWriter.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "core/LittleEndian.h"
#include "core/RecorderState.h"
#include "tests/files/FileTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The header of a file at 22050 Hz until it is closed, byte for byte.
const Bytes HEADER_22050_HZ = {
    0x52,
    0x49,
    0x46,
    0x46,
    0x00,
    0x00,
    0x00,
    0x00,
    0x57,
    0x41,
    0x56,
    0x45,
    0x66,
    0x6d,
    0x74,
    0x20,
    0x12,
    0x00,
    0x00,
    0x00,
    0x01,
    0x00,
    0x01,
    0x00,
    0x22,
    0x56,
    0x00,
    0x00,
    0x44,
    0xac,
    0x00,
    0x00,
    0x02,
    0x00,
    0x10,
    0x00,
    0x00,
    0x00,
    0x64,
    0x61,
    0x74,
    0x61,
    0x00,
    0x00,
    0x00,
    0x00,
};
// At 44100 Hz only the rate (offset 24) and the bytes per second (offset 28) differ.
const Bytes HEADER_44100_HZ = {
    0x52,
    0x49,
    0x46,
    0x46,
    0x00,
    0x00,
    0x00,
    0x00,
    0x57,
    0x41,
    0x56,
    0x45,
    0x66,
    0x6d,
    0x74,
    0x20,
    0x12,
    0x00,
    0x00,
    0x00,
    0x01,
    0x00,
    0x01,
    0x00,
    0x44,
    0xac,
    0x00,
    0x00,
    0x88,
    0x58,
    0x01,
    0x00,
    0x02,
    0x00,
    0x10,
    0x00,
    0x00,
    0x00,
    0x64,
    0x61,
    0x74,
    0x61,
    0x00,
    0x00,
    0x00,
    0x00,
};

// Returns a reference to the shared table. Callers that patch sizes or append data copy it into
// their own Bytes first.
const Bytes& OpenHeader(std::int32_t highQuality)
{
    return highQuality != 0 ? HEADER_44100_HZ : HEADER_22050_HZ;
}

// What a closed file must hold: the header with both sizes, the data, the pad.
Bytes ClosedFile(
    std::int32_t highQuality, const Bytes& data, std::uint32_t dataSize, std::uint32_t riffSize, bool padded)
{
    // A copy, because the two size fields are patched in place below and the table must keep its
    // zeros for later cases.
    Bytes file = OpenHeader(highQuality);
    // The RIFF size covers everything after its own field: the other 38 header bytes, the data and
    // the pad. Seven data bytes give 38 + 7 + 1 = 46. Callers pass it ready made, so this helper
    // cannot repeat a mistake of the writer.
    PutLe32(&file[4], riffSize);
    PutLe32(&file[42], dataSize);
    file.insert(file.end(), data.begin(), data.end());
    // The pad is in the file and in the RIFF size but not in the data size.
    if (padded)
        file.push_back(0);
    return file;
}

Bytes RampBytes(std::size_t byteCount)
{
    // One sample more than half the count, so that an odd count is covered before the cut: 7 bytes
    // ask for 4 samples and the resize drops the last byte. A count of 0 asks for one sample and
    // ends up empty.
    Bytes bytes = RampSamples(byteCount / 2 + 1, 0x0101, 0x0203);
    bytes.resize(byteCount);
    return bytes;
}

// Each test gets its own temporary directory, default settings and a reset writer, since settings
// and writer state outlive a single test.
class WaveWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings and writer are reset before the handles are counted, so the count is a baseline
        // with no file of the writer's open.
        LoadDefaults();
        ResetWriter();
        descriptorsAtStart = OpenHandleCount();
    }
    void TearDown() override
    {
        // Counted before the close below, which would otherwise hide a file the test forgot. That
        // close then keeps the leftover from reaching the next test and lets the directory be
        // deleted.
        EXPECT_EQ(OpenHandleCount(), descriptorsAtStart) << "a file was left open";
        static_cast<void>(CloseWaveFile());
    }

    std::string PathOf(const char* name) const { return (temp.path() / name).string(); }

    void StartFile(std::int32_t highQuality, const std::string& path)
    {
        // The quality must be set before the create, because the header is written there with the
        // rate it selects.
        recorder.settings.highQuality = highQuality;
        ResetWriter();
        // A fatal assertion leaves only this helper, so after a failure the calling test still
        // goes on and reports further errors.
        ASSERT_EQ(CreateWaveFile(path), WAVE_FILE_OK);
    }

    TemporaryDirectory temp;
    std::size_t descriptorsAtStart = 0;
};

// Compares the whole file, so stray bytes at the end fail as well as wrong ones. The file may
// still be open in the writer. The hex dump is built only when the comparison fails.
void ExpectFileHolds(const std::string& path, const Bytes& expected, const std::string& caseName)
{
    const Bytes actual = ReadFileBytes(path);
    EXPECT_EQ(actual, expected) << caseName << "\n" << HexDumpAroundFirstDifference(expected, actual);
}

TEST_F(WaveWriterTest, OpenFileHoldsTheHeaderWithBothSizesZeroThenTheData)
{
    struct Case {
        const char* name;
        std::int32_t highQuality;
    };
    for (const Case& row :
        { Case { "standard quality, 22050 Hz", 0 }, Case { "high quality, 44100 Hz", 1 } }) {
        // Two names, because the second create would be refused if the first file were in its way.
        const std::string path = PathOf(row.highQuality != 0 ? "high.wav" : "standard.wav");
        StartFile(row.highQuality, path);
        ExpectFileHolds(path, OpenHeader(row.highQuality), row.name);

        // 1000 bytes are far less than a second of audio at either rate, so both size fields must
        // still be zero after this write.
        const Bytes data = RampBytes(1000);
        ASSERT_TRUE(WriteWaveData(data.data(), static_cast<std::uint32_t>(data.size())));
        Bytes expected = OpenHeader(row.highQuality);
        expected.insert(expected.end(), data.begin(), data.end());
        // Read before the close: the data must have reached the file by the time the write
        // returns.
        ExpectFileHolds(path, expected, std::string(row.name) + ", after data");
        EXPECT_EQ(CloseWaveFile(), 0u) << row.name;
    }
}

TEST_F(WaveWriterTest, CloseWritesBothSizesAndThePadAndNothingElse)
{
    struct Case {
        const char* name;
        std::int32_t highQuality;
        std::vector<std::uint32_t> writes; // byte counts, in order
        std::uint32_t dataSize;
        std::uint32_t riffSize;
        std::size_t fileLength;
    };
    // The file length is 46 header bytes plus data plus pad, and the RIFF size is 8 less. For the
    // pieces of 3 and 4 bytes that is 46 + 7 + 1 = 54 and 46. A pad after the odd piece would
    // shift the second one.
    const std::vector<Case> cases = {
        { "nothing written", 0, {}, 0, 38, 46 },
        { "one second at 44100 Hz in five blocks", 1, { 17640, 17640, 17640, 17640, 17640 }, 88200, 88238,
            88246 },
        { "one second at 22050 Hz", 0, { 44100 }, 44100, 44138, 44146 },
        { "one odd byte", 1, { 1 }, 1, 40, 48 },
        { "odd piece then even piece: one pad, at the end", 1, { 3, 4 }, 7, 46, 54 },
    };
    for (const Case& row : cases) {
        const std::string path = PathOf("sizes.wav");
        std::filesystem::remove(path);
        StartFile(row.highQuality, path);
        std::uint32_t total = 0;
        for (const std::uint32_t count : row.writes)
            total += count;
        // One ramp for the whole file, handed out in pieces, so a block that is lost, repeated or
        // out of order shows in the comparison.
        const Bytes data = RampBytes(total);
        std::uint32_t offset = 0;
        for (const std::uint32_t count : row.writes) {
            ASSERT_TRUE(WriteWaveData(data.data() + offset, count)) << row.name;
            offset += count;
        }
        ASSERT_EQ(CloseWaveFile(), 0u) << row.name;

        EXPECT_EQ(std::filesystem::file_size(path), row.fileLength) << row.name;
        ExpectFileHolds(
            path, ClosedFile(row.highQuality, data, row.dataSize, row.riffSize, total % 2 != 0), row.name);
    }
}

// A process that dies with the file open leaves a header that describes all
// but the last second: the sizes follow the data each time it has grown by a
// second of the file's audio, and nothing else on disk changes.
TEST_F(WaveWriterTest, OpenFileSizesFollowTheDataEverySecondOfIt)
{
    struct Write {
        std::uint32_t bytes;
        std::uint32_t dataSizeOnDisk; // afterwards; the RIFF size is 38 more, or 0 with it
    };
    struct Case {
        const char* name;
        std::int32_t highQuality;
        std::vector<Write> writes;
    };
    // A second is 44100 bytes at 22050 Hz and 88200 at 44100 Hz. The size written is all the data
    // so far, not a multiple of a second: one block of 88201 bytes puts 88201 on disk. The next
    // update waits for another full second after that, so 17640 bytes on top of 441000 change
    // nothing.
    const std::vector<Case> cases = {
        { "blocks at 22050 Hz: the fifth completes a second, the tenth the next", 0,
            { { 8820, 0 }, { 8820, 0 }, { 8820, 0 }, { 8820, 0 }, { 8820, 44100 }, { 8820, 44100 },
                { 8820, 44100 }, { 8820, 44100 }, { 8820, 44100 }, { 8820, 88200 }, { 8820, 88200 } } },
        { "blocks at 44100 Hz", 1,
            { { 17640, 0 }, { 17640, 0 }, { 17640, 0 }, { 17640, 0 }, { 17640, 88200 }, { 17640, 88200 } } },
        { "a five-second pre-record, then one block", 1, { { 441000, 441000 }, { 17640, 441000 } } },
        { "one byte short of a second, then the byte", 1, { { 88199, 0 }, { 1, 88200 } } },
        // The pad byte goes out at the close only.
        { "an odd second", 1, { { 88201, 88201 } } },
    };
    for (const Case& row : cases) {
        const std::string path = PathOf("open.wav");
        std::filesystem::remove(path);
        StartFile(row.highQuality, path);
        std::uint32_t total = 0;
        for (const Write& write : row.writes)
            total += write.bytes;
        const Bytes data = RampBytes(total);
        std::uint32_t written = 0;
        for (const Write& write : row.writes) {
            ASSERT_TRUE(WriteWaveData(data.data() + written, write.bytes)) << row.name;
            written += write.bytes;
            // Rebuilt from the untouched header after each block, so a size field patched too
            // early or too late fails at the block where it happens.
            Bytes expected = OpenHeader(row.highQuality);
            if (write.dataSizeOnDisk != 0) {
                // No pad is counted while the file is open, even when the data is odd. 88201 bytes
                // give 88239 here and 88240 after the close.
                PutLe32(&expected[4], write.dataSizeOnDisk + 38);
                PutLe32(&expected[42], write.dataSizeOnDisk);
            }
            expected.insert(expected.end(), data.begin(), data.begin() + written);
            ExpectFileHolds(
                path, expected, std::string(row.name) + ", after " + std::to_string(written) + " bytes");
        }
        // The close gives the sizes it always gave.
        ASSERT_EQ(CloseWaveFile(), 0u) << row.name;
        // Serves as the pad's byte count in the RIFF size and as the flag for the pad itself.
        const std::uint32_t padded = total % 2;
        ExpectFileHolds(path, ClosedFile(row.highQuality, data, total, total + 38 + padded, padded != 0),
            std::string(row.name) + ", closed");
    }
}

// The refused second create must not disturb the current file: its handle, position and running
// total have to survive. The data is split around the attempt, so the final 20 bytes and the RIFF
// size of 58 prove that both halves were counted.
TEST_F(WaveWriterTest, CreateWhileAFileIsOpenLeavesThatFileAsItWas)
{
    const std::string first = PathOf("first.wav");
    const std::string second = PathOf("second.wav");
    StartFile(1, first);
    const Bytes data = RampBytes(20);
    ASSERT_TRUE(WriteWaveData(data.data(), 10));

    EXPECT_EQ(CreateWaveFile(second), WAVE_FILE_CANNOT_OPEN);
    EXPECT_FALSE(std::filesystem::exists(second));

    // The open file goes on where it stood.
    ASSERT_TRUE(WriteWaveData(data.data() + 10, 10));
    ASSERT_EQ(CloseWaveFile(), 0u);
    ExpectFileHolds(first, ClosedFile(1, data, 20, 58, false), "first file");
}

// A refused create must leave no handle, no current file and no change on disk. The code is the
// system's own error number, except for an empty name, which has a code of the writer's.
TEST_F(WaveWriterTest, RefusedCreateOpensNothingAndTouchesNothing)
{
    const Bytes existingContents = RampBytes(30);
    {
        // The inner scope closes the stream, so the contents are on disk and its handle is gone
        // before the handle counts below.
        std::ofstream existing(PathOf("existing.wav"), std::ios::binary);
        existing.write(reinterpret_cast<const char*>(existingContents.data()),
            static_cast<std::streamsize>(existingContents.size()));
    }
    std::filesystem::create_directory(PathOf("folder.wav"));

    struct Case {
        const char* name;
        std::string path;
        std::uint32_t code;
    };
    const std::vector<Case> cases = {
        { "empty name", "", WAVE_FILE_NOT_FOUND },
        { "folder that does not exist", PathOf("missing/take.wav"), ENOENT },
        { "name of an existing file", PathOf("existing.wav"), EEXIST },
        { "name of an existing folder", PathOf("folder.wav"), EEXIST },
    };
    const Bytes data = RampBytes(4);
    for (const Case& row : cases) {
        EXPECT_EQ(CreateWaveFile(row.path), row.code) << row.name;
        EXPECT_EQ(OpenHandleCount(), descriptorsAtStart) << row.name;
        // Were a file taken as open after the refusal, this write would succeed. The close after
        // it then finds nothing to do and reports 0.
        EXPECT_FALSE(WriteWaveData(data.data(), 4)) << row.name << ": no file should be open";
        EXPECT_EQ(CloseWaveFile(), 0u) << row.name;
    }
    ExpectFileHolds(PathOf("existing.wav"), existingContents, "existing file");
    EXPECT_TRUE(std::filesystem::is_empty(PathOf("folder.wav")));
    EXPECT_FALSE(std::filesystem::exists(PathOf("missing")));
}

// A write of zero bytes succeeds while a file is open, but any write fails without one. Closing
// with no file open is no error, so a second close also returns 0.
TEST_F(WaveWriterTest, EmptyWritesAndCallsWithoutAFile)
{
    const Bytes data = RampBytes(4);
    EXPECT_FALSE(WriteWaveData(data.data(), 4)) << "no file open";
    EXPECT_EQ(CloseWaveFile(), 0u) << "nothing to close";

    const std::string path = PathOf("empty.wav");
    StartFile(0, path);
    EXPECT_TRUE(WriteWaveData(data.data(), 0));
    EXPECT_EQ(std::filesystem::file_size(path), WAVE_HEADER_BYTES);
    EXPECT_EQ(CloseWaveFile(), 0u);
    EXPECT_EQ(CloseWaveFile(), 0u) << "second close";
    EXPECT_FALSE(WriteWaveData(data.data(), 4)) << "after close";
    EXPECT_EQ(std::filesystem::file_size(path), WAVE_HEADER_BYTES);
}

// File size limits exist on POSIX systems only (tests/files/FileTestSupport.h).
#ifndef _WIN32
TEST_F(WaveWriterTest, HeaderCutShortFailsTheCreateAndLeavesNoFileBehind)
{
    struct Case {
        const char* name;
        rlim_t fileLimitBytes;
        std::uint32_t code;
    };
    // Each limit lies below the 46 header bytes and stops a different step. The format record
    // starts at 20 and the data chunk header at 38, so those two limits let none of the part
    // through. A cut chunk header returns the system's EFBIG, a cut format record the writer's own
    // code.
    const std::vector<Case> cases = {
        { "RIFF chunk header", 5, EFBIG },
        { "format chunk header", 15, EFBIG },
        { "format record, none of it", 20, WAVE_FILE_CANNOT_WRITE },
        { "format record", 30, WAVE_FILE_CANNOT_WRITE },
        { "data chunk header, none of it", 38, EFBIG },
        { "data chunk header", 40, EFBIG },
    };
    const Bytes data = RampBytes(4);
    for (const Case& row : cases) {
        const std::string path = PathOf("cut.wav");
        std::filesystem::remove(path);
        recorder.settings.highQuality = 0;
        ResetWriter();
        {
            // The limit holds for the create alone. The checks after it and the second create need
            // room again.
            FileSizeLimit limit(row.fileLimitBytes);
            EXPECT_EQ(CreateWaveFile(path), row.code) << row.name;
        }
        EXPECT_EQ(WaveFileError(), EFBIG) << row.name << ": the system's reason, whatever the code";
        // With room again, nothing may follow a header that is not whole.
        EXPECT_FALSE(WriteWaveData(data.data(), 4)) << row.name << ": the data chunk was never begun";
        EXPECT_EQ(CloseWaveFile(), 0u) << row.name;
        EXPECT_EQ(OpenHandleCount(), descriptorsAtStart) << row.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << row.name << ": a header cut short is no recording";
        // The name is free again for the next recording.
        ASSERT_EQ(CreateWaveFile(path), WAVE_FILE_OK) << row.name;
        ASSERT_EQ(CloseWaveFile(), 0u) << row.name;
    }
}

TEST_F(WaveWriterTest, FailedWriteKeepsTheBytesThatMadeItAndTheFileCloses)
{
    struct Case {
        const char* name;
        rlim_t fileLimitBytes;
        std::uint32_t closeCode;
        std::uint32_t dataSize;
        std::uint32_t riffSize;
        bool padded;
    };
    // Less the 46 header bytes, a limit of 146 leaves room for 100 data bytes and 147 for 101. The
    // odd case needs a pad at byte 148, which does not fit, so the RIFF size stays at 101 + 38 =
    // 139 without it.
    const std::vector<Case> cases = {
        { "even bytes made it", 146, 0, 100, 138, false },
        // The sizes are still patched, but a close that could not finish the
        // file does not pass for a success.
        { "odd bytes made it, no room for the pad", 147, EFBIG, 101, 139, false },
    };
    const Bytes data = RampBytes(200);
    for (const Case& row : cases) {
        const std::string path = PathOf("full.wav");
        std::filesystem::remove(path);
        StartFile(1, path);
        {
            // The limit stays in force through the close, or the missing pad would simply be
            // written. The size fields lie well below it and can still be patched.
            FileSizeLimit limit(row.fileLimitBytes);
            EXPECT_FALSE(WriteWaveData(data.data(), 200)) << row.name;
            EXPECT_EQ(WaveFileError(), EFBIG) << row.name;
            EXPECT_EQ(CloseWaveFile(), row.closeCode) << row.name;
        }
        EXPECT_EQ(OpenHandleCount(), descriptorsAtStart) << row.name;
        const Bytes madeIt(data.begin(), data.begin() + row.dataSize);
        ExpectFileHolds(path, ClosedFile(1, madeIt, row.dataSize, row.riffSize, row.padded), row.name);
    }
}

// Windows deletes no folder that holds a file open without delete sharing, so
// only POSIX systems let a recording lose its name.
TEST_F(WaveWriterTest, FileWhoseFolderWasDeletedFailsItsClose)
{
    std::filesystem::create_directory(temp.path() / "day");
    const std::string path = (temp.path() / "day" / "gone.wav").string();
    StartFile(1, path);
    const Bytes data = RampBytes(100);
    ASSERT_TRUE(WriteWaveData(data.data(), 100));
    // The writer still holds the file open, so its handle stays valid although the name is gone.
    // Only the close can report that no recording is left under that name.
    std::filesystem::remove_all(temp.path() / "day");

    EXPECT_EQ(CloseWaveFile(), static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(WaveFileError(), ENOENT);
    EXPECT_EQ(OpenHandleCount(), descriptorsAtStart);
    EXPECT_FALSE(WriteWaveData(data.data(), 4)) << "no file is open after a failed close";
}
#endif

// Address space only: the pages are never touched unless the writer wrongly
// starts writing them. On Windows they cannot even be read, so a writer that
// touches them crashes the test.
class UntouchedRegion {
public:
    // Does not throw when the reservation fails: bytes() then returns null, which the test has to
    // check first.
    explicit UntouchedRegion(std::size_t bytes)
        : size(bytes)
    {
#ifdef _WIN32
        start = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
#else
        start = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // mmap reports failure with MAP_FAILED rather than null. Turning it into null gives both
        // platforms one test for failure and keeps the destructor from unmapping it.
        if (start == MAP_FAILED)
            start = nullptr;
#endif
    }
    ~UntouchedRegion()
    {
        if (!start)
            return;
#ifdef _WIN32
        // MEM_RELEASE frees the whole reservation and requires a size of 0, whereas munmap needs
        // the length.
        VirtualFree(start, 0, MEM_RELEASE);
#else
        munmap(start, size);
#endif
    }
    // A copy would release the same region twice.
    UntouchedRegion(const UntouchedRegion&) = delete;
    UntouchedRegion& operator=(const UntouchedRegion&) = delete;
    const std::uint8_t* bytes() const
    {
        return static_cast<const std::uint8_t*>(start);
    }

private:
    std::size_t size;
    void* start = nullptr;
};

TEST_F(WaveWriterTest, DataTheSizeFieldsCannotDescribeIsRefusedWhole)
{
    // 4 GiB, so every 32-bit count used below stays inside the region.
    const UntouchedRegion region(std::size_t { 1 } << 32);
    ASSERT_NE(region.bytes(), nullptr);
    const std::uint8_t* huge = region.bytes();

    const std::string path = PathOf("long.wav");
    StartFile(1, path);
    const Bytes data = RampBytes(100);
    ASSERT_TRUE(WriteWaveData(data.data(), 100));
    struct Case {
        const char* name;
        std::uint32_t count;
    };
    // With 100 bytes already written, the first count brings the total to one more than the most.
    // The second makes 4294967245 + 100, which wraps to 49 in 32 bits, so a check on the plain sum
    // would let it pass.
    const std::vector<Case> cases = {
        { "one byte beyond the most", MAX_WAVE_DATA_BYTES - 100 + 1 },
        { "a count that wraps the running total", UINT32_MAX - 50 },
    };
    {
#ifndef _WIN32
        // A writer that let the data through fails here rather than fill the disk.
        FileSizeLimit limit(1 << 20);
#endif
        for (const Case& row : cases) {
            EXPECT_FALSE(WriteWaveData(huge, row.count)) << row.name;
            EXPECT_EQ(WaveFileError(), EFBIG) << row.name << ": past what a file takes";
            // The length tells a refusal from a write that ran into the limit above. Both give
            // EFBIG, but the second would have added bytes.
            EXPECT_EQ(std::filesystem::file_size(path), WAVE_HEADER_BYTES + 100) << row.name;
        }
    }
    // The refusals must not have spoiled the running total: the file closes with just the first
    // 100 bytes.
    ASSERT_EQ(CloseWaveFile(), 0u);
    ExpectFileHolds(path, ClosedFile(1, data, 100, 138, false), "after the refusals");
}

}
