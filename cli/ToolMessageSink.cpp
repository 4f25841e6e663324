/*
 * Takes the recorder's messages while the object lives and prints each on stderr with the failure
 * reason noted for it.
 */
#include "cli/ToolMessageSink.h"

#include <cstdio>
#include <string>

#include "cli/EscapedName.h"
#include "platform/ConsoleText.h"
#include "platform/FailureReason.h"

ToolMessageSink::ToolMessageSink()
{
    static_cast<void>(TakeFailureReason());
    InstallMessageSink(this);
}

ToolMessageSink::~ToolMessageSink()
{
    // Uninstalled here, so that no later message reaches a destroyed object.
    InstallMessageSink(nullptr);
}

void ToolMessageSink::Show(std::string_view text, MessageIcon)
{
    anyShown = true;
    if (beforeShow)
        beforeShow();
    std::string lines = std::string(text) + "\n";
    if (const std::string reason = TakeFailureReason(); !reason.empty())
        lines += "vosgrave-cli: " + EscapedName(reason) + "\n"; // it names the file that failed
    WriteText(stderr, lines);
}
