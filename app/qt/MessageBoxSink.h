// app/qt/MessageBoxSink.h - the recorder's messages as modal message boxes.
//
// Each message is an application-modal box with only an OK button, the error
// or warning icon of its text, and the application title as its caption. Its
// nested loop keeps delivering capture notifications while it waits.
#pragma once

#include <QString>

#include "platform/MessageSink.h"

class MessageBoxSink final : public MessageSink {
public:
    void Show(std::string_view text, MessageIcon icon) override;
};

// The executable's file name without its extension.
[[nodiscard]] QString ApplicationTitle();
