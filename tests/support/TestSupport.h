// tests/support/TestSupport.h - what many tests share: a message recorder, a
// settable clock, a temporary directory, file reading, a hex dump, and what
// the system says about the test process itself, the settings two records differ in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/RecorderState.h"
#include "platform/LocalClock.h"
#include "platform/MessageSink.h"

struct ShownMessage {
    std::string text;
    MessageIcon icon;
    bool operator==(const ShownMessage&) const = default;
};

// Installed for its lifetime; records every message instead of showing it.
class RecordingMessageSink final : public MessageSink {
public:
    RecordingMessageSink();
    ~RecordingMessageSink() override;
    void Show(std::string_view text, MessageIcon icon) override;
    std::vector<std::string> texts() const;

    std::vector<ShownMessage> shown;
};

// Installed for its lifetime; answers with whatever time the test sets.
class FixedLocalClock final : public LocalClock {
public:
    explicit FixedLocalClock(LocalTime start);
    ~FixedLocalClock() override;
    LocalTime Now() override { return time; }

    LocalTime time;
};

// A fresh directory under the system's temporary folder, removed with its
// contents at the end. Also restores the process's current directory, which
// the recorder moves into its day folders.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    const std::filesystem::path& path() const { return root; }

private:
    std::filesystem::path root;
    std::filesystem::path previousCurrentDirectory;
};

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file);

// A path as the program holds paths: UTF-8, whatever the system's code page.
std::string Utf8Path(const std::filesystem::path& path);
// The same with forward slashes on every system, for listings.
std::string GenericUtf8Path(const std::filesystem::path& path);

// The folder of the running test program, as the system reports it.
std::filesystem::path TestProgramFolder();

// The files the process holds open (its file descriptors; on Windows its file
// handles, its current folder among them). Compared before and after, it
// shows a file left open.
std::size_t OpenHandleCount();

// A ramp of 16-bit little-endian samples start, start+step, ... (wrapping),
// so that a misplaced or dropped sample shows.
std::vector<std::uint8_t> RampSamples(std::size_t sampleCount, std::int16_t start = 1, std::int16_t step = 1);

// "offset: expected vs actual" around the first difference, for failure messages.
std::string HexDumpAroundFirstDifference(
    const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& actual);

// The names of the settings whose values differ.
std::vector<std::string> DifferingSettings(const RecorderSettings& expected, const RecorderSettings& actual);
