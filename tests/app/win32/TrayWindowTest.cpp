// The tray window on its real windows under wine: its icon by state, the lamp,
// the guards of Setup, About and Exit, the menu, blocks under every nested
// loop, a lost input tried again until it answers, and every way out.
#include "app/win32/TrayWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "app/win32/MessageBoxSink.h"
#include "app/win32/RecorderApp.h"
#include "app/win32/ResourceIds.h"
#include "app/win32/SetupControls.h"
#include "capture/CaptureControl.h"
#include "core/Messages.h"
#include "files/WaveWriter.h"
#include "options/TrayOptions.h"
#include "tests/app/win32/Win32TestSupport.h"

namespace {

// The rate every finished recording here is checked against. It is half the rate of the delivered
// blocks, so a file holds half the bytes that were fed in.
constexpr std::uint32_t STANDARD_RATE_HZ = 22050;

// Stands in for the shell, which reports the mouse message in lParam and the icon's number, here
// 0, in wParam. Because the message is sent, the call returns only after the handler has, and that
// includes a menu or dialog it runs. Whatever must act inside such a window has to be set up as a
// Poller beforehand.
void Click(HWND tray, UINT mouseMessage)
{
    SendMessageW(tray, WM_TRAYNOTIFY, 0, mouseMessage);
}

// A zero high word and a zero lParam mark the command as coming from a menu. Like Click, it blocks
// for as long as the dialog it opens stays up.
void Command(HWND tray, WORD command)
{
    SendMessageW(tray, WM_COMMAND, command, 0);
}

// Records what the block step puts on the lamp.
class RecordingLamp final : public StatusTarget {
public:
    // Keeps each call, repeats included, so setting the same picture twice shows up as an extra
    // entry.
    void SetStatusBitmap(const StatusBitmap& bitmap) override { shown.push_back(bitmap.resourceId); }
    std::vector<int> shown;
};

// Opens the device and records three loud blocks.
void StartRecording(RecorderFixture& recorderFixture)
{
    // A failed ASSERT leaves this helper but not the test that called it; the test goes on with
    // its next line.
    ASSERT_TRUE(recorderFixture.OpenDevice());
    for (int block = 0; block < 3; ++block)
        ASSERT_TRUE(recorderFixture.DeliverBlock(LoudBlock()));
    ASSERT_EQ(recorder.state.recording, 1);
}

TEST(TrayWindowTest, StartsHiddenWithTheBlueIconAndNoTaskbarButton)
{
    RecorderFixture recorderFixture;
    // Kept outside the step because the handle is needed once more after the run, to ask whether
    // the icon went away with the window.
    HWND window = nullptr;
    const bool exited = recorderFixture.RunTray({ [&](TrayWindow& tray) {
        window = tray.window();
        RECT rect {};
        GetWindowRect(window, &rect);
        // Either a hidden window or one with an empty rectangle passes, as neither puts anything
        // on the screen.
        EXPECT_TRUE(!IsWindowVisible(window) || IsRectEmpty(&rect))
            << "the window shows at " << rect.left << "," << rect.top << " " << rect.right - rect.left << "x"
            << rect.bottom - rect.top;
        // WS_EX_APPWINDOW would force a taskbar button and WS_EX_TOOLWINDOW keeps one away, so the
        // first must be absent and the second present.
        const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
        EXPECT_FALSE(exStyle & WS_EX_APPWINDOW) << "the window would get a taskbar button";
        EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW) << "the window would get a taskbar button";
        EXPECT_TRUE(TrayIconRegistered(window));
        EXPECT_EQ(tray.lastTrayIconNumber(), 147);
        // Adding the icon at the start does not count as a change; the counter moves from the
        // first state change on.
        EXPECT_EQ(tray.trayIconChanges(), 0);
        EXPECT_NE(recorder.state.trayWindow, nullptr);
        EXPECT_EQ(recorder.settings.limit, 50) << "LoadDefaults did not run";
        wchar_t caption[32] = {};
        GetWindowTextW(window, caption, ARRAYSIZE(caption));
        EXPECT_STREQ(caption, L"Vosgrave");
    } });
    EXPECT_TRUE(exited);
    EXPECT_FALSE(TrayIconRegistered(window)) << "Exit left the icon behind";
    EXPECT_EQ(recorder.state.trayWindow, nullptr);
}

TEST(TrayWindowTest, IconChangesOncePerStateChange)
{
    RecorderFixture recorderFixture;
    // An ASSERT inside the lambda returns from the lambda alone, so a refused block ends that
    // step's feeding while the loop over the steps continues.
    const auto blocks = [&recorderFixture](int count, const std::vector<std::uint8_t>& block) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(recorderFixture.DeliverBlock(block));
    };
    // One action and the icon expected after it. Whether the change counter may move is not
    // stored: it follows from comparing the icon with that of the row before.
    struct Step {
        const char* name;
        std::function<void()> act;
        int icon;
    };
    // The rows build on one another in a single run, so their order matters. After the last loud
    // block four quiet ones still belong to the recording and the fifth ends it. Close alone
    // leaves 148 in place; 147 comes only when the messages of the returned buffers have been
    // handled.
    const Step steps[] = {
        { "Open, before any block", [&] { ASSERT_TRUE(recorderFixture.OpenDevice()); }, 147 },
        { "the first block after Open", [&] { blocks(1, QuietBlock()); }, 148 },
        { "more quiet blocks", [&] { blocks(3, QuietBlock()); }, 148 },
        { "the first active block", [&] { blocks(1, LoudBlock()); }, 149 },
        { "more active blocks", [&] { blocks(3, LoudBlock()); }, 149 },
        { "inside the post-record time", [&] { blocks(4, QuietBlock()); }, 149 },
        { "the block that ends the recording", [&] { blocks(1, QuietBlock()); }, 148 },
        { "Close, before the returned buffers", [] { CloseCapture(); }, 148 },
        { "the returned buffers", [] { DispatchPendingMessages(); }, 147 },
    };
    recorderFixture.RunTray({ [&](TrayWindow& tray) {
        // The starting values are read after the window is up, so the first row is measured
        // against the startup icon. Open keeps 147 and must add 0 changes, then the first block
        // moves to 148 and must add 1.
        int previousIcon = tray.lastTrayIconNumber();
        int previousChanges = tray.trayIconChanges();
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.act();
            EXPECT_EQ(tray.lastTrayIconNumber(), step.icon);
            // The icon number alone would not reveal a needless update, since setting 149 over 149
            // looks the same. The counter's difference does: three more loud blocks must add 0.
            EXPECT_EQ(tray.trayIconChanges() - previousChanges, step.icon != previousIcon ? 1 : 0)
                << "the icon was set again without a change";
            EXPECT_TRUE(TrayIconRegistered(tray.window()));
            previousIcon = step.icon;
            previousChanges = tray.trayIconChanges();
        }
    } });
    // Checked after the run, when the file has been closed by the recording's end.
    EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
    EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> {});
}

TEST(TrayWindowTest, LampIsTouchedOnlyWhileItExistsAndOnlyOnChange)
{
    RecorderFixture recorderFixture;
    RecordingLamp lamp;
    recorderFixture.RunTray({ [&](TrayWindow&) {
        ASSERT_TRUE(recorderFixture.OpenDevice());
        // This block arrives with no lamp present, so the recorder is already past its first block
        // when the lamp appears. The lamp must still get its first picture from the next block,
        // although the state has not changed.
        recorderFixture.DeliverBlock(QuietBlock());
        recorder.state.statusTarget = &lamp;
        recorderFixture.DeliverBlock(QuietBlock());
        // A second quiet block with the same state must add nothing to the list. The same goes for
        // the second loud block below, so four blocks and a Close leave three entries.
        recorderFixture.DeliverBlock(QuietBlock());
        recorderFixture.DeliverBlock(LoudBlock());
        recorderFixture.DeliverBlock(LoudBlock());
        CloseCapture();
        DispatchPendingMessages();
        // The recorder state is global and would otherwise keep the address of a lamp that ends
        // with this test.
        recorder.state.statusTarget = nullptr;
    } });
    // Green once the lamp exists, red for the recording, blue after Close.
    EXPECT_EQ(lamp.shown, (std::vector<int> { 135, 136, 137 }));
}

// The colour in the middle of the Setup dialog's lamp picture.
COLORREF LampColour(HWND setup)
{
    // The control keeps ownership of the bitmap it returns here, so the handle is read but not
    // deleted.
    const auto bitmap = reinterpret_cast<HBITMAP>(
        SendDlgItemMessageW(setup, IDC_SETUP_LAMP, STM_GETIMAGE, IMAGE_BITMAP, 0));
    BITMAP size {};
    GetObjectW(bitmap, sizeof(size), &size);
    const HDC context = CreateCompatibleDC(nullptr);
    // A bitmap can be selected into one device context at a time. Putting the previous object back
    // before the context is deleted frees the dialog's picture for drawing again.
    const HGDIOBJ previous = SelectObject(context, bitmap);
    // If the pixel cannot be read, GetPixel returns CLR_INVALID, which equals none of the expected
    // colours, so the comparison fails instead of passing by chance.
    const COLORREF colour = GetPixel(context, size.bmWidth / 2, size.bmHeight / 2);
    SelectObject(context, previous);
    DeleteDC(context);
    return colour;
}

TEST(TrayWindowTest, LampFollowsTheStateWhileSetupIsOpen)
{
    RecorderFixture recorderFixture;
    // The colours are gathered with their moments and compared after the run, so a failure prints
    // the whole sequence and not just the first wrong step.
    std::vector<std::pair<std::string, COLORREF>> seen;
    recorderFixture.RunTray({ [&](TrayWindow& tray) {
        // Must exist before the command below, which does not return until Setup is closed. The
        // callback is tried repeatedly: false means the dialog is not there yet, true means the
        // work is done.
        Poller inSetup([&] {
            const HWND setup = FindThreadWindow(L"Setup");
            if (!setup)
                return false;
            const auto look = [&](const char* moment) { seen.emplace_back(moment, LampColour(setup)); };
            // One button both opens and closes the device, depending on the state. BM_CLICK is
            // sent, so the click has been handled by the time the lamp is looked at.
            const auto clickDevice
                = [setup] { SendDlgItemMessageW(setup, IDC_SETUP_DEVICE_BUTTON, BM_CLICK, 0, 0); };
            look("opened");
            clickDevice();
            look("after Open");
            recorderFixture.DeliverBlock(LoudBlock());
            look("recording");
            clickDevice();
            look("after Close");
            // The lamp was read before this line, so it must turn blue at Close itself, without
            // waiting for the returned buffers as the tray icon does. Their messages are then
            // handled before the device is opened again.
            DispatchPendingMessages();
            clickDevice();
            look("after a second Open");
            recorderFixture.DeliverBlock(LoudBlock());
            look("recording again");
            // Five quiet blocks end a recording, as the icon test shows, so six leave one to
            // spare.
            for (int block = 0; block < 6; ++block)
                recorderFixture.DeliverBlock(QuietBlock());
            look("recording ended");
            // Posted, not sent, so this callback can finish before the dialog it works on is taken
            // down.
            PostMessageW(setup, WM_CLOSE, 0, 0);
            return true;
        });
        Command(tray.window(), IDM_SETUP);
        EXPECT_TRUE(inSetup.finished());
    } });
    const std::vector<std::pair<std::string, COLORREF>> expected = {
        { "opened", RGB(0, 0, 255) },
        { "after Open", RGB(0, 255, 0) },
        { "recording", RGB(255, 0, 0) },
        { "after Close", RGB(0, 0, 255) },
        { "after a second Open", RGB(0, 255, 0) },
        { "recording again", RGB(255, 0, 0) },
        { "recording ended", RGB(0, 255, 0) },
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> {});
}

TEST(TrayWindowTest, LampIsRightWhenSetupReopensJustBeforeARecording)
{
    RecorderFixture recorderFixture;
    // Zero is black, which matches neither expected colour, so a dialog that was never reached
    // fails the checks at the end.
    COLORREF lampOnOpen = 0;
    COLORREF lampRecording = 0;
    // Runs inside in the next Setup dialog, then closes it.
    const auto inNextSetup = [](std::function<void(HWND)> inside) {
        // The action is copied into the poller, which outlives this lambda. Anything the action
        // holds by reference must last until the dialog has closed.
        return std::make_unique<Poller>([inside] {
            const HWND setup = FindThreadWindow(L"Setup");
            if (!setup)
                return false;
            inside(setup);
            PostMessageW(setup, WM_CLOSE, 0, 0);
            return true;
        });
    };
    recorderFixture.RunTray({ [&](TrayWindow& tray) {
        ASSERT_TRUE(recorderFixture.OpenDevice());
        // Setup closes while a recording runs, the recording ends behind it.
        auto first = inNextSetup([&](HWND) { recorderFixture.DeliverBlock(LoudBlock()); });
        // Returns once the first dialog has closed, which is while the recording is still running.
        Command(tray.window(), IDM_SETUP);
        ASSERT_TRUE(first->finished());
        // These blocks find no dialog open, so the recording ends with no lamp to tell. A
        // remembered lamp state would go stale here.
        for (int block = 0; block < 6; ++block)
            recorderFixture.DeliverBlock(QuietBlock());
        // Without this the second dialog could open during the old recording, and the case of a
        // fresh start would not be tested at all.
        ASSERT_EQ(CurrentDeviceState(), DeviceState::Armed);

        // Setup opens again, and the very next block starts a new recording.
        auto second = inNextSetup([&](HWND setup) {
            // Read before the block, to separate what the dialog shows on opening from what the
            // recording changes.
            lampOnOpen = LampColour(setup);
            recorderFixture.clock.time.second = 10;
            recorderFixture.DeliverBlock(LoudBlock());
            // Read after a single loud block, so no later block can have corrected a stale lamp.
            lampRecording = LampColour(setup);
        });
        Command(tray.window(), IDM_SETUP);
        ASSERT_TRUE(second->finished());
    } });
    EXPECT_EQ(lampOnOpen, RGB(0, 255, 0));
    EXPECT_EQ(lampRecording, RGB(255, 0, 0));
}

TEST(TrayWindowTest, SetupAboutAndExitKeepTheirGuards)
{
    // The two flags describe the state before the entry and are set directly, with no real dialog
    // behind them. A window found during the row was therefore opened by the entry itself.
    struct Row {
        const char* name;
        bool setupOpen;
        bool aboutOpen;
        std::function<void(HWND)> entry;
        std::string opens; // "Setup", "About", "menu", "exit" or "nothing"
    };
    const auto leftClick = [](HWND tray) { Click(tray, WM_LBUTTONUP); };
    const auto rightClick = [](HWND tray) { Click(tray, WM_RBUTTONUP); };
    const auto setupCommand = [](HWND tray) { Command(tray, IDM_SETUP); };
    const auto aboutCommand = [](HWND tray) { Command(tray, IDM_ABOUT); };
    const auto exitCommand = [](HWND tray) { Command(tray, IDM_EXIT); };
    // Read together, the rows say that Setup is held back only by Setup, About only by About, and
    // Exit by either. The menu opens regardless, and double clicks and mouse moves do nothing.
    const Row rows[] = {
        { "left click", false, false, leftClick, "Setup" },
        { "left click while Setup is open", true, false, leftClick, "nothing" },
        { "left click while About is open", false, true, leftClick, "Setup" },
        { "double click", false, false, [](HWND tray) { Click(tray, WM_LBUTTONDBLCLK); }, "nothing" },
        { "mouse move", false, false, [](HWND tray) { Click(tray, WM_MOUSEMOVE); }, "nothing" },
        { "right click", false, false, rightClick, "menu" },
        { "right click while both are open", true, true, rightClick, "menu" },
        { "Setup", false, false, setupCommand, "Setup" },
        { "Setup while Setup is open", true, false, setupCommand, "nothing" },
        { "Setup while About is open", false, true, setupCommand, "Setup" },
        { "About", false, false, aboutCommand, "About" },
        { "About while Setup is open", true, false, aboutCommand, "About" },
        { "About while About is open", false, true, aboutCommand, "nothing" },
        { "Exit", false, false, exitCommand, "exit" },
        { "Exit while Setup is open", true, false, exitCommand, "nothing" },
        { "Exit while About is open", false, true, exitCommand, "nothing" },
    };
    // Each row gets its own fixture and run, because an exit row ends the run it is in.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecorderFixture recorderFixture;
        std::string opened = "nothing";
        bool exitedInside = false;
        recorderFixture.RunTray({ [&](TrayWindow& tray) {
            recorder.state.setupOpen = row.setupOpen;
            recorder.state.aboutOpen = row.aboutOpen;
            // In the rows that expect nothing, the entry returns at once and this poller is
            // dropped unfinished. That is a valid result, so whether it finished is not checked
            // and the name stays "nothing".
            Poller closer([&] {
                const OpenWindow open = TopOpenWindow();
                if (open == OpenWindow::None)
                    return false;
                opened = OpenWindowName(open);
                CloseThreadWindows();
                return true;
            });
            // When a window opens, this call blocks until the poller above has noted its name and
            // closed it.
            row.entry(tray.window());
            exitedInside = tray.exitStepsDone();
            // A flag left set would hold Exit back, as the last two rows show, and the run still
            // has to end. After an exit there is nothing left to release.
            if (!exitedInside) {
                recorder.state.setupOpen = false;
                recorder.state.aboutOpen = false;
            }
        } });
        // Exit opens no window for the poller to name, so its result is filled in from the exit
        // steps.
        if (exitedInside)
            opened = "exit";
        EXPECT_EQ(opened, row.opens);
    }
}

// One of the two dialogs as the user opens it from the tray.
struct TrayDialog {
    const char* name;
    const wchar_t* caption;
    std::function<void(HWND)> open;
    std::function<void(HWND)> pressOk;
};

const TrayDialog SETUP_FROM_THE_ICON { "Setup", L"Setup", [](HWND tray) { Click(tray, WM_LBUTTONUP); },
    [](HWND setup) { SendMessageW(setup, WM_COMMAND, MAKEWPARAM(IDC_SETUP_OK, BN_CLICKED), 0); } };
const TrayDialog ABOUT_FROM_THE_MENU { "About", L"About Vosgrave",
    [](HWND tray) { Command(tray, IDM_ABOUT); },
    [](HWND about) { SendMessageW(about, WM_COMMAND, IDOK, 0); } };

// A dialog ended while the other one, opened over it, still runs keeps its
// window until the other's loop returns; the tray must answer for it at once.
TEST(TrayWindowTest, ADialogEndedUnderTheOtherOpensAgainAtOnce)
{
    const struct {
        const TrayDialog& under;
        const TrayDialog& over;
    } rows[] = {
        { SETUP_FROM_THE_ICON, ABOUT_FROM_THE_MENU },
        { ABOUT_FROM_THE_MENU, SETUP_FROM_THE_ICON },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.under.name) + " ended under " + row.over.name);
        RecorderFixture recorderFixture;
        bool bothOpened = false;
        bool openedAgain = false;
        recorderFixture.RunTray({ [&](TrayWindow& tray) {
            const HWND window = tray.window();
            Poller overTheFirst([&] {
                const HWND under = FindThreadWindow(row.under.caption);
                if (!under || !FindThreadWindow(row.over.caption))
                    return false;
                bothOpened = true;
                row.under.pressOk(under);
                Poller reopened([&] {
                    if (!FindThreadWindow(row.under.caption))
                        return false;
                    openedAgain = true;
                    CloseThreadWindows();
                    return true;
                });
                row.under.open(window);
                CloseThreadWindows();
                return true;
            });
            Poller underTheSecond([&] {
                if (!FindThreadWindow(row.under.caption))
                    return false;
                row.over.open(window);
                return true;
            });
            row.under.open(window);
            EXPECT_TRUE(overTheFirst.finished());
        } });
        EXPECT_TRUE(bothOpened);
        EXPECT_TRUE(openedAgain);
        EXPECT_FALSE(recorder.state.setupOpen);
        EXPECT_FALSE(recorder.state.aboutOpen);
        EXPECT_EQ(recorder.state.statusTarget, nullptr);
        EXPECT_EQ(recorder.state.meterTarget, nullptr);
    }
}

// Where each dialog appears on the screen, alone and over the other one.
TEST(TrayWindowTest, DialogsOpenCentredAndCascadeOverEachOther)
{
    const struct {
        const TrayDialog& first;
        const TrayDialog& second;
    } rows[] = {
        { SETUP_FROM_THE_ICON, ABOUT_FROM_THE_MENU },
        { ABOUT_FROM_THE_MENU, SETUP_FROM_THE_ICON },
    };
    RECT workArea {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0));
    const LONG cascadeStep = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYSIZEFRAME);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.second.name) + " over " + row.first.name);
        RecorderFixture recorderFixture;
        RECT first {};
        RECT second {};
        recorderFixture.RunTray({ [&](TrayWindow& tray) {
            const HWND window = tray.window();
            Poller overTheFirst([&] {
                const HWND secondDialog = FindThreadWindow(row.second.caption);
                if (!secondDialog)
                    return false;
                GetWindowRect(secondDialog, &second);
                CloseThreadWindows();
                return true;
            });
            Poller inTheFirst([&] {
                const HWND firstDialog = FindThreadWindow(row.first.caption);
                if (!firstDialog)
                    return false;
                GetWindowRect(firstDialog, &first);
                row.second.open(window);
                return true;
            });
            row.first.open(window);
            EXPECT_TRUE(overTheFirst.finished());
        } });
        // Centred to the pixel, but for an odd remainder.
        EXPECT_LE(std::abs((first.left + first.right) - (workArea.left + workArea.right)), 1)
            << "first at x " << first.left;
        EXPECT_LE(std::abs((first.top + first.bottom) - (workArea.top + workArea.bottom)), 1)
            << "first at y " << first.top;
        EXPECT_EQ(second.left, first.left + cascadeStep);
        EXPECT_EQ(second.top, first.top + cascadeStep);
    }
}

TEST(TrayWindowTest, MenuHoldsSetupAboutAndExitAndRunsThem)
{
    const struct {
        // The position in the menu, with the separator counted: Setup 0, About 1, the separator 2
        // and Exit 3.
        int item;
        std::string opens;
    } rows[] = { { 0, "Setup" }, { 1, "About" }, { 3, "exit" } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opens);
        RecorderFixture recorderFixture;
        std::vector<std::string> items;
        std::string opened = "nothing";
        bool exitedInside = false;
        recorderFixture.RunTray({ [&](TrayWindow& tray) {
            // Works inside the menu's own loop, so the items are read while the menu is on screen
            // and before the choice closes it.
            Poller chooser([&] {
                if (!FindMenuWindow())
                    return false;
                items = OpenMenuItems();
                ChooseMenuItem(row.item);
                return true;
            });
            // Passes over the menu, or it might close it before the other poller has chosen an
            // item. It waits for the dialog that the choice leads to.
            Poller closer([&] {
                const OpenWindow open = TopOpenWindow();
                if (open == OpenWindow::None || open == OpenWindow::Menu)
                    return false;
                opened = OpenWindowName(open);
                CloseThreadWindows();
                return true;
            });
            Click(tray.window(), WM_RBUTTONUP);
            EXPECT_TRUE(chooser.finished());
            // The chosen command arrives as a posted message.
            DispatchPendingMessages();
            // For Setup and About the dispatch above blocks until the dialog is closed; for Exit
            // it runs the exit steps, which are then seen here.
            exitedInside = tray.exitStepsDone();
        } });
        EXPECT_EQ(items, (std::vector<std::string> { "Setup", "About", "-", "Exit" }));
        if (exitedInside)
            opened = "exit";
        EXPECT_EQ(opened, row.opens);
    }
}

TEST(TrayWindowTest, ExitWhileRecordingLeavesACompleteFile)
{
    RecorderFixture recorderFixture;
    HWND window = nullptr;
    const bool exited = recorderFixture.RunTray({ [&](TrayWindow& tray) {
        window = tray.window();
        StartRecording(recorderFixture);
        Command(window, IDM_EXIT);
        // The command was sent, so the exit steps and the removal of the icon must be complete
        // when it returns, not at some later turn of the loop.
        EXPECT_TRUE(tray.exitStepsDone());
        EXPECT_FALSE(TrayIconRegistered(window));
    } });
    EXPECT_TRUE(exited);
    EXPECT_FALSE(recorderFixture.input.IsOpen());
    EXPECT_EQ(recorder.state.armed, 0);
    EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
    EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> {});
}

TEST(TrayWindowTest, LostDeviceEndsTheRecordingAndTurnsTheIconBlue)
{
    RecorderFixture recorderFixture;
    recorderFixture.RunTray({ [&](TrayWindow& tray) {
        StartRecording(recorderFixture);
        // Makes sure the icon shows a recording first, so the 147 below is a real change and not
        // the startup icon.
        ASSERT_EQ(tray.lastTrayIconNumber(), 149);
        ASSERT_TRUE(recorderFixture.input.LoseDevice());
        // Lets the messages caused by the loss be handled before the state is looked at.
        DispatchPendingMessages();
        EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> { "ERROR : Rec Process." });
        EXPECT_EQ(CurrentDeviceState(), DeviceState::Closed);
        EXPECT_EQ(tray.lastTrayIconNumber(), 147);
        EXPECT_FALSE(recorderFixture.input.IsOpen());
    } });
    // Losing the device must still leave a readable file with the blocks recorded up to then.
    EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
}

// Shows each message in the program's own box and keeps its text.
class RecordedMessageBoxes final : public MessageSink {
public:
    void Show(std::string_view text, MessageIcon icon) override
    {
        texts.emplace_back(text);
        boxes.Show(text, icon);
    }
    std::vector<std::string> texts;

private:
    MessageBoxSink boxes;
};

// The tray icon when the thread's first dialog window is made, before its
// loop can dispatch anything: what a message box opens under.
std::optional<int> iconAtFirstDialog;
const TrayWindow* watchedTray = nullptr;

LRESULT CALLBACK WatchFirstDialog(int code, WPARAM wParam, LPARAM lParam)
{
    wchar_t className[16] = {};
    if (code == HCBT_CREATEWND && watchedTray && !iconAtFirstDialog
        && GetClassNameW(reinterpret_cast<HWND>(wParam), className, ARRAYSIZE(className))
        && lstrcmpW(className, L"#32770") == 0)
        iconAtFirstDialog = watchedTray->lastTrayIconNumber();
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(TrayWindowTest, ReconnectingTriesTheLostInputUnderItsBoxUntilItAnswers)
{
    constexpr int BURST_BLOCKS = 5;
    const ReconnectingRecorder reconnecting;
    RecorderFixture recorderFixture;
    RecordedMessageBoxes boxes;
    std::string firstRecordingUnderTheBox = "not looked at";
    bool awaitedUnderTheBox = false;
    int iconWhenBack = 0;
    const std::filesystem::path secondRecording = recorderFixture.folder.path() / "20260105" / "093010.wav";
    iconAtFirstDialog.reset();
    const HHOOK hook = SetWindowsHookExW(WH_CBT, WatchFirstDialog, nullptr, GetCurrentThreadId());
    recorderFixture.RunTray({ [&](TrayWindow& tray) {
        StartRecording(recorderFixture);
        InstallMessageSink(&boxes);
        // The input is still away at the first try.
        recorderFixture.input.FailCall(ScriptedOperation::Open, 1, WAVE_BAD_DEVICE);
        std::unique_ptr<BlockFeeder> burst;
        Poller underTheBox(
            [&] {
                const HWND box = FindThreadWindow(L"TrayWindowTest");
                if (!box)
                    return false;
                if (!recorderFixture.input.IsOpen()) {
                    if (!awaitedUnderTheBox)
                        firstRecordingUnderTheBox
                            = CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ);
                    awaitedUnderTheBox = AwaitingInput();
                    return false;
                }
                if (!burst) {
                    iconWhenBack = tray.lastTrayIconNumber();
                    recorderFixture.clock.time.second = 10;
                    burst = std::make_unique<BlockFeeder>(recorderFixture.input, BURST_BLOCKS);
                }
                if (burst->delivered.load() < BURST_BLOCKS)
                    return false;
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return true;
            },
            20000);
        watchedTray = &tray;
        ASSERT_TRUE(recorderFixture.input.LoseDevice());
        DispatchPendingMessages();
        watchedTray = nullptr;
        EXPECT_TRUE(underTheBox.finished()) << "the input was not opened again under the box";
        burst.reset();
        DispatchPendingMessages();
        EXPECT_EQ(recorder.state.recording, 1);
        InstallMessageSink(&recorderFixture.messages);
        CloseCapture();
        DispatchPendingMessages();
    } });
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(boxes.texts, std::vector<std::string> { "ERROR : Rec Process." });
    EXPECT_EQ(iconAtFirstDialog, std::optional<int>(147))
        << "the box opened under the icon of the lost device";
    EXPECT_TRUE(awaitedUnderTheBox);
    EXPECT_EQ(iconWhenBack, 148);
    // The loss ended the first recording, complete, before its box opened.
    EXPECT_EQ(firstRecordingUnderTheBox, "");
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(recorderFixture.RecordingPath(), error),
        WAVE_HEADER_BYTES + (BYTES_PER_SECOND + 3 * BLOCK_BYTES) / 2);
    EXPECT_EQ(CompleteWaveFileProblem(secondRecording, STANDARD_RATE_HZ), "");
    EXPECT_GE(std::filesystem::file_size(secondRecording, error),
        WAVE_HEADER_BYTES + BURST_BLOCKS * BLOCK_BYTES / 2)
        << "the burst after the input came back is not all in the second recording";
    EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> {});
}

TEST(TrayWindowTest, AnOpenAtStartThatFailsIsTriedAgainUnderItsBox)
{
    RecorderFixture recorderFixture;
    RecordedMessageBoxes boxes;
    TrayOptions options
        = ParseTrayOptions({ "--open", "--reconnect", "--out", Utf8Path(recorderFixture.folder.path()) });
    SettleTrayOptions(options, [&recorderFixture] { return ListedDevices(recorderFixture.input); });
    // The input is not there yet when the program starts.
    recorderFixture.input.FailCall(ScriptedOperation::Open, 1, WAVE_BAD_DEVICE);
    RecorderApp app(boxes, WaveBackend::Installed, options);
    int iconWhenOpened = 0;
    Poller underTheBox(
        [&] {
            TrayWindow* tray = RunningTrayWindow();
            const HWND box = FindThreadWindow(L"TrayWindowTest");
            if (!tray || !box || recorder.state.armed != 1)
                return false;
            iconWhenOpened = tray->lastTrayIconNumber();
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            tray->RequestExitFromOutside();
            return true;
        },
        20000);
    EXPECT_EQ(app.Run(), 0);
    SetReconnecting(false);
    InstallMessageSink(&recorderFixture.messages);
    EXPECT_TRUE(underTheBox.finished()) << "the input was not tried again while the box was open";
    EXPECT_EQ(iconWhenOpened, 148);
    EXPECT_EQ(boxes.texts, std::vector<std::string> { "ERROR : Device Open." });
    EXPECT_FALSE(recorderFixture.input.IsOpen());
}

std::wstring SelectedEntryText(HWND list)
{
    const LRESULT entry = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (entry == CB_ERR)
        return L"(none)";
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, CB_GETLBTEXTLEN, entry, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(list, CB_GETLBTEXT, entry, reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

TEST(TrayWindowTest, SetupFollowsALostInputAwayAndBack)
{
    const struct {
        const char* name;
        bool numberMoves;
        std::int32_t deviceIdWhenBack;
    } rows[] = {
        { "back under its own number", false, 1 },
        { "back under a new number", true, 2 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ReconnectingRecorder reconnecting;
        RecorderFixture recorderFixture;
        struct Shown {
            std::wstring deviceButton;
            COLORREF lamp = 0;
            bool listEnabled = false;
            std::wstring device;
        };
        Shown whileAwaited;
        Shown whenBack;
        recorderFixture.RunTray({ [&](TrayWindow& tray) {
            recorder.settings.deviceId = 1;
            bool lost = false;
            Poller inSetup(
                [&] {
                    const HWND setup = FindThreadWindow(L"Setup");
                    if (!setup)
                        return false;
                    const auto look = [setup] {
                        wchar_t caption[16] = {};
                        GetDlgItemTextW(setup, IDC_SETUP_DEVICE_BUTTON, caption, ARRAYSIZE(caption));
                        const HWND list = GetDlgItem(setup, IDC_SETUP_DEVICE_LIST);
                        return Shown { caption, LampColour(setup), IsWindowEnabled(list) != FALSE,
                            SelectedEntryText(list) };
                    };
                    if (!lost) {
                        SendDlgItemMessageW(setup, IDC_SETUP_DEVICE_BUTTON, BM_CLICK, 0, 0);
                        recorderFixture.DeliverBlock(LoudBlock());
                        recorderFixture.input.LoseDevice();
                        DispatchPendingMessages();
                        whileAwaited = look();
                        // Another input arrives while this one is away, ahead of it.
                        if (row.numberMoves)
                            recorderFixture.input.SetDevices(
                                { { "Headset", true }, { "Line In", true }, { "USB Microphone", true } });
                        lost = true;
                        return false;
                    }
                    if (recorder.state.armed != 1)
                        return false;
                    DispatchPendingMessages();
                    whenBack = look();
                    PostMessageW(setup, WM_CLOSE, 0, 0);
                    return true;
                },
                20000);
            Command(tray.window(), IDM_SETUP);
            EXPECT_TRUE(inSetup.finished());
        } });
        EXPECT_EQ(whileAwaited.deviceButton, L"Open");
        EXPECT_EQ(whileAwaited.lamp, RGB(0, 0, 255));
        EXPECT_TRUE(whileAwaited.listEnabled);
        EXPECT_EQ(whenBack.deviceButton, L"Close");
        EXPECT_EQ(whenBack.lamp, RGB(0, 255, 0));
        EXPECT_FALSE(whenBack.listEnabled);
        EXPECT_EQ(whenBack.device, L"USB Microphone");
        EXPECT_EQ(recorder.settings.deviceId, row.deviceIdWhenBack);
        EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> { "ERROR : Rec Process." });
    }
}

TEST(TrayWindowTest, HiddenWindowIgnoresEnterEscapeCloseAndF1)
{
    RecorderFixture recorderFixture;
    // Two steps are needed: the first posts the messages, and they are handled only after it has
    // returned to the window's loop. The second then looks at what they did.
    recorderFixture.RunTray({
        [&](TrayWindow& tray) {
            StartRecording(recorderFixture);
            // Posted, so that the window's own dialog loop sees the keys.
            const HWND window = tray.window();
            // A dialog loop turns Enter into IDOK and Escape into IDCANCEL, so both reach the
            // window as commands that it has to ignore.
            for (const WPARAM key : { VK_RETURN, VK_ESCAPE, VK_F1 })
                PostMessageW(window, WM_KEYDOWN, key, 0);
            PostMessageW(window, WM_CLOSE, 0, 0);
            PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        },
        [&](TrayWindow& tray) {
            EXPECT_FALSE(tray.exitStepsDone());
            EXPECT_TRUE(IsWindow(tray.window())) << "the run ended";
            EXPECT_EQ(TopOpenWindow(), OpenWindow::None);
            // An existing window is not enough; one more accepted block shows that the recorder
            // behind it still works.
            EXPECT_TRUE(recorderFixture.DeliverBlock(LoudBlock())) << "the recorder stopped";
            EXPECT_EQ(recorder.state.recording, 1);
        },
    });
    EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> {});
    EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
}

TEST(TrayWindowTest, TaskbarRestartAddsTheIconAgain)
{
    RecorderFixture recorderFixture;
    recorderFixture.RunTray({ [&](TrayWindow& tray) {
        const HWND window = tray.window();
        // A restarted taskbar has lost every icon.
        NOTIFYICONDATAW icon {};
        icon.cbSize = sizeof(icon);
        icon.hWnd = window;
        // The icon is named by its window and its number, which stays 0. The ASSERT also proves
        // that there was an icon to remove.
        ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &icon));
        ASSERT_FALSE(TrayIconRegistered(window));
        // Registering the same text gives the same message number throughout the session, so this
        // is the message the shell sends when its taskbar is created.
        SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        EXPECT_TRUE(TrayIconRegistered(window));
    } });
}

// Whether the tray window still had its icon when it was destroyed.
std::optional<bool> iconAtDestroy;

// This kind of hook runs before the window procedure gets the message, so an icon removed only in
// the WM_DESTROY handler would still be seen here. The test for user data leaves out windows that
// have none. The result goes to a global because a hook procedure has no argument for the test's
// own data.
LRESULT CALLBACK WatchDestroy(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_DESTROY && GetWindowLongPtrW(call->hwnd, GWLP_USERDATA) != 0)
        iconAtDestroy = TrayIconRegistered(call->hwnd);
    // Passes the call on so that other hooks in the chain keep working; the first argument is
    // ignored by the system.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(TrayWindowTest, FailedStartShowsTheMessageAndRemovesTheIcon)
{
    RecorderFixture recorderFixture;
    bool stepRan = false;
    // A value left by an earlier run in the same process would otherwise count as this one's
    // result.
    iconAtDestroy.reset();
    // No module handle is needed because the hook covers only this thread and its procedure lies
    // in this program.
    const HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchDestroy, nullptr, GetCurrentThreadId());
    const bool exited
        = recorderFixture.RunTray({ [&](TrayWindow&) { stepRan = true; } }, [] { return false; });
    UnhookWindowsHookEx(hook);
    EXPECT_FALSE(exited);
    // The optional tells three cases apart: empty if no destruction was seen, true if the icon was
    // still there, false if it had gone in time. Only the last one passes.
    EXPECT_EQ(iconAtDestroy, std::optional<bool>(false)) << "the icon stayed behind";
    EXPECT_FALSE(stepRan) << "the window's loop ran after the failure";
    EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> { "ERROR : Memory Allocate." });
    EXPECT_EQ(recorder.state.trayWindow, nullptr);
}

TEST(TrayWindowTest, MessageBoxIsModalWithOnlyOkItsIconAndTheTitle)
{
    const struct {
        Message message;
        LPCSTR icon;
    } rows[] = {
        { Message::DeviceOpen, IDI_HAND },
        { Message::NoFilePath, IDI_EXCLAMATION },
    };
    RecorderFixture recorderFixture;
    MessageBoxSink boxes;
    recorderFixture.RunTray({ [&](TrayWindow& tray) {
        InstallMessageSink(&boxes);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(MessageText(row.message)));
            int boxesSeen = 0;
            Poller reader([&] {
                const HWND box = FindThreadWindow(L"TrayWindowTest");
                if (!box)
                    return false;
                ++boxesSeen;
                EXPECT_FALSE(IsWindowEnabled(tray.window())) << "the box is not modal";
                EXPECT_EQ(GetWindow(box, GW_OWNER), tray.window()) << "the box may open behind other windows";
                std::vector<std::wstring> buttons;
                std::vector<std::wstring> texts;
                HICON icon = nullptr;
                for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                    if (!IsWindowVisible(child))
                        continue;
                    wchar_t className[32] = {};
                    wchar_t text[128] = {};
                    GetClassNameW(child, className, ARRAYSIZE(className));
                    GetWindowTextW(child, text, ARRAYSIZE(text));
                    if (lstrcmpiW(className, L"Button") == 0)
                        buttons.emplace_back(text);
                    else if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
                        icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
                    else if (text[0])
                        texts.emplace_back(text);
                }
                EXPECT_EQ(buttons, std::vector<std::wstring> { L"OK" });
                const std::string expected(MessageText(row.message));
                EXPECT_EQ(
                    texts, std::vector<std::wstring> { std::wstring(expected.begin(), expected.end()) });
                EXPECT_EQ(icon, LoadIconA(nullptr, row.icon));
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return true;
            });
            ShowMessage(row.message);
            EXPECT_TRUE(reader.finished());
            EXPECT_EQ(boxesSeen, 1);
        }
        InstallMessageSink(&recorderFixture.messages);
    } });
}

TEST(TrayWindowTest, AboutEndsByEscapeAndIgnoresF1)
{
    RecorderFixture recorderFixture;
    recorderFixture.RunTray({ [&](TrayWindow& tray) {
        bool openWhileShown = false;
        // Starts on the failing value, so the check below cannot pass if the poller never ran.
        bool helpOpenedSomething = true;
        Poller inAbout([&] {
            const HWND about = FindThreadWindow(L"About Vosgrave");
            if (!about)
                return false;
            openWhileShown = recorder.state.aboutOpen;
            HELPINFO help {};
            help.cbSize = sizeof(help);
            // WM_HELP is what Windows makes of F1. It is sent, so any window it opened would be on
            // top in the next line.
            SendMessageW(about, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
            helpOpenedSomething = TopOpenWindow() != OpenWindow::About;
            // Posted so that it passes through the dialog's own loop, which turns the key into a
            // cancel.
            PostMessageW(about, WM_KEYDOWN, VK_ESCAPE, 0);
            return true;
        });
        Command(tray.window(), IDM_ABOUT);
        EXPECT_TRUE(inAbout.finished());
        EXPECT_TRUE(openWhileShown);
        EXPECT_FALSE(helpOpenedSomething);
        // If the flag stayed set, the guard would ignore every later About command, and Exit as
        // well.
        EXPECT_FALSE(recorder.state.aboutOpen);
    } });
}

TEST(TrayWindowTest, BlocksKeepBeingProcessedUnderEveryNestedLoop)
{
    struct Row {
        const char* name;
        OpenWindow window;
        std::function<void(HWND)> open;
    };
    const Row rows[] = {
        { "Setup dialog", OpenWindow::Setup, [](HWND tray) { Command(tray, IDM_SETUP); } },
        { "About dialog", OpenWindow::About, [](HWND tray) { Command(tray, IDM_ABOUT); } },
        { "tray menu", OpenWindow::Menu, [](HWND tray) { Click(tray, WM_RBUTTONUP); } },
        { "message box", OpenWindow::MessageBox, [](HWND) { ShowMessage(Message::NoFilePath); } },
    };
    constexpr int BLOCK_COUNT = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecorderFixture recorderFixture;
        MessageBoxSink boxes;
        bool sawWindow = false;
        recorderFixture.RunTray({ [&](TrayWindow& tray) {
            InstallMessageSink(&boxes);
            ASSERT_TRUE(recorderFixture.OpenDevice());
            // Declared outside the callback because it has to survive from one poll to the next.
            std::unique_ptr<BlockFeeder> feeder;
            Poller inWindow([&] {
                if (TopOpenWindow() != row.window)
                    return false;
                sawWindow = true;
                // Started once the window is up, so all of its blocks arrive while the nested loop
                // is running.
                if (!feeder)
                    feeder = std::make_unique<BlockFeeder>(recorderFixture.input, BLOCK_COUNT);
                // Returns to the nested loop instead of waiting here, since that loop has to
                // handle the blocks while the feeder goes on.
                if (feeder->delivered.load() < BLOCK_COUNT)
                    return false;
                CloseThreadWindows();
                return true;
            });
            row.open(tray.window());
            EXPECT_TRUE(inWindow.finished());
            feeder.reset();
            DispatchPendingMessages();
            EXPECT_EQ(recorder.state.recording, 1);
            // From here on messages are collected again, so a complaint at Close could not open a
            // box and block the run.
            InstallMessageSink(&recorderFixture.messages);
            CloseCapture();
            DispatchPendingMessages();
        } });
        EXPECT_TRUE(sawWindow);
        // Pre-record second and every block, halved to 22050 Hz.
        const std::uintmax_t expectedBytes
            = WAVE_HEADER_BYTES + (BYTES_PER_SECOND + BLOCK_COUNT * BLOCK_BYTES) / 2;
        EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
        std::error_code error;
        // The size shows that no block was lost: one missing block would shorten the file by
        // BLOCK_BYTES / 2. If the size cannot be read, the call returns the largest value instead
        // of throwing, and the comparison fails.
        EXPECT_EQ(std::filesystem::file_size(recorderFixture.RecordingPath(), error), expectedBytes);
    }
}

TEST(TrayWindowTest, BlocksArrivingUnderTheBoxOfABlockAreRecorded)
{
    constexpr int BURST_BLOCKS = 5;
    RecorderFixture recorderFixture;
    MessageBoxSink boxes;
    int iconUnderTheBox = 0;
    recorderFixture.RunTray({ [&](TrayWindow& tray) {
        StartRecording(recorderFixture);
        InstallMessageSink(&boxes);
        // "ERROR : Rec Process." for the next block, which is dropped; the
        // recording goes on.
        recorderFixture.input.FailCall(ScriptedOperation::AddBuffer, 1, WAVE_NO_MEMORY);
        std::unique_ptr<BlockFeeder> burst;
        const std::uint32_t expectedBytes = (BYTES_PER_SECOND + (3 + BURST_BLOCKS) * BLOCK_BYTES) / 2;
        Poller underTheBox([&] {
            const HWND box = FindThreadWindow(L"TrayWindowTest");
            if (!box)
                return false;
            if (!burst) {
                iconUnderTheBox = tray.lastTrayIconNumber();
                burst = std::make_unique<BlockFeeder>(recorderFixture.input, BURST_BLOCKS);
            }
            // Every block of the burst is written while the box stays open.
            if (WaveDataBytes() < expectedBytes)
                return false;
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return true;
        });
        ASSERT_TRUE(recorderFixture.DeliverBlock(LoudBlock()));
        EXPECT_TRUE(underTheBox.finished()) << "the burst was not recorded under the box";
        burst.reset();
        InstallMessageSink(&recorderFixture.messages);
        CloseCapture();
        DispatchPendingMessages();
    } });
    EXPECT_EQ(iconUnderTheBox, 149);
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(recorderFixture.RecordingPath(), error),
        WAVE_HEADER_BYTES + (BYTES_PER_SECOND + (3 + BURST_BLOCKS) * BLOCK_BYTES) / 2);
}

TEST(TrayWindowTest, SessionEndRunsTheExitStepsUnderAnyWindow)
{
    // Outlives all rows, because the message box row holds it by reference.
    MessageBoxSink boxes;
    struct Row {
        const char* name;
        OpenWindow window; // open when the session ends
        std::function<void(HWND)> open;
        // Done before WM_ENDSESSION returns; a message box may belong to a
        // capture sequence under way, which must end first.
        bool atOnce;
    };
    const Row rows[] = {
        { "nothing open", OpenWindow::None, [](HWND) {}, true },
        { "Setup open", OpenWindow::Setup, [](HWND tray) { Command(tray, IDM_SETUP); }, true },
        { "About open", OpenWindow::About, [](HWND tray) { Command(tray, IDM_ABOUT); }, true },
        { "menu open", OpenWindow::Menu, [](HWND tray) { Click(tray, WM_RBUTTONUP); }, true },
        { "message box open", OpenWindow::MessageBox,
            [&boxes](HWND) {
                InstallMessageSink(&boxes);
                ShowMessage(Message::FileWrite);
            },
            false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecorderFixture recorderFixture;
        HWND window = nullptr;
        // Starts as a refusal, so the window must really have answered the query with consent.
        LRESULT mayEnd = FALSE;
        const bool exited = recorderFixture.RunTray({ [&](TrayWindow& tray) {
            window = tray.window();
            StartRecording(recorderFixture);
            Poller ender([&] {
                if (TopOpenWindow() != row.window)
                    return false;
                // Follows the order Windows uses: first the question whether the session may end,
                // then the notice that it does. Both are sent, so their handlers have returned
                // before the checks.
                mayEnd = SendMessageW(window, WM_QUERYENDSESSION, 0, 0);
                SendMessageW(window, WM_ENDSESSION, TRUE, 0);
                // The process may be ended from here on: the file must be complete now.
                EXPECT_EQ(tray.exitStepsDone(), row.atOnce);
                if (row.atOnce) {
                    EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
                }
                return true;
            });
            // Nothing in this test closes the window that was opened, so the call returns only if
            // the session's end takes the window down.
            row.open(window);
            InstallMessageSink(&recorderFixture.messages);
            // With no window there is no nested loop to run the poller before this point, so the
            // step has to wait for it explicitly.
            if (row.window == OpenWindow::None) {
                EXPECT_TRUE(ender.WaitUntilFinished());
            }
            EXPECT_TRUE(ender.finished());
        } });
        EXPECT_TRUE(mayEnd);
        EXPECT_TRUE(exited);
        EXPECT_FALSE(recorderFixture.input.IsOpen());
        EXPECT_FALSE(TrayIconRegistered(window));
        // For the message box row this is the only check of the file, made once the delayed exit
        // steps have run.
        EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
    }
}

TEST(TrayWindowTest, ConsoleGoingAwayEndsTheProgramThroughTheExitSteps)
{
    RecorderFixture recorderFixture;
    RecorderApp app(recorderFixture.messages, WaveBackend::Installed);
    BOOL handled = FALSE;
    // Held outside the callback so it can be joined after the run; it stays empty if the callback
    // never gets that far.
    std::unique_ptr<std::thread> console;
    Poller inProgram(
        [&] {
            TrayWindow* tray = RunningTrayWindow();
            // The poller starts before the program does, so its first calls may find no window yet
            // and have to try again.
            if (!tray || !tray->window())
                return false;
            // Set before the recording starts, so the file goes to the test's own folder.
            recorder.settings.baseFolder = Utf8Path(recorderFixture.folder.path());
            StartRecording(recorderFixture);
            // The system calls the handler on a thread of its own.
            console = std::make_unique<std::thread>([&] { handled = ConsoleQuitHandler(CTRL_CLOSE_EVENT); });
            return true;
        },
        20000);
    EXPECT_EQ(app.Run(), 0);
    // An ASSERT because the thread exists only if the callback finished; the join below would
    // otherwise use an empty pointer.
    ASSERT_TRUE(inProgram.finished());
    // The handler's result is written on the other thread and may be read only after the join.
    // Joining waits until Run is over, because this thread has to be free to carry out the exit
    // steps.
    console->join();
    EXPECT_TRUE(handled);
    EXPECT_FALSE(recorderFixture.input.IsOpen());
    EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
    InstallMessageSink(&recorderFixture.messages);
}

}
