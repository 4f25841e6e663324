#include "cli/InputClock.h"

#include <cctype>
#include <ctime>

namespace {

constexpr std::uint64_t CAPTURE_RATE_HZ = 44100;

// The digits at text[at, at + count) as a number; -1 unless all are digits.
int DigitsAt(const std::string& text, std::size_t at, std::size_t count)
{
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}

InputClock::InputClock(InputInstant start)
    : start(start)
{
}

LocalTime InputClock::Now()
{
    // Whole seconds and the rest apart, so that no input length overflows.
    const auto wholeSeconds = static_cast<std::int64_t>(samplesThrough / CAPTURE_RATE_HZ);
    const auto restNanoseconds = static_cast<std::int64_t>(
        samplesThrough % CAPTURE_RATE_HZ * NANOSECONDS_PER_SECOND / CAPTURE_RATE_HZ);
    // Both parts of the nanoseconds lie below a second, so their sum carries at most one.
    const std::int64_t carriedSeconds = (start.nanoseconds + restNanoseconds) / NANOSECONDS_PER_SECOND;
    return LocalTimeAt(static_cast<std::time_t>(start.seconds + wholeSeconds + carriedSeconds));
}

std::optional<std::int64_t> ParseLocalTime(const std::string& text)
{
    // YYYY-MM-DD HH:MM:SS
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':'
        || text[16] != ':')
        return std::nullopt;
    const int year = DigitsAt(text, 0, 4);
    const int month = DigitsAt(text, 5, 2);
    const int day = DigitsAt(text, 8, 2);
    const int hour = DigitsAt(text, 11, 2);
    const int minute = DigitsAt(text, 14, 2);
    const int second = DigitsAt(text, 17, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0
        || minute > 59 || second < 0 || second > 59)
        return std::nullopt;

    std::tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1; // whichever of standard and daylight time holds then
    const std::time_t seconds = std::mktime(&parts);
    // mktime carries a day past the month's end into the next month: 31 April
    // comes back as 1 May, and is refused.
    if (parts.tm_year != year - 1900 || parts.tm_mon != month - 1 || parts.tm_mday != day)
        return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}
