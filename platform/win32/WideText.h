// platform/win32/WideText.h - UTF-8 inside the program, UTF-16 at the Win32 calls.
#pragma once

#include <string>
#include <string_view>

// Text the conversion cannot read (bytes that are not UTF-8, or unpaired
// UTF-16 surrogates) becomes U+FFFD, never an empty or cut result.
[[nodiscard]] std::wstring WideFromUtf8(std::string_view text);
[[nodiscard]] std::string Utf8FromWide(std::wstring_view text);
