// platform/win32/WideText.h - UTF-8 inside the program, UTF-16 at the Win32 calls.
#pragma once

#include <string>
#include <string_view>

// Text the conversion cannot read (bytes that are not UTF-8, or unpaired
// UTF-16 surrogates) becomes U+FFFD, never an empty or cut result.
[[nodiscard]] std::wstring WideFromUtf8(std::string_view text);
[[nodiscard]] std::string Utf8FromWide(std::wstring_view text);

// A path for the system's file calls (CreateFileW, CreateDirectoryW,
// FindFirstFileW, DeleteFileW, ...): as WideFromUtf8 gives it while its full
// form stays within MAX_PATH less the 12 characters a new folder must leave
// for a file's 8.3 name; past that, the full form as an extended-length path
// ("\\?\C:\...", "\\?\UNC\server\share\..."), which every such call takes up to
// 32767 characters, whether or not the system enables long paths. The full
// form is the system's own reading of the plain path (GetFullPathNameW:
// against the current folder, '/' as '\', "." and ".." resolved), since an
// extended-length path is taken character for character. A path already in a
// "\\?\" or "\\.\" form is passed on as it is.
[[nodiscard]] std::wstring WidePathFromUtf8(std::string_view path);
