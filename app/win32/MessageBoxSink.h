// app/win32/MessageBoxSink.h - the recorder's messages as modal message boxes.
//
// Each message is a MessageBoxW owned by the tray window, with only an OK
// button, the error or warning icon of its text, and the application title as
// its caption. Its loop dispatches the thread's messages while it waits, so
// capture notifications go on being processed under it.
#pragma once

#include <windows.h>

#include <string>

#include "platform/MessageSink.h"

class MessageBoxSink final : public MessageSink {
public:
    void Show(std::string_view text, MessageIcon icon) override;
};

// The window that owns the boxes from now on: the tray window while it exists,
// nullptr once it is gone.
void SetMessageBoxOwner(HWND owner);

// How many of these boxes are open right now (one can open under another).
// A capture sequence that shows one is waiting inside it.
[[nodiscard]] int OpenMessageBoxCount();

// The executable's file name without its extension.
[[nodiscard]] std::wstring ApplicationTitle();
