// platform/portaudio/LibraryMessages.h - keeps the audio libraries' own messages off stderr.
//
// ALSA, JACK and PortAudio print what they make of every device they touch:
// dozens of lines while PortAudio probes at its start, "Expression '...' failed
// in ..." when a device refuses or a stream dies. Once KeepLibraryMessagesOffStderr
// has run, none of it reaches stderr for the rest of the process. ALSA's and
// JACK's messages go to handlers of ours, which drop them; the last ALSA message
// within a LibraryCall is kept, as the library's own reason for a failure.
// PortAudio writes its own straight to the C library's stderr stream, which a
// program may replace: the replacement passes every byte on to the standard
// error file unchanged, except what is written while a LibraryCall runs (by any
// thread, as PortAudio's own threads write while its calls run), by the thread
// that runs the stream's callbacks (NoteAudioThread) or by a thread that makes
// the libraries' calls on its own (KeepThisThreadQuiet). So the program's own lines
// stay as they are, but for those that another of its threads might write during
// a LibraryCall, a few milliseconds at a time.
#pragma once

#include <string>

// Installs the handlers and the stderr stream; the first call does, later ones
// do nothing. Processing thread.
void KeepLibraryMessagesOffStderr();

// While one exists, on any thread, whatever is written to stderr is dropped.
// Starts with no ALSA message kept. Processing thread.
class LibraryCall {
public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

    // ALSA's last message since this call began ("pcm_pulse.c: ... Connection
    // refused"), without ALSA's file-and-line prefix; empty when it said nothing.
    [[nodiscard]] std::string AlsaMessage() const;
};

// The calling thread runs a stream's callbacks: what it writes to stderr is
// dropped until ForgetAudioThread. Takes no lock and allocates nothing.
void NoteAudioThread();
void ForgetAudioThread();

// What the calling thread writes to stderr is dropped for the rest of its life:
// for a thread that makes the libraries' calls on its own, which may return long
// after every LibraryCall has ended. Takes no lock.
void KeepThisThreadQuiet();
