/*
 * Turns a file name into text for one output line by walking it from the front, one UTF-8 sequence
 * or one malformed byte at a time. EscapedName asks Utf8SequenceBytes how long the next sequence
 * is, then copies it or writes an escape, with AppendHex for bytes that have no short form. It
 * then drops what it has handled from its view of the name. No state outlives a call.
 */
#include "cli/EscapedName.h"

#include <cstdint>

#include "platform/FileSystem.h"

namespace {

// The length of the well-formed UTF-8 sequence that starts text, or 0: no
// overlong form, no surrogate, nothing past U+10FFFF (RFC 3629's table).
std::size_t Utf8SequenceBytes(std::string_view text)
{
    const auto byte = [&text](std::size_t index) { return static_cast<std::uint8_t>(text[index]); };
    // The size is tested before the byte is read, so a sequence cut off by the end of the name
    // counts as malformed and nothing past the end is read.
    const auto within = [&](std::size_t index, std::uint8_t lowest, std::uint8_t highest) {
        return index < text.size() && byte(index) >= lowest && byte(index) <= highest;
    };
    // text must not be empty; the loop in EscapedName sees to that.
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return within(1, 0x80, 0xbf) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        // The second byte's range depends on the lead: e0 80 80 fails as overlong, ed a0 80 as a
        // surrogate.
        const std::uint8_t lowest = lead == 0xe0 ? 0xa0 : 0x80;
        const std::uint8_t highest = lead == 0xed ? 0x9f : 0xbf;
        return within(1, lowest, highest) && within(2, 0x80, 0xbf) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const std::uint8_t lowest = lead == 0xf0 ? 0x90 : 0x80;
        const std::uint8_t highest = lead == 0xf4 ? 0x8f : 0xbf;
        return within(1, lowest, highest) && within(2, 0x80, 0xbf) && within(3, 0x80, 0xbf) ? 4 : 0;
    }
    return 0;
}

void AppendHex(std::string& text, std::uint8_t byte)
{
    constexpr char DIGITS[] = "0123456789abcdef";
    text += "\\x";
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0xf];
}

}

std::string EscapedName(std::string_view name)
{
    std::string text;
    text.reserve(name.size());
    while (!name.empty()) {
        const auto lead = static_cast<std::uint8_t>(name[0]);
        std::size_t sequenceBytes = Utf8SequenceBytes(name);
        if (lead == '\\') {
            text += PATH_SEPARATOR == '\\' ? "\\" : "\\\\";
        } else if (lead == '\n') {
            text += "\\n";
        } else if (lead == '\r') {
            text += "\\r";
        } else if (lead == '\t') {
            text += "\\t";
        } else if (lead < 0x20 || lead == 0x7f || sequenceBytes == 0) {
            AppendHex(text, lead);
            // A malformed byte came with length 0; without this the loop would never move on.
            sequenceBytes = 1;
        } else if (sequenceBytes == 2 && lead == 0xc2 && static_cast<std::uint8_t>(name[1]) < 0xa0) {
            // The length stays 2, so both bytes are dropped below: c2 9b becomes "\xc2\x9b", while
            // c2 a0 is copied as it is.
            AppendHex(text, lead);
            AppendHex(text, static_cast<std::uint8_t>(name[1]));
        } else {
            text.append(name.substr(0, sequenceBytes));
        }
        name.remove_prefix(sequenceBytes);
    }
    return text;
}
