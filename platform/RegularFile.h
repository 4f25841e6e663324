// platform/RegularFile.h - an existing file read and written at offsets, only when it is a regular file.
//
// The open never waits: a FIFO without a writer, a device or a folder is
// opened (or, on Windows, looked at) without blocking and refused by what the
// open handle is, before a byte is read. A name that another file takes
// between the open and a later write is refused too, so the write lands in the
// file that was read or nowhere. Results are errno numbers on both systems (0
// for success), for strerror's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// OpenForWriting's result when the name no longer leads to the file read.
inline constexpr int FILE_REPLACED = -1;

class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens path (UTF-8) for reading. For what is not a regular file the
    // result is 0 all the same, with nothing open and OtherKind() naming it.
    [[nodiscard]] int Open(const std::string& path);
    // "a directory", "a FIFO", "a character device", ...; empty for a regular file.
    [[nodiscard]] const std::string& OtherKind() const { return otherKind; }
    // The file's length in bytes at the open.
    [[nodiscard]] std::uint64_t Bytes() const { return fileBytes; }

    // Reads all of count bytes at offset: EIO when the file ends before them.
    [[nodiscard]] int ReadAt(std::uint64_t offset, void* bytes, std::size_t count);
    // Opens the file read for writing too, by its name: FILE_REPLACED when the
    // name now leads to another file.
    [[nodiscard]] int OpenForWriting();
    // All of count bytes at offset, into the file opened for writing.
    [[nodiscard]] int WriteAt(std::uint64_t offset, const void* bytes, std::size_t count);
    // Closes what is open: the first error of closing (of the file written, a
    // write the system had kept back).
    [[nodiscard]] int Close();

private:
    std::string path;
    std::string otherKind;
    std::uint64_t fileBytes = 0;
    int reading = -1;
    int writing = -1;
};
