// platform/MessageSink.h - where the recorder's messages are shown.
//
// The tray program shows a modal box, the command-line tool prints to stderr,
// tests record what was shown. Exactly one sink is installed at a time; until a
// program installs its own, messages go to stderr.
#pragma once

#include <string_view>

enum class MessageIcon {
    Error,
    Warning,
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Modal for the caller: returns once the message has been acknowledged.
    // Runs on the processing thread; a sink with a nested event loop may
    // deliver further capture notifications before it returns.
    virtual void Show(std::string_view text, MessageIcon icon) = 0;
};

// nullptr puts back the stderr sink.
void InstallMessageSink(MessageSink* sink);
MessageSink& InstalledMessageSink();
