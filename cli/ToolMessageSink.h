// cli/ToolMessageSink.h - the recorder's messages, as the command-line tool shows them.
#pragma once

#include <functional>

#include "platform/MessageSink.h"

// Installed for its lifetime: prints each message's text, unchanged, as a line
// on stderr, and remembers that one was shown, since every message the
// recorder shows is a failure the tool's exit status must report.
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
