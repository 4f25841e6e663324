// Messages held while a step finishes: when they show, in what order, and
// with which failure note each one, as the command-line tool prints it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FailureReason.h"
#include "platform/MessageSink.h"

namespace {

// Notes every text with the failure note it finds, as the tool's sink takes it.
class NotingSink final : public MessageSink {
public:
    NotingSink() { InstallMessageSink(this); }
    ~NotingSink() override { InstallMessageSink(nullptr); }
    void Show(std::string_view text, MessageIcon) override
    {
        shown.emplace_back(std::string(text), TakeFailureReason());
        if (whileShowing)
            std::exchange(whileShowing, nullptr)();
    }

    std::vector<std::pair<std::string, std::string>> shown;
    std::function<void()> whileShowing; // runs once, inside the next Show
};

void Fail(const std::string& text, const std::string& reason)
{
    NoteFailureReason(reason);
    ShowThroughSink(text, MessageIcon::Error);
}

TEST(MessageHoldTest, HeldMessagesShowInOrderWithTheirOwnNotesOnceTheOutermostHoldEnds)
{
    NotingSink sink;
    {
        const MessageHold step;
        Fail("ERROR : File Write.", "cannot write /rec/1.wav: No space left on device");
        {
            const MessageHold close;
            Fail("ERROR : File Close.", "cannot close /rec/1.wav: No such file or directory");
        }
        EXPECT_TRUE(sink.shown.empty()) << "shown before the step was done";
        // Under the first box, a later step holds and shows its own message.
        sink.whileShowing = [] {
            const MessageHold laterStep;
            Fail("ERROR : Rec Process.", "");
        };
    }
    using Shown = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(sink.shown,
        (Shown {
            { "ERROR : File Write.", "cannot write /rec/1.wav: No space left on device" },
            { "ERROR : Rec Process.", "" },
            { "ERROR : File Close.", "cannot close /rec/1.wav: No such file or directory" },
        }));

    Fail("ERROR : Device Open.", "cannot open Line In: busy");
    EXPECT_EQ(sink.shown.back(),
        (std::pair<std::string, std::string> { "ERROR : Device Open.", "cannot open Line In: busy" }))
        << "without a hold a message shows at once";
}

}
