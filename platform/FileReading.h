// platform/FileReading.h - reading back files already on disk: logs and recordings.
//
// Paths are UTF-8 and results errno numbers, as in FileSystem.h; a handle
// opened here is closed with CloseFile. Others may read, write or rename the
// file while it is open.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

// Opens the regular file at path for reading from its start; sizeBytes is its
// length at the open. A folder is refused (EISDIR).
[[nodiscard]] int OpenFileForReading(const std::string& path, FileHandle& file, std::uint64_t& sizeBytes);

// Reads up to count bytes at the file's position, carrying on after short
// reads; read is less than count only at the end of the file or on failure.
[[nodiscard]] int ReadFromFile(
    FileHandle file, std::uint8_t* bytes, std::uint32_t count, std::uint32_t& read);
