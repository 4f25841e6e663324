#include "platform/MessageSink.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/FailureReason.h"

namespace {

class StderrMessageSink final : public MessageSink {
public:
    void Show(std::string_view text, MessageIcon) override
    {
        // The view may lack a terminating null, so its length goes in as precision.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
};

struct HeldMessage {
    std::string text;
    MessageIcon icon;
    std::string reason;
};

StderrMessageSink stderrSink;
MessageSink* installedSink = &stderrSink;
int holdDepth = 0;
std::vector<HeldMessage> heldMessages;

}

void InstallMessageSink(MessageSink* sink)
{
    installedSink = sink ? sink : &stderrSink;
}

MessageSink& InstalledMessageSink()
{
    return *installedSink;
}

void ShowThroughSink(std::string_view text, MessageIcon icon)
{
    if (holdDepth == 0) {
        installedSink->Show(text, icon);
        return;
    }
    // A later failure of the same step notes its own reason over this one.
    heldMessages.push_back({ std::string(text), icon, TakeFailureReason() });
}

MessageHold::MessageHold()
{
    ++holdDepth;
}

MessageHold::~MessageHold()
{
    if (--holdDepth != 0)
        return;
    // Taken out first: a box's loop may run steps that hold and show their own.
    const std::vector<HeldMessage> due = std::exchange(heldMessages, {});
    for (const HeldMessage& message : due) {
        if (!message.reason.empty())
            NoteFailureReason(message.reason);
        installedSink->Show(message.text, message.icon);
    }
}
