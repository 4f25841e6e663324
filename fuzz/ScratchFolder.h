// fuzz/ScratchFolder.h - a folder of the fuzz process's own, emptied for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

// A fresh folder under the system's temporary folder (TMPDIR), removed with
// its contents at the end. Every run of a fuzz target starts from an empty one.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return root; }
    // Removes everything in it, after LeaveForStart.
    void Empty();
    // Back to the current directory of the construction: the recorder enters
    // its day folders, and the fuzzer's own relative paths (its corpus, where
    // it writes a failing input) must not follow.
    void LeaveForStart() const;
    // A file of the given bytes in it.
    std::filesystem::path WriteFile(const char* name, const std::uint8_t* bytes, std::size_t byteCount) const;

private:
    std::filesystem::path root;
    std::filesystem::path startDirectory;
};
