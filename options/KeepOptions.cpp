/*
 * Reads two limits for keeping the disk, an age in days and an amount of free room, into the
 * caller's KeepRule. Both rest on one strict whole-number reader that returns nothing for bad
 * text, so each option words its own error. The options are independent, and one given again
 * replaces its earlier value.
 */
#include "options/KeepOptions.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace {

std::optional<std::uint64_t> WholeNumber(std::string_view text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The empty test must precede front(), which is undefined on an empty view. Trailing text such
    // as "5s" fails on stop != end, and a number of 2^64 or more on the error code.
    if (text.empty() || text.front() < '0' || text.front() > '9' || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

int KeepDaysIn(const std::string& text)
{
    // Read in 64 bits so that a number too large for an int, such as 99999999999, gets the range
    // message; the cast at the end then loses nothing.
    const std::optional<std::uint64_t> days = WholeNumber(text);
    if (!days)
        throw UsageError("--keep-days: '" + text + "' is not a whole number");
    if (*days < KEEP_DAYS_MINIMUM || *days > KEEP_DAYS_MAXIMUM)
        throw UsageError("--keep-days: " + text + " is outside " + std::to_string(KEEP_DAYS_MINIMUM) + ".."
            + std::to_string(KEEP_DAYS_MAXIMUM));
    return static_cast<int>(*days);
}

// The result holds bytes first and a percentage second, and one of the two is 0: "10%" gives { 0,
// 10 }, "2G" gives { 2147483648, 0 }.
FreeRoomGoal FreeRoomIn(const std::string& text)
{
    // Quotes text rather than number, which may have lost its unit by the time this is called.
    const auto refuse = [&text]() -> UsageError {
        return UsageError("--keep-free: '" + text + "' is neither a size (such as 2G or 500M) nor 1% to 99%");
    };
    std::string_view number = text;
    if (number.ends_with('%')) {
        number.remove_suffix(1);
        const std::optional<std::uint64_t> percent = WholeNumber(number);
        if (!percent || *percent < 1 || *percent > 99)
            throw refuse();
        return { 0, static_cast<int>(*percent) };
    }
    unsigned shift = 0;
    // K is 2^10 bytes, M 2^20, G 2^30, T 2^40, in either case.
    for (const std::string_view units : { "KMGT", "kmgt" }) {
        const std::size_t unit = number.empty() ? std::string_view::npos : units.find(number.back());
        if (unit != std::string_view::npos) {
            // The letter's place gives the power of 1024: G is at index 2, so the shift is 10 * 3
            // = 30.
            shift = 10 * static_cast<unsigned>(unit + 1);
            number.remove_suffix(1);
        }
    }
    const std::optional<std::uint64_t> count = WholeNumber(number);
    // Compares before shifting, since the shift would silently drop high bits: with T the largest
    // count is 2^24 - 1, and 16777216T would be 2^64 bytes.
    if (!count || *count == 0 || *count > (UINT64_MAX >> shift))
        throw refuse();
    return { *count << shift, 0 };
}

}

bool TakeKeepOption(ArgumentReader& reader, KeepRule& rule)
{
    // The value is parsed before it is assigned, so a throw leaves rule unchanged.
    if (reader.Option("--keep-days"))
        rule.keepDays = KeepDaysIn(reader.Value());
    else if (reader.Option("--keep-free"))
        rule.keepFree = FreeRoomIn(reader.Value());
    else
        return false;
    return true;
}

const char* KeepOptionsHelp()
{
    return "  --keep-days N     remove the recordings of day folders dated more than N days\n"
           "                    before today (1 keeps today's and yesterday's), 1 to 36500\n"
           "  --keep-free SIZE  remove the oldest recordings while the disk of the folder has\n"
           "                    less free room than SIZE: bytes, or with K, M, G or T after\n"
           "                    them (2G, 500M), or a share of the disk's size (10%).\n"
           "                    Both are applied before each new recording and once a minute\n"
           "                    while recording; a write that finds the disk full makes room\n"
           "                    and goes on. Only the recorder's own files (YYYYMMDD/HHMMSS.wav,\n"
           "                    HHMMSS_n.wav) and day folders they leave empty are removed,\n"
           "                    never the file being written, nor any other file or folder.\n";
}
