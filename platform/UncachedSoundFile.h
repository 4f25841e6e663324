// platform/UncachedSoundFile.h - libsndfile's open of a regular file whose bytes bypass the page cache.
//
// A split reads its input once, front to back: caching it costs the kernel
// more than the reading itself (every page is added to the cache, and later
// pushed out of it) and pushes out what other programs had cached. So on
// Linux a regular file most of whose pages are not in the cache is read with
// O_DIRECT, through the library's virtual
// I/O, in aligned windows of a mebibyte; the bytes of the last partial block,
// which direct reads may refuse, are read as usual. The library sees exactly
// the bytes it would have read itself, so everything made from them is the same.
#pragma once

#include <memory>
#include <string>

#include <sndfile.h>

// The reader behind an open file; destroyed after the library's file is closed.
class UncachedInput {
public:
    virtual ~UncachedInput() = default;
    // The errno of a read that failed (the library then found the file's end
    // early), 0 while none has.
    [[nodiscard]] virtual int ReadError() const = 0;
};

// Opens path (UTF-8) for reading as sf_open does, with input set. Null, with
// input left empty, for anything but a regular file, for one mostly in the page
// cache already (read from there costs least), where the system or the
// file system refuses direct reads (and on Windows), or when the library
// cannot open the file so: the caller then opens it as usual, which also
// gives the library's own reason for a failure.
[[nodiscard]] SNDFILE* OpenUncachedSoundFile(
    const std::string& path, SF_INFO& info, std::unique_ptr<UncachedInput>& input);
