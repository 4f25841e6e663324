/*
 * Works out local time from a count of samples instead of the machine's clock, and reads a local
 * time from text. InputClock adds the length of the samples counted so far to its start, so Now()
 * stands still until the owner sets a new count. ParseLocalTime checks the form and each field by
 * itself and leaves the conversion to SecondsAtLocalTime.
 */
#include "cli/InputClock.h"

#include <cctype>
#include <ctime>

namespace {

constexpr std::uint64_t CAPTURE_RATE_HZ = 44100;

// The digits at text[at, at + count) as a number; -1 unless all are digits.
int DigitsAt(const std::string& text, std::size_t at, std::size_t count)
{
    // text must reach at least to at + count; ParseLocalTime checks the length of 19 before it
    // calls.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// 2000 is a leap year, 1900 is not.
bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month)
{
    constexpr int DAYS[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && IsLeapYear(year) ? 29 : DAYS[month - 1];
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
    // Multiplied before dividing to keep the fraction: 66150 samples are 1 s and 22050 left over,
    // or 500000000 ns. With a start at 600000000 ns the sum passes a second and carries 1.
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
    // A field with a non-digit came back as -1 and fails its lower bound here. The month is tested
    // before DaysInMonth uses it, so the order matters.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0
        || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    LocalTime time;
    time.year = static_cast<std::uint16_t>(year);
    time.month = static_cast<std::uint16_t>(month);
    time.day = static_cast<std::uint16_t>(day);
    time.hour = static_cast<std::uint16_t>(hour);
    time.minute = static_cast<std::uint16_t>(minute);
    time.second = static_cast<std::uint16_t>(second);
    return SecondsAtLocalTime(time);
}
