/*
 * Looks up a message's text and icon in one table, using the enumerator's value as the index, and
 * hands both to the sink. A set with one bit per table row notes what has been shown; while
 * repeats are held back, a message whose bit is set goes no further. Clearing the set lets every
 * message through again.
 */
#include "core/Messages.h"

#include <array>
#include <bitset>

#include "platform/FailureReason.h"

namespace {

struct MessageEntry {
    Message message;
    std::string_view text;
    MessageIcon icon;
};

constexpr std::array<MessageEntry, 13> MESSAGES { {
    { Message::MemoryAllocate, "ERROR : Memory Allocate.", MessageIcon::Error },
    { Message::RecProcess, "ERROR : Rec Process.", MessageIcon::Error },
    { Message::FileCreate, "ERROR : File Create.", MessageIcon::Error },
    { Message::FileWrite, "ERROR : File Write.", MessageIcon::Error },
    { Message::FileClose, "ERROR : File Close.", MessageIcon::Error },
    { Message::DeviceOpen, "ERROR : Device Open.", MessageIcon::Error },
    { Message::DeviceClose, "ERROR : Device Close.", MessageIcon::Error },
    { Message::TooLongFilePath, "WARNING : Too Long File Path.", MessageIcon::Warning },
    { Message::NoFilePath, "WARNING : No File Path.", MessageIcon::Warning },
    { Message::AlreadyRunning, "WARNING : Already Running.", MessageIcon::Warning },
    { Message::EventsLogWrite, "WARNING : Events Log Write.", MessageIcon::Warning },
    { Message::DayPageWrite, "WARNING : Day Page Write.", MessageIcon::Warning },
    { Message::OnCloseCommand, "WARNING : On Close Command.", MessageIcon::Warning },
} };

bool repeatsOnce = false;
std::bitset<MESSAGES.size()> shownMessages;

const MessageEntry& EntryOf(Message message)
{
    return MESSAGES[static_cast<std::size_t>(message)];
}

}

// Only the last row is compared: with a row left out before it, OnCloseCommand would no longer sit
// at index 12 and the build stops. The order among the earlier rows has to be kept by hand.
static_assert(MESSAGES[static_cast<std::size_t>(Message::OnCloseCommand)].message == Message::OnCloseCommand,
    "the table follows the order of Message");

std::string_view MessageText(Message message)
{
    return EntryOf(message).text;
}

MessageIcon MessageIconOf(Message message)
{
    return EntryOf(message).icon;
}

void ShowMessage(Message message)
{
    const auto index = static_cast<std::size_t>(message);
    if (repeatsOnce && shownMessages.test(index)) {
        static_cast<void>(TakeFailureReason());
        return;
    }
    // Marked before the sink is called, so the same message raised while its box is still open
    // already counts as shown.
    shownMessages.set(index);
    ShowThroughSink(MessageText(message), MessageIconOf(message));
}

void ShowRepeatsOnce(bool on)
{
    repeatsOnce = on;
    // Bits are also set while the switch is off; clearing them here keeps those earlier showings
    // from silencing a message later.
    shownMessages.reset();
}

void ForgetShownMessages()
{
    shownMessages.reset();
}
