/*
 * These helpers let a test replace process-wide services and then look at the process and its
 * files from outside. The sink, clock and directory objects change global state in their
 * constructors and undo it in their destructors, so their scope in a test sets how long the change
 * lasts. The free functions keep no state between calls. Where a helper can't establish a result
 * it depends on, such as a fresh folder or the handle table, it aborts the test program instead of
 * returning a doubtful value.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <sstream>
#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#endif

#include "core/LittleEndian.h"

RecordingMessageSink::RecordingMessageSink()
{
    InstallMessageSink(this);
}

RecordingMessageSink::~RecordingMessageSink()
{
    // Installs null, not whichever sink was there before, so the lifetimes of two of these should
    // not overlap.
    InstallMessageSink(nullptr);
}

void RecordingMessageSink::Show(std::string_view text, MessageIcon icon)
{
    // The text is copied because a string_view may not outlive the call.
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
    // The time is already set here, since members are initialized before the body runs. A test
    // moves the clock by assigning to it.
    InstallLocalClock(this);
}

FixedLocalClock::~FixedLocalClock()
{
    InstallLocalClock(nullptr);
}

TemporaryDirectory::TemporaryDirectory()
    : previousCurrentDirectory(std::filesystem::current_path())
{
    // create_directory makes the folder or reports it taken, in one step, so
    // two tests that draw the same name never share a folder.
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 draw(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = temporary / ("vosgrave-test-" + std::to_string(draw()));
        std::error_code error;
        // The result is false both for a taken name and for an error, so either leads to another
        // draw. A temporary folder that can't be written to therefore ends in the abort after 100
        // attempts.
        if (std::filesystem::create_directory(candidate, error)) {
            root = candidate;
            return;
        }
    }
    std::abort();
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    // Leaving the folder comes first, because Windows won't remove a directory that is a process's
    // current one. Errors are dropped, since a destructor must not throw.
    std::filesystem::current_path(previousCurrentDirectory, ignored);
    std::filesystem::remove_all(root, ignored);
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file)
{
    // A file that can't be opened gives an empty vector, just as an empty file does.
    std::ifstream stream(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>() };
}

std::string Utf8Path(const std::filesystem::path& path)
{
    // u8string yields char8_t units, which are copied one by one into chars with their values
    // unchanged.
    const std::u8string text = path.u8string();
    return { text.begin(), text.end() };
}

std::string GenericUtf8Path(const std::filesystem::path& path)
{
    const std::u8string text = path.generic_u8string();
    return { text.begin(), text.end() };
}

#ifdef _WIN32

std::filesystem::path TestProgramFolder()
{
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    // A length equal to the buffer size means the path was cut short.
    if (length == 0 || length == MAX_PATH)
        std::abort();
    return std::filesystem::path(program).parent_path();
}

namespace {

// The entries of the system's handle table (SystemExtendedHandleInformation),
// as the kernel lays them out.
struct HandleEntry {
    void* object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG attributes;
    ULONG reserved;
};
struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    // Declared with one element but followed in memory by as many as the count says, so it is read
    // through a span of that length.
    HandleEntry entries[1];
};
constexpr auto EXTENDED_HANDLE_INFORMATION = static_cast<SYSTEM_INFORMATION_CLASS>(64);
constexpr NTSTATUS INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004L);

std::vector<unsigned char> SystemHandleTable()
{
    // Starts at 64 KB and doubles, to 128 KB, 256 KB and so on, until the whole table fits in one
    // call.
    std::vector<unsigned char> buffer(1 << 16);
    NTSTATUS status;
    while ((status = NtQuerySystemInformation(
                EXTENDED_HANDLE_INFORMATION, buffer.data(), static_cast<ULONG>(buffer.size()), nullptr))
        == INFO_LENGTH_MISMATCH)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        std::abort();
    return buffer;
}

}

// GetProcessHandleCount answers 0 under wine; the system-wide handle table,
// filtered to this process, holds the real count on both. Only handles of the
// kind a file's handle has are counted: the events and registry keys that
// system calls open on their first use come and go on their own.
std::size_t OpenHandleCount()
{
    wchar_t program[MAX_PATH];
    if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0)
        std::abort();
    // A handle known to be a file's, opened to learn which type index files have in the table.
    const HANDLE probe = CreateFileW(program, GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        std::abort();
    // The snapshot must be taken while the probe is open, or its entry would be missing.
    // Afterwards only the handle's numeric value is used.
    const std::vector<unsigned char> buffer = SystemHandleTable();
    CloseHandle(probe);
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    const std::span<const HandleEntry> entries(table->entries, table->count);
    const ULONG_PTR self = GetCurrentProcessId();
    const auto probeEntry = std::find_if(entries.begin(), entries.end(), [&](const HandleEntry& entry) {
        // Handle values repeat across processes, so the process id has to match as well.
        return entry.processId == self && entry.handle == reinterpret_cast<ULONG_PTR>(probe);
    });
    if (probeEntry == entries.end())
        std::abort();
    const std::size_t files = std::count_if(entries.begin(), entries.end(), [&](const HandleEntry& entry) {
        return entry.processId == self && entry.objectTypeIndex == probeEntry->objectTypeIndex;
    });
    // Takes the probe itself out: three open files give four matches and a result of 3.
    return files - 1;
}

#else

std::filesystem::path TestProgramFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

std::size_t OpenHandleCount()
{
    std::size_t count = 0;
    // The iterator's own descriptor is listed too, which cancels out when two counts are compared.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

#endif

std::vector<std::uint8_t> RampSamples(std::size_t sampleCount, std::int16_t start, std::int16_t step)
{
    std::vector<std::uint8_t> bytes(sampleCount * 2);
    // Unsigned arithmetic makes the wrap well defined: 32767 plus 1 becomes 0x8000, which reads
    // back as -32768.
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
    // If one input is a prefix of the other, this stops at the shorter size. With 4 and 6 bytes
    // that agree so far, the offset is 4 and only the longer row has a bracketed byte.
    while (first < expected.size() && first < actual.size() && expected[first] == actual[first])
        ++first;
    if (first == expected.size() && first == actual.size())
        return "identical";
    std::ostringstream out;
    out << "sizes " << expected.size() << " expected, " << actual.size()
        << " actual; first difference at offset " << first << "\n";
    // Rows begin up to 8 bytes before the difference and show at most 24: offset 20 gives bytes 12
    // to 35. The test keeps the unsigned subtraction from wrapping near the start.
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

std::vector<std::string> DifferingSettings(const RecorderSettings& expected, const RecorderSettings& actual)
{
    std::vector<std::string> names;
    // A field added to RecorderSettings goes unnoticed until it gets a line below. Names come out
    // in the order of these calls.
    const auto compare = [&](const char* name, auto expectedValue, auto actualValue) {
        if (expectedValue != actualValue)
            names.emplace_back(name);
    };
    compare("deviceId", expected.deviceId, actual.deviceId);
    compare("baseFolder", expected.baseFolder, actual.baseFolder);
    compare("mode", expected.mode, actual.mode);
    compare("filterOn", expected.filterOn, actual.filterOn);
    compare("preSeconds", expected.preSeconds, actual.preSeconds);
    compare("postSeconds", expected.postSeconds, actual.postSeconds);
    compare("limit", expected.limit, actual.limit);
    compare("highQuality", expected.highQuality, actual.highQuality);
    compare("format", expected.format, actual.format);
    compare("captureChannels", expected.captureChannels, actual.captureChannels);
    compare("captureRate", expected.captureRate, actual.captureRate);
    compare("captureBits", expected.captureBits, actual.captureBits);
    return names;
}
