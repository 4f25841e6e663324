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

// Shows text through the installed sink at once, or, while a MessageHold
// lives, keeps it together with the failure noted for it (FailureReason.h).
void ShowThroughSink(std::string_view text, MessageIcon icon);

// While one lives, messages wait instead of opening. A modal box's nested loop
// processes further blocks, and those must find the file and the recorder's
// state as a finished step leaves them, never half-way through a close: a step
// that may fail holds its messages until it is done. When the outermost hold
// ends, what was kept is shown in the order it came, each message with its own
// failure note. Holds nest. Processing thread only.
class MessageHold {
public:
    MessageHold();
    ~MessageHold();
    MessageHold(const MessageHold&) = delete;
    MessageHold& operator=(const MessageHold&) = delete;
};
