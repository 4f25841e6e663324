// core/Messages.h - every text the recorder shows its user, in one table.
#pragma once

#include <string_view>

#include "platform/MessageSink.h"

enum class Message {
    MemoryAllocate,
    RecProcess,
    FileCreate,
    FileWrite,
    FileClose,
    DeviceOpen,
    DeviceClose,
    TooLongFilePath,
    NoFilePath,
};

std::string_view MessageText(Message message);
// Error for the "ERROR : " texts, Warning for the "WARNING : " ones.
MessageIcon MessageIconOf(Message message);

// Shows the message through the installed sink and returns when it has been
// acknowledged, or, while a MessageHold lives, once the hold has ended.
void ShowMessage(Message message);
