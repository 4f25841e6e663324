// platform/SoundFileOpen.h - libsndfile's open of an input, by the program's UTF-8 name.
#pragma once

#include <memory>
#include <string>

#include <sndfile.h>

// What passes a pipe's bytes on to the library. The library reads a pipe in
// whole chunks and, while the pipe is silent, waits inside the system's read,
// which a stop request need not end (on Windows none does), so the loop would
// never get to see the request. So a pipe is read by the relay's own thread as
// its bytes come, and passed on through a pipe of the tool's own; once a stop
// request is caught (StopRequests::Caught), or the input ends, the relay
// closes its end, and the library finds the end of the stream within a
// twentieth of a second. Destroyed after the library's file is closed.
class PipeRelay {
public:
    virtual ~PipeRelay() = default;
    // The relay has closed the library's end of its pipe: a failed read of
    // the library after that is the end of the stream (Windows reports the
    // end of a pipe as a failure).
    [[nodiscard]] virtual bool PassingEnded() const = 0;
};

// Opens path for reading as sf_open does, "-" being standard input (read as
// bytes, never as text), through a relay when it is a pipe. On Windows the
// name goes to the library in UTF-16, so any name works whatever the ANSI code
// page. Null with the reason in sf_strerror(nullptr) when it fails, and relay
// then left empty.
[[nodiscard]] SNDFILE* OpenSoundFile(
    const std::string& path, SF_INFO& info, std::unique_ptr<PipeRelay>& relay);
