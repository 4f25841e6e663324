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
    AlreadyRunning,
    EventsLogWrite,
    DayPageWrite,
    OnCloseCommand,
};

std::string_view MessageText(Message message);
// Error for the "ERROR : " texts, Warning for the "WARNING : " ones.
MessageIcon MessageIconOf(Message message);

// Shows the message through the installed sink and returns when it has been
// acknowledged, or, while a MessageHold lives, once the hold has ended.
void ShowMessage(Message message);

// While on, a message shown once is not shown again (its failure note is
// dropped with it) until ForgetShownMessages: for a recorder that comes back
// by itself and would otherwise open the same box every time it tries.
void ShowRepeatsOnce(bool on);
// What failed has come back: every message may be shown again.
void ForgetShownMessages();
