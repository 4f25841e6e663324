/*
 * Holds a single pending failure line in a mutex-guarded string that callers overwrite or take.
 */
#include "platform/FailureReason.h"

#include <mutex>
#include <system_error>
#include <utility>

namespace {

std::mutex noteMutex;
std::string note; // guarded by noteMutex

}

void NoteFailureReason(std::string reason)
{
    const std::lock_guard lock(noteMutex);
    note = std::move(reason);
}

void NoteSystemFailure(std::string_view action, std::string_view subject, int error)
{
    NoteFailureReason("cannot " + std::string(action) + " " + std::string(subject) + ": "
        + std::generic_category().message(error));
}

std::string TakeFailureReason()
{
    const std::lock_guard lock(noteMutex);
    // A plain move would leave the string's content unspecified; the exchange makes sure it is
    // empty.
    return std::exchange(note, std::string());
}
