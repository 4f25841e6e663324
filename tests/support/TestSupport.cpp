#include "tests/support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "core/LittleEndian.h"

RecordingMessageSink::RecordingMessageSink()
{
    InstallMessageSink(this);
}

RecordingMessageSink::~RecordingMessageSink()
{
    InstallMessageSink(nullptr);
}

void RecordingMessageSink::Show(std::string_view text, MessageIcon icon)
{
    shown.push_back({ std::string(text), icon });
}

std::vector<std::string> RecordingMessageSink::texts() const
{
    std::vector<std::string> result;
    for (const ShownMessage& message : shown)
        result.push_back(message.text);
    return result;
}

FixedLocalClock::FixedLocalClock(LocalTime start)
    : time(start)
{
    InstallLocalClock(this);
}

FixedLocalClock::~FixedLocalClock()
{
    InstallLocalClock(nullptr);
}

TemporaryDirectory::TemporaryDirectory()
    : previousCurrentDirectory(std::filesystem::current_path())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vosgrave-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    root = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    std::filesystem::current_path(previousCurrentDirectory, ignored);
    std::filesystem::remove_all(root, ignored);
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>() };
}

std::vector<std::uint8_t> RampSamples(std::size_t sampleCount, std::int16_t start, std::int16_t step)
{
    std::vector<std::uint8_t> bytes(sampleCount * 2);
    std::uint16_t value = static_cast<std::uint16_t>(start);
    for (std::size_t i = 0; i < sampleCount; ++i) {
        PutLe16(&bytes[i * 2], value);
        value = static_cast<std::uint16_t>(value + static_cast<std::uint16_t>(step));
    }
    return bytes;
}

std::string HexDumpAroundFirstDifference(
    const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& actual)
{
    std::size_t first = 0;
    while (first < expected.size() && first < actual.size() && expected[first] == actual[first])
        ++first;
    if (first == expected.size() && first == actual.size())
        return "identical";
    std::ostringstream out;
    out << "sizes " << expected.size() << " expected, " << actual.size()
        << " actual; first difference at offset " << first << "\n";
    const std::size_t from = first >= 8 ? first - 8 : 0;
    auto row = [&](const char* label, const std::vector<std::uint8_t>& bytes) {
        out << label;
        for (std::size_t i = from; i < from + 24 && i < bytes.size(); ++i) {
            char cell[4];
            std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
            out << (i == first ? "[" : " ") << cell << (i == first ? "]" : "");
        }
        out << "\n";
    };
    row("expected:", expected);
    row("actual:  ", actual);
    return out.str();
}
