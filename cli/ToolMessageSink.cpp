#include "cli/ToolMessageSink.h"

#include <cstdio>
#include <string>

#include "cli/ConsoleText.h"

ToolMessageSink::ToolMessageSink()
{
    InstallMessageSink(this);
}

ToolMessageSink::~ToolMessageSink()
{
    InstallMessageSink(nullptr);
}

void ToolMessageSink::Show(std::string_view text, MessageIcon)
{
    anyShown = true;
    if (beforeShow)
        beforeShow();
    WriteText(stderr, std::string(text) + "\n");
}
