/*
 * Makes a uniquely named folder and remembers the current directory, to which it returns before
 * deleting anything, since a run may have moved the process into the folder. Failing to make the
 * folder or to write an input aborts the process.
 */
#include "fuzz/ScratchFolder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

ScratchFolder::ScratchFolder()
    : startDirectory(std::filesystem::current_path())
{
    // mkdtemp writes the real name over the X's, so it needs a writable string, which afterwards
    // is the folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vosgrave-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("vosgrave fuzz: no scratch folder");
        std::abort();
    }
    root = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // The overloads with an error code do not throw for file system errors; an exception leaving a
    // destructor would end the process.
    std::error_code error;
    std::filesystem::current_path(startDirectory, error);
    std::filesystem::remove_all(root, error);
}

void ScratchFolder::Empty()
{
    LeaveForStart();
    for (const auto& entry : std::filesystem::directory_iterator(root))
        std::filesystem::remove_all(entry.path());
}

void ScratchFolder::LeaveForStart() const
{
    std::filesystem::current_path(startDirectory);
}

std::filesystem::path ScratchFolder::WriteFile(
    const char* name, const std::uint8_t* bytes, std::size_t byteCount) const
{
    const std::filesystem::path file = root / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(byteCount));
    // The stream buffers, so a full disk may show only once the bytes are flushed.
    if (!out.flush()) {
        std::perror("vosgrave fuzz: cannot write the input file");
        std::abort();
    }
    return file;
}
