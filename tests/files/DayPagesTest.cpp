/*
 * Builds a temporary folder of recordings and day logs, has the day-page code write its HTML pages
 * there, and checks the text of those pages. The fixture lays out the same days before each test,
 * and a test then adds or blocks files before it calls the writer. Pages are compared as literal
 * HTML fragments, so a change of markup, rounding or units in the writer shows up here. The last
 * test drives the update that follows a closed recording and checks which warnings reach the
 * message sink.
 */
#include "files/DayPages.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sndfile.h>
#include <sstream>

#include "core/LittleEndian.h"
#include "files/DayPage.h"
#include "platform/FileReplacement.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One second is 22050 samples, or 44100 bytes of 16-bit mono; the lengths and sizes expected
// further down are worked out from this.
constexpr std::uint32_t RATE_HZ = 22050;

// The recorder's 46-byte header of 16-bit mono PCM; declaredDataBytes 0 is
// what a crash leaves.
Bytes WaveFile(const Bytes& samples, std::uint32_t declaredDataBytes)
{
    Bytes file(46 + samples.size());
    std::memcpy(file.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 46 - 8 = 38 header bytes plus the data, so
    // 4410 data bytes give 4448.
    PutLe32(file.data() + 4, declaredDataBytes == 0 ? 0 : 38 + declaredDataBytes);
    std::memcpy(file.data() + 8, "WAVEfmt ", 8);
    // A format chunk of 18 bytes ends with a 2-byte extension size at offset 36. The vector's zero
    // fill supplies it, and it is why "data" starts at 38 and not 36.
    PutLe32(file.data() + 16, 18);
    PutLe16(file.data() + 20, 1);
    PutLe16(file.data() + 22, 1);
    PutLe32(file.data() + 24, RATE_HZ);
    PutLe32(file.data() + 28, RATE_HZ * 2);
    PutLe16(file.data() + 32, 2);
    PutLe16(file.data() + 34, 16);
    std::memcpy(file.data() + 38, "data", 4);
    PutLe32(file.data() + 42, declaredDataBytes);
    std::copy(samples.begin(), samples.end(), file.begin() + 46);
    return file;
}

// Quiet samples with one loud one, last, so that a reader stopping early, or
// at a chunk's end, misses it.
Bytes QuietWithLastSample(std::size_t sampleCount, std::int16_t last)
{
    // Needs a sampleCount of at least 1, since the last sample is placed at size - 2.
    Bytes samples(sampleCount * 2);
    // Stops one sample short of the end. The byte offset at is even, so the quiet values run from
    // -100 to 98.
    for (std::size_t at = 0; at + 2 < samples.size(); at += 2)
        PutSample(samples.data() + at, static_cast<std::int16_t>(at % 200) - 100);
    PutSample(samples.data() + samples.size() - 2, last);
    return samples;
}

void WriteFile(const fs::path& path, const Bytes& bytes)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it back.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path)
{
    // A file that cannot be opened yields an empty string, in which every "not found" check would
    // pass; pair such checks with one that expects some text.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// BASE with two days of recordings and a day folder with none:
//   20270101: 063000.wav, in the log;
//   20270102: 120000.wav in the log (which says a length other than its
//             header's, so that reading it instead shows), 120000_1.wav and
//             131500.wav not in the log (the second cut off by a crash), a
//             file that is no recording, and a log line of a removed file.
class RecordingsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = directory.path();
        const fs::path first = base / "20270101";
        const fs::path second = base / "20270102";
        fs::create_directories(first);
        fs::create_directories(second);
        fs::create_directories(base / "20270103");
        WriteFile(first / "063000.wav", WaveFile(RampSamples(2205), 4410));
        WriteText(first / "events.csv",
            "start,length_s,peak_dbfs,file,format\n"
            "2027-01-01T06:30:00+01:00,0.100,-40.0,063000.wav,wav\n");
        WriteFile(second / "120000.wav", WaveFile(RampSamples(22050), 44100));
        // Two seconds of sound, 88200 bytes; -32768 is full scale, so the peak must read 0.0 dBFS.
        WriteFile(second / "120000_1.wav", WaveFile(QuietWithLastSample(2 * RATE_HZ, -32768), 4 * RATE_HZ));
        // Half a second, with a declared size of 0. The last sample is 16384 / 32768 = 0.5 of full
        // scale, about -6.0 dBFS.
        WriteFile(second / "131500.wav", WaveFile(QuietWithLastSample(RATE_HZ / 2, 16384), 0));
        WriteText(second / "235959.wav", "not a wave file");
        WriteText(second / "events.csv",
            "start,length_s,peak_dbfs,file,format\n"
            "2027-01-02T09:00:00+01:00,5.000,-3.0,090000.wav,wav\n"
            "2027-01-02T12:00:00+01:00,7.500,-6.0,120000.wav,wav\n");
    }

    // Returns the pages in the order the writer reported them, with generic separators so that
    // they compare equal to expected paths. An empty list of days still writes the list page.
    std::vector<std::string> Write(const std::vector<std::string>& days)
    {
        std::vector<std::string> written;
        PagesFailure failure;
        EXPECT_TRUE(WriteRecordingPages(
            Utf8Path(base), days,
            [&](const std::string& page) { written.push_back(GenericUtf8Path(fs::u8path(page))); }, failure))
            << failure.action << " " << failure.path << ": " << failure.error;
        return written;
    }

    TemporaryDirectory directory;
    fs::path base;
};

struct ExpectedRow {
    const char* name;
    std::uint32_t startSeconds;
    const char* cells; // start, length, peak, size as the table shows them
};

TEST_F(RecordingsFolder, EachRecordingShowsItsStartLengthPeakAndPlayer)
{
    static_cast<void>(Write({ "20270102" }));
    const std::string page = ReadText(base / "20270102" / "index.html");
    // Rows stand in page order. The log supplies 7.5 s for 120000.wav, where its header would give
    // 1.0 s. Sizes count the header and use units of 1000: 46 + 44100 = 44146 bytes shows as 44.1
    // kB.
    const ExpectedRow rows[] = {
        { "120000.wav", 43200, "<td>12:00:00</td><td>7.5 s</td><td>-6.0 dBFS</td><td>44.1 kB</td>" },
        { "120000_1.wav", 43200, "<td>12:00:00</td><td>2.0 s</td><td>0.0 dBFS</td><td>88.2 kB</td>" },
        { "131500.wav", 47700, "<td>13:15:00</td><td>0.5 s</td><td>-6.0 dBFS</td><td>22.1 kB</td>" },
        { "235959.wav", 86399, "<td>23:59:59</td><td>unknown</td><td>unknown</td><td>15 bytes</td>" },
    };
    std::size_t lastRowAt = 0;
    for (const ExpectedRow& row : rows) {
        const std::string name = row.name;
        // The dot of the name is escaped to match literally, and [^>]* keeps the match inside one
        // tag. Group 1 is the start in seconds, group 2 the mark's position in percent.
        const std::regex mark("<a class=\"mark\" href=\"#r-"
            + std::regex_replace(name, std::regex("\\."), "\\.")
            + "\" data-start-seconds=\"([0-9]+)\"[^>]* style=\"left:([0-9.]+)%");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(page, found, mark)) << name;
        EXPECT_EQ(found[1].str(), std::to_string(row.startSeconds)) << name;
        // Percent of a day is seconds / 86400 * 100, that is seconds / 864: noon, 43200, lies at
        // 50.
        EXPECT_NEAR(std::stod(found[2].str()), row.startSeconds / 864.0, 0.0001) << name;

        const std::string tableRow = "<tr id=\"r-" + name + "\">" + row.cells
            + "<td><audio controls preload=\"none\" src=\"" + name + "\">";
        const std::size_t rowAt = page.find(tableRow);
        ASSERT_NE(rowAt, std::string::npos) << name << "\n" << page;
        EXPECT_GT(rowAt, lastRowAt) << name << " is out of time order";
        lastRowAt = rowAt;
    }
    EXPECT_EQ(page.find("090000.wav"), std::string::npos) << "a removed file is listed";
    // 7.5 + 2.0 + 0.5 = 10.0 s; the file of unknown length is counted as a recording but adds no
    // time.
    EXPECT_NE(page.find("<p>4 recordings, 10.0 s in all.</p>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"12\">12:00 to 13:00 (2 recordings)</option>"), std::string::npos);
}

// A FLAC or Opus file through the sound-file library, 16-bit mono at rate.
void WriteEncodedFile(const fs::path& path, int format, int rate, const std::vector<std::int16_t>& samples)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    // A failed open leaves only this helper, not the calling test, which then goes on to fail at
    // its page checks.
    SNDFILE* file = sf_open(Utf8Path(path).c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
        static_cast<sf_count_t>(samples.size()));
    // Closing finishes the encoded file, so it has to happen before the pages are written from it.
    sf_close(file);
}

TEST_F(RecordingsFolder, AFlacOrOpusRecordingTheLogDoesNotNameIsDecodedForItsLengthAndPeak)
{
    const fs::path day = base / "20270104";
    fs::create_directories(day);
    // This day has no log, so the cells can only come from the files: 22050 samples make 1.0 s,
    // and -16384 is half of full scale, -6.0 dBFS.
    std::vector<std::int16_t> quiet(RATE_HZ, 50);
    quiet.back() = -16384;
    WriteEncodedFile(day / "080000.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, RATE_HZ, quiet);
    // Opus does not take 22050 Hz, hence 24000, where 12000 samples last 0.5 s. Its coding is
    // lossy, so the peak is left out of the check below.
    WriteEncodedFile(
        day / "090000.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 24000, std::vector<std::int16_t>(12000, 0));
    static_cast<void>(Write({ "20270104" }));
    const std::string page = ReadText(base / "20270104" / "index.html");
    EXPECT_NE(page.find("<tr id=\"r-080000.flac\"><td>08:00:00</td><td>1.0 s</td><td>-6.0 dBFS</td>"),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("<tr id=\"r-090000.opus\"><td>09:00:00</td><td>0.5 s</td>"), std::string::npos)
        << page;
    EXPECT_NE(page.find("<audio controls preload=\"none\" src=\"080000.flac\">"), std::string::npos);
}

TEST_F(RecordingsFolder, PagesLinkTheDaysWithRecordingsAndTheListOfDays)
{
    // With no days given, only the list of days is written.
    const std::vector<std::string> written = Write({});
    EXPECT_EQ(written, std::vector<std::string> { GenericUtf8Path(base / "index.html") });
    std::vector<std::string> recordedDays;
    ASSERT_EQ(ListRecordedDays(Utf8Path(base), recordedDays), 0);
    EXPECT_EQ(recordedDays, (std::vector<std::string> { "20270101", "20270102" }));

    static_cast<void>(Write(recordedDays));
    const std::string first = ReadText(base / "20270101" / "index.html");
    const std::string second = ReadText(base / "20270102" / "index.html");
    EXPECT_EQ(first.find("rel=\"prev\""), std::string::npos);
    EXPECT_NE(first.find("<a rel=\"next\" href=\"../20270102/index.html\">"), std::string::npos);
    EXPECT_NE(second.find("<a rel=\"prev\" href=\"../20270101/index.html\">"), std::string::npos);
    EXPECT_EQ(second.find("rel=\"next\""), std::string::npos) << "the day without recordings is linked";
    EXPECT_NE(first.find("<a href=\"../index.html\">All days</a>"), std::string::npos);

    const std::string days = ReadText(base / "index.html");
    const std::string newer
        = "<tr><td><a href=\"20270102/index.html\">2027-01-02</a></td><td>4</td><td>10.0 s</td></tr>";
    const std::string older
        = "<tr><td><a href=\"20270101/index.html\">2027-01-01</a></td><td>1</td><td>0.1 s</td></tr>";
    ASSERT_NE(days.find(newer), std::string::npos) << days;
    ASSERT_NE(days.find(older), std::string::npos) << days;
    // The list page puts the newest day first, the reverse of the order ListRecordedDays returns.
    EXPECT_LT(days.find(newer), days.find(older));
    EXPECT_EQ(days.find("20270103"), std::string::npos);
}

TEST_F(RecordingsFolder, APageIsReplacedWholeAndItsTemporaryNameIsGone)
{
    const fs::path page = base / "20270101" / "index.html";
    WriteText(page, "an old page, longer than the new one would be if it were only overwritten in place");
    // A leftover file under the temporary name must not stop the next replacement.
    WriteText(ReplacementPathOf(Utf8Path(page)), "left by a crash");
    const std::vector<std::string> written = Write({ "20270101" });
    // The day's own page is reported before the list of days.
    EXPECT_EQ(
        written, (std::vector<std::string> { GenericUtf8Path(page), GenericUtf8Path(base / "index.html") }));
    const std::string text = ReadText(page);
    // Searching backwards from position 0 can match only at the start, so this tests how the page
    // begins; the next check, on its last 8 characters, would catch a tail left from the old page.
    EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 8), "</html>\n");
    for (const auto& entry : fs::recursive_directory_iterator(base))
        EXPECT_NE(entry.path().extension(), ".new") << entry.path();
}

// The order of calls matters: two failures in a row give one warning, a success in between makes
// the next failure count as new, and that one is warned again.
TEST_F(RecordingsFolder, APageThatCannotBeWrittenIsWarnedOnceAndEndsNothing)
{
    RecordingMessageSink sink;
    // A folder in the page's place: the rename over it fails every time.
    fs::create_directories(base / "20270102" / "index.html" / "inside");
    const std::string recording = Utf8Path(base / "20270102" / "120000.wav");
    UpdatePagesForClosedFile(recording);
    UpdatePagesForClosedFile(recording);
    EXPECT_EQ(sink.texts(), std::vector<std::string> { "WARNING : Day Page Write." });
    EXPECT_FALSE(fs::exists(base / "20270102" / "index.html.new"));

    // Clears the way so that the next update succeeds and writes both the day page and the list.
    fs::remove_all(base / "20270102" / "index.html");
    UpdatePagesForClosedFile(recording);
    EXPECT_TRUE(fs::is_regular_file(base / "20270102" / "index.html"));
    EXPECT_TRUE(fs::is_regular_file(base / "index.html"));
    // Now the list page is blocked instead. The regular file has to go first, because a folder
    // cannot be created over it.
    fs::remove(base / "index.html");
    fs::create_directories(base / "index.html" / "inside");
    UpdatePagesForClosedFile(recording);
    EXPECT_EQ(
        sink.texts(), (std::vector<std::string> { "WARNING : Day Page Write.", "WARNING : Day Page Write." }))
        << "a failure after pages were written again is not told";
}

}
