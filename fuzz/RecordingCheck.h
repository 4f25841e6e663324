// fuzz/RecordingCheck.h - whether the recordings a run left are complete files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzFailure.h"

// The 46-byte header of a closed recording, field by field (16-bit mono PCM at
// 44100 or 22050 Hz, an 18-byte "fmt " chunk, then "data"), both sizes
// matching the file's length, and a zero pad byte after odd data: the text of
// what is wrong, empty when the file is right.
[[nodiscard]] std::string RecordingProblem(const std::filesystem::path& file);

// A closed FLAC (16-bit mono at 44100 or 22050 Hz) or Opus (mono at 48000 or
// 24000 Hz) recording opens and decodes to its end without an error: the text
// of what is wrong, empty when it does.
[[nodiscard]] std::string EncodedRecordingProblem(const std::filesystem::path& file);

// Every regular file below folder but what the recorder keeps beside its
// recordings (each day's events.csv and index.html, and BASE/index.html),
// sorted.
[[nodiscard]] std::vector<std::filesystem::path> FilesBelow(const std::filesystem::path& folder);

// Prints what is wrong with the first faulty recording below folder and aborts,
// which the fuzzer reports with the input that did it. Anything but a .wav,
// .flac or .opus recording there is a fault too.
void RequireCompleteRecordings(const std::filesystem::path& folder);
