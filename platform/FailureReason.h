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

#include <string>
#include <string_view>

void NoteFailureReason(std::string reason);
// "cannot ACTION SUBJECT: " and the system's text for the errno number error.
void NoteSystemFailure(std::string_view action, std::string_view subject, int error);
// The note, and none left behind; empty when nothing was noted since the last take.
std::string TakeFailureReason();
