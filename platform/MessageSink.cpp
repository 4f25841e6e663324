/*
 * Keeps an unowned pointer to the current message sink, never null because stderr is the fallback.
 */
#include "platform/MessageSink.h"

#include <cstdio>

namespace {

class StderrMessageSink final : public MessageSink {
public:
    void Show(std::string_view text, MessageIcon) override
    {
        // The view may lack a terminating null, so its length goes in as precision.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
};

StderrMessageSink stderrSink;
MessageSink* installedSink = &stderrSink;

}

void InstallMessageSink(MessageSink* sink)
{
    installedSink = sink ? sink : &stderrSink;
}

MessageSink& InstalledMessageSink()
{
    return *installedSink;
}
