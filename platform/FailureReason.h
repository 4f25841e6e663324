// platform/FailureReason.h - what failed and why, for the message that reports it.
//
// The recorder's messages are fixed texts ("ERROR : File Create."). Just before
// one is shown, the step that failed notes here what it could not do and the
// system's or the audio library's reason, as one line: "cannot create
// /rec/20261222/093005.wav: Permission denied". A sink that can show more than
// the fixed text (the command-line tool's) takes the note with the message and
// shows it beside it; the tray programs show the fixed texts alone. A note
// replaces the one before it, and taking it clears it, so a note never explains
// a later message. Any thread may note: a capture backend's own thread does, for
// a device it finds lost.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace failure_reason_detail {

inline std::mutex mutex;
inline std::string note;

}

inline void NoteFailureReason(std::string reason)
{
    const std::lock_guard lock(failure_reason_detail::mutex);
    failure_reason_detail::note = std::move(reason);
}

// "cannot ACTION SUBJECT: " and the system's text for the errno number error.
inline void NoteSystemFailure(std::string_view action, std::string_view subject, int error)
{
    NoteFailureReason("cannot " + std::string(action) + " " + std::string(subject) + ": "
        + std::generic_category().message(error));
}

// The note, and none left behind; empty when nothing was noted since the last take.
inline std::string TakeFailureReason()
{
    const std::lock_guard lock(failure_reason_detail::mutex);
    return std::exchange(failure_reason_detail::note, std::string());
}
