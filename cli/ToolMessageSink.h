// cli/ToolMessageSink.h - the recorder's messages, as the command-line tool shows them.
#pragma once

#include <functional>

#include "platform/MessageSink.h"

// Installed for its lifetime: prints each message's text, unchanged, as a line
// on stderr, then what failed and why as noted with it (FailureReason.h),
// "vosgrave-cli: cannot create /rec/20261222/093005.wav: Permission denied",
// and remembers that one was shown, since every message the recorder shows is
// a failure the tool's exit status must report. A note made before the sink
// was installed belongs to no message of its own and is dropped.
class ToolMessageSink final : public MessageSink {
public:
    ToolMessageSink();
    ~ToolMessageSink() override;
    ToolMessageSink(const ToolMessageSink&) = delete;
    ToolMessageSink& operator=(const ToolMessageSink&) = delete;

    void Show(std::string_view text, MessageIcon icon) override;
    [[nodiscard]] bool AnyShown() const { return anyShown; }

    // Runs before each message is printed (to clear a progress line).
    std::function<void()> beforeShow;

private:
    bool anyShown = false;
};
