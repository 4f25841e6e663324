/*
 * Formats the figures of a closed recording as one CSV line and appends it to the log in the
 * recording's own folder. LogClosedFile derives the log's path from the recording's path and takes
 * the line from EventsLogLine, which joins the fields that the small helpers make. A flag kept
 * between calls limits the report of repeated failures to the first.
 */
#include "files/EventsLog.h"

#include <cmath>
#include <cstdio>

#include "core/Messages.h"
#include "platform/FailureReason.h"
#include "platform/FileSystem.h"
#include "platform/LogFile.h"

namespace {

constexpr double FULL_SCALE_MAGNITUDE = 32768.0;

// A log that cannot be written fails the same way for every file after it:
// told once, until it can be written again.
bool failureShown = false;

std::string StartText(const LocalTime& time)
{
    // The sign is taken before the split because -30 minutes divided by 60 gives 0 hours, which
    // would lose the minus. -12600 seconds become -210 minutes and print as -03:30.
    const std::int32_t offsetMinutes = time.utcOffsetSeconds / 60;
    const char sign = offsetMinutes < 0 ? '-' : '+';
    const std::int32_t absoluteMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", time.year, time.month,
        time.day, time.hour, time.minute, time.second, sign, static_cast<int>(absoluteMinutes / 60),
        static_cast<int>(absoluteMinutes % 60));
    return text;
}

std::string PeakDbfsText(std::uint32_t peakMagnitude)
{
    // The logarithm of 0 is minus infinity, so silence must return before it; a peak of 16384
    // gives 20 * log10(0.5), printed as -6.0.
    if (peakMagnitude == 0)
        return {};
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(peakMagnitude / FULL_SCALE_MAGNITUDE));
    return text;
}

std::string_view NameOf(std::string_view path)
{
    const std::size_t separator = path.find_last_of(PATH_SEPARATORS);
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string LogPathBeside(std::string_view path)
{
    const std::size_t separator = path.find_last_of(PATH_SEPARATORS);
    const std::string folder(separator == std::string_view::npos ? "." : path.substr(0, separator));
    return folder + PATH_SEPARATOR + std::string(EVENTS_LOG_NAME);
}

}

std::string EventsLogLine(const ClosedRecordingFile& file)
{
    // A rate of 0 gives length 0 instead of a division by zero; 48000 bytes at 32000 per second
    // give 1.500.
    const double lengthSeconds
        = file.bytesPerSecond == 0 ? 0.0 : static_cast<double>(file.dataBytes) / file.bytesPerSecond;
    char length[32];
    std::snprintf(length, sizeof length, "%.3f", lengthSeconds);
    return StartText(file.start) + ',' + length + ',' + PeakDbfsText(file.peakMagnitude) + ','
        + std::string(NameOf(file.path)) + ',' + std::string(FormatName(file.format)) + '\n';
}

bool LogClosedFile(const ClosedRecordingFile& file)
{
    const std::string logPath = LogPathBeside(file.path);
    const int error = AppendLineToFile(logPath, EVENTS_LOG_HEADER, EventsLogLine(file));
    if (error == 0) {
        failureShown = false;
        return true;
    }
    if (!failureShown) {
        failureShown = true;
        NoteSystemFailure("append to", logPath, error);
        ShowMessage(Message::EventsLogWrite);
    }
    return false;
}
