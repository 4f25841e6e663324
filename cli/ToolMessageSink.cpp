#include "cli/ToolMessageSink.h"

#include <cstdio>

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
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}
