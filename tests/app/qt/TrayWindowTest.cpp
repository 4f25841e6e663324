// The tray window on real widgets: its icon by state, the lamp, the guards of
// Setup, About and Exit, blocks under every nested loop, a lost input awaited
// and back, and every way out.
#include "app/qt/TrayWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

#include "app/qt/AboutDialog.h"
#include "app/qt/MessageBoxSink.h"
#include "app/qt/RecorderApp.h"
#include "app/qt/SetupDialog.h"
#include "capture/CaptureControl.h"
#include "capture/Reconnection.h"
#include "core/Messages.h"
#include "files/WaveWriter.h"
#include "tests/app/qt/UiTestSupport.h"

namespace {

// The rate that CompleteWaveFileProblem is asked to find in the files checked here; the size
// checks further down halve the captured bytes to match it.
constexpr std::uint32_t STANDARD_RATE_HZ = 22050;
// No signal has the number 0, so a row of the quit test can hold this in place of a signal number
// and have the loop told to quit instead of raising anything.
constexpr int SESSION_ENDS = 0;

QColor LampColour(QWidget& setup)
{
    // Reads the pixel in the middle of the label's picture, so a border or a softened edge of the
    // lamp does not count. Width, height and pixelColor all work in the picture's own pixels, so
    // the middle stays the middle on a scaled screen. The label must exist under the name "lamp",
    // since the result of findChild is used unchecked.
    const QPixmap lamp = setup.findChild<QLabel*>(QStringLiteral("lamp"))->pixmap();
    return lamp.toImage().pixelColor(lamp.width() / 2, lamp.height() / 2);
}

void ClickDeviceButton(QWidget& setup)
{
    // The click goes straight to the button and is handled before this returns, so a caller can
    // read the lamp or the recorder's state on the next line. The same button opens a closed
    // device and closes an open one; what a click does depends on the state the test has reached.
    QTest::mouseClick(setup.findChild<QPushButton*>(QStringLiteral("device")), Qt::LeftButton);
}

// The recorder comes back by itself for one test, as with --reconnect.
class ReconnectingForTheTest {
public:
    // Reconnecting is one setting for the whole process, not part of a fixture. The destructor
    // puts it back even when a failed ASSERT leaves the test early, so later tests in the same
    // process do not start with it on.
    ReconnectingForTheTest() { SetReconnecting(true); }
    ~ReconnectingForTheTest() { SetReconnecting(false); }
    // A copy would switch reconnecting off when it was destroyed, while the first object's test
    // was still running.
    ReconnectingForTheTest(const ReconnectingForTheTest&) = delete;
    ReconnectingForTheTest& operator=(const ReconnectingForTheTest&) = delete;
};

// The program's real boxes, each text noted as it opens.
class CountedBoxSink final : public MessageSink {
public:
    void Show(std::string_view text, MessageIcon icon) override
    {
        // Noted before the box opens, because the call below returns only when the box has been
        // closed; a poller working under the box can then already count it. The view is copied
        // into a string here, so the list does not depend on the caller's text.
        texts.emplace_back(text);
        boxes.Show(text, icon);
    }
    std::vector<std::string> texts;

private:
    MessageBoxSink boxes;
};

std::size_t TriesToOpen(const ScriptedWaveInput& input)
{
    // Counts calls, not successes: an open that was scripted to fail is in the list as well. Tests
    // call ClearCalls first so that the count starts at the moment they care about.
    const std::vector<ScriptedCall> calls = input.Calls();
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(),
        [](const ScriptedCall& call) { return call.operation == ScriptedOperation::Open; }));
}

// What a command opened: "Setup", "About", "menu" or "" for nothing.
QString OpenWindowKind(TrayWindow& tray)
{
    // A menu is a popup and not a modal widget, so it needs a question of its own. It is asked
    // first so that an open menu is reported even when a modal dialog lies beneath it.
    if (QApplication::activePopupWidget() == &tray.trayMenu())
        return QStringLiteral("menu");
    // Null when nothing modal is open; qobject_cast passes the null on, so both tests below fail
    // and the result is empty. A message box also ends up as empty, which is why tests that expect
    // one look for QMessageBox themselves.
    QWidget* modal = QApplication::activeModalWidget();
    if (qobject_cast<SetupDialog*>(modal))
        return QStringLiteral("Setup");
    if (qobject_cast<AboutDialog*>(modal))
        return QStringLiteral("About");
    return {};
}

// A right click on an XEmbed tray's icon as the toolkit takes it: the icon's
// own menu pops up at the cursor, and the program hears of a Context
// activation. Returns once the menu has closed.
void RightClickIcon(TrayWindow& tray)
{
    QMenu* menu = tray.trayIcon().contextMenu();
    // A failed ASSERT returns from this helper only, and the calling test goes on.
    ASSERT_EQ(menu, &tray.trayMenu()) << "the icon does not carry the menu for the panel to show";
    // popup() returns at once, unlike exec(), so the activation below is sent while the menu is
    // showing, and the wait after it runs the event loop in which a test's poller can choose an
    // entry or close the menu.
    menu->popup(QPoint(100, 100));
    emit tray.trayIcon().activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, 10000)) << "the menu stayed open";
}

// Chooses the menu's entry (counting the separator) with the keyboard, once
// the menu shows, and notes every entry's text ("-" for the separator).
std::unique_ptr<Poller> ChooseInMenu(TrayWindow& tray, int entry, QStringList& entries)
{
    // The poller keeps references to the tray and to the list, so both must outlive it. A round
    // that answers false is tried again, which lets it be made before the menu is shown.
    return std::make_unique<Poller>([&tray, entry, &entries] {
        QMenu& menu = tray.trayMenu();
        // Leaves before anything is added to the list, so the entries are noted once, in the round
        // that also makes the choice.
        if (QApplication::activePopupWidget() != &menu)
            return false;
        for (QAction* action : menu.actions())
            entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
        // The index counts the separator: with Setup, About, "-" and Exit, entry 3 is Exit and
        // entry 2 cannot be chosen. Return then runs the entry that was made active.
        menu.setActiveAction(menu.actions().at(entry));
        QTest::keyClick(&menu, Qt::Key_Return);
        return true;
    });
}

TEST(TrayWindowTest, StartsHiddenWithTheBlueIconAndItsTip)
{
    RecorderFixture recorderFixture;
    TrayWindow& tray = *recorderFixture.tray;
    EXPECT_FALSE(tray.isVisible());
    EXPECT_TRUE(tray.windowFlags().testFlag(Qt::Tool)) << "the window would get a taskbar entry";
    EXPECT_TRUE(tray.trayIcon().isVisible());
    EXPECT_EQ(tray.trayIcon().toolTip(), "Vosgrave");
    // 147 is the icon of a closed device throughout these tests, 148 that of an open device with
    // nothing being recorded, and 149 that of a running recording.
    EXPECT_EQ(tray.lastTrayIconNumber(), 147);
    EXPECT_EQ(recorder.state.trayWindow, &tray);
    EXPECT_EQ(recorder.settings.limit, 50) << "LoadDefaults did not run";
}

TEST(TrayWindowTest, IconChangesOncePerStateChange)
{
    RecorderFixture recorderFixture;
    TrayWindow& tray = *recorderFixture.tray;
    // An ASSERT in this lambda ends the lambda and not the test; the step's icon check still runs
    // afterwards.
    const auto blocks = [&recorderFixture](int count, const std::vector<std::uint8_t>& block) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(recorderFixture.DeliverBlock(block));
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        int icon;
    };
    // The rows are one continuous story and their order matters, since each starts in the state
    // the one before left. After the last loud block four quiet ones keep 149, and the fifth ends
    // the recording and brings 148. Close alone leaves 148 in place; 147 comes only once the
    // returned buffers have been processed.
    const Step steps[] = {
        { "Open, before any block", [&] { ASSERT_TRUE(recorderFixture.OpenDevice()); }, 147 },
        { "the first block after Open", [&] { blocks(1, QuietBlock()); }, 148 },
        { "more quiet blocks", [&] { blocks(3, QuietBlock()); }, 148 },
        { "the first active block", [&] { blocks(1, LoudBlock()); }, 149 },
        { "more active blocks", [&] { blocks(3, LoudBlock()); }, 149 },
        { "inside the post-record time", [&] { blocks(4, QuietBlock()); }, 149 },
        { "the block that ends the recording", [&] { blocks(1, QuietBlock()); }, 148 },
        { "Close, before the returned buffers", [] { CloseCapture(); }, 148 },
        { "the returned buffers", [&] { recorderFixture.ProcessPostedEvents(); }, 147 },
    };
    int previousIcon = tray.lastTrayIconNumber();
    // The number shows which icon is wanted, while the cache key shows whether another QIcon was
    // handed to the tray. Comparing the two finds an icon that was set again with the same
    // picture.
    qint64 previousKey = tray.trayIcon().icon().cacheKey();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(tray.lastTrayIconNumber(), step.icon);
        const qint64 key = tray.trayIcon().icon().cacheKey();
        // Checks both directions at once. From 148 to 148 the key must stay the same, and from 148
        // to 149 it must differ; a missing change fails just as a needless one does.
        EXPECT_EQ(key != previousKey, step.icon != previousIcon) << "the icon was set again without a change";
        previousIcon = step.icon;
        previousKey = key;
    }
    // The function answers with a description of what is wrong, so empty text means a complete
    // file.
    EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
}

TEST(TrayWindowTest, LampFollowsTheStateWhileSetupIsOpen)
{
    RecorderFixture recorderFixture;
    // Filled inside the dialog's loop and compared after it has ended, so that a failure shows the
    // whole sequence of colours rather than one moment.
    std::vector<std::pair<std::string, QColor>> seen;
    // Must be made before RunSetupCommand, which returns only when the dialog has closed;
    // everything this test does to the dialog happens from inside that call.
    Poller inSetup([&] {
        auto* setup = qobject_cast<SetupDialog*>(QApplication::activeModalWidget());
        if (!setup)
            return false;
        const auto look = [&](const char* moment) { seen.emplace_back(moment, LampColour(*setup)); };
        look("opened");
        ClickDeviceButton(*setup);
        look("after Open");
        recorderFixture.DeliverBlock(LoudBlock());
        look("recording");
        ClickDeviceButton(*setup);
        look("after Close");
        // Close hands its buffers back through posted events. They are handled here, before the
        // button is pressed again, so that they do not mix with the second Open.
        recorderFixture.ProcessPostedEvents();
        ClickDeviceButton(*setup);
        look("after a second Open");
        recorderFixture.DeliverBlock(LoudBlock());
        look("recording again");
        // Five quiet blocks after a loud one end a recording, as the steps of
        // IconChangesOncePerStateChange show, so six end it with one to spare.
        for (int block = 0; block < 6; ++block)
            recorderFixture.DeliverBlock(QuietBlock());
        look("recording ended");
        setup->close();
        return true;
    });
    recorderFixture.tray->RunSetupCommand();
    // Without this the test could compare an empty or half-filled list after a dialog that closed
    // for some other reason.
    ASSERT_TRUE(inSetup.finished());
    // The lamp is blue straight after Close, read before the returned buffers are processed,
    // whereas the tray icon waits for those buffers.
    const std::vector<std::pair<std::string, QColor>> expected = {
        { "opened", QColor(0, 0, 255) },
        { "after Open", QColor(0, 255, 0) },
        { "recording", QColor(255, 0, 0) },
        { "after Close", QColor(0, 0, 255) },
        { "after a second Open", QColor(0, 255, 0) },
        { "recording again", QColor(255, 0, 0) },
        { "recording ended", QColor(0, 255, 0) },
    };
    EXPECT_EQ(seen, expected);
}

TEST(TrayWindowTest, LampIsRightWhenSetupReopensJustBeforeARecording)
{
    RecorderFixture recorderFixture;
    TrayWindow& tray = *recorderFixture.tray;
    ASSERT_TRUE(recorderFixture.OpenDevice());
    // Makes a poller that waits for Setup, runs the given step in it and closes it. The step is
    // captured by value, so the poller can be used after this lambda has returned; what the step
    // itself refers to must still be alive.
    const auto closeSetupAfter = [](std::function<void(SetupDialog&)> inside) {
        return std::make_unique<Poller>([inside] {
            auto* setup = qobject_cast<SetupDialog*>(QApplication::activeModalWidget());
            if (!setup)
                return false;
            inside(*setup);
            setup->close();
            return true;
        });
    };
    // Setup closes while a recording runs, the recording ends behind it.
    auto first = closeSetupAfter([&](SetupDialog&) { recorderFixture.DeliverBlock(LoudBlock()); });
    // Returns with the recording still running, because closing Setup does not close the device.
    // The quiet blocks below then end it with no dialog there to show it.
    tray.RunSetupCommand();
    ASSERT_TRUE(first->finished());
    for (int block = 0; block < 6; ++block)
        recorderFixture.DeliverBlock(QuietBlock());
    // The second half only means something from this state: device open, nothing being recorded.
    ASSERT_EQ(CurrentDeviceState(), DeviceState::Armed);

    // Setup opens again, and the very next block starts a new recording.
    QColor lampOnOpen;
    QColor lampRecording;
    auto second = closeSetupAfter([&](SetupDialog& setup) {
        lampOnOpen = LampColour(setup);
        // Another second gives the second recording a file name of its own, as with 093010.wav in
        // the reconnecting test further down.
        recorderFixture.clock.time.second = 10;
        recorderFixture.DeliverBlock(LoudBlock());
        lampRecording = LampColour(setup);
    });
    tray.RunSetupCommand();
    ASSERT_TRUE(second->finished());
    // Green and then red within one opening of the dialog: the lamp must start from the present
    // state, and must also follow the first change after it, although the recording shown last
    // time ended while no dialog was open.
    EXPECT_EQ(lampOnOpen, QColor(0, 255, 0));
    EXPECT_EQ(lampRecording, QColor(255, 0, 0));
}

TEST(TrayWindowTest, SetupAboutAndExitKeepTheirGuards)
{
    struct Row {
        const char* name;
        bool setupOpen;
        bool aboutOpen;
        std::function<void(TrayWindow&)> entry;
        QString opens; // "Setup", "About", "menu", "exit" or "" for nothing
    };
    // Calls the handler directly instead of emitting the icon's signal. Setup then opens inside
    // the call, so the row can be judged as soon as it returns; the delay after a real signal is
    // tested in ClicksAndCommandsRunOnceTheirHandlersHaveReturned.
    const auto leftClick = [](TrayWindow& tray) { tray.OnTrayActivated(QSystemTrayIcon::Trigger); };
    const auto rightClick = [](TrayWindow& tray) { RightClickIcon(tray); };
    // A StatusNotifier panel that draws no menus hands the right click over.
    const auto contextActivation = [](TrayWindow& tray) {
        // Unlike RightClickIcon, nothing is popped up beforehand, so the program itself has to
        // show the menu. The first wait is needed because the second would pass at once on a menu
        // that had not appeared yet.
        emit tray.trayIcon().activated(QSystemTrayIcon::Context);
        QMenu& menu = tray.trayMenu();
        EXPECT_TRUE(QTest::qWaitFor([&menu] { return menu.isVisible(); })) << "no menu popped up";
        EXPECT_TRUE(QTest::qWaitFor([&menu] { return !menu.isVisible(); })) << "the menu stayed open";
    };
    const auto setupCommand = [](TrayWindow& tray) { tray.RunSetupCommand(); };
    const auto aboutCommand = [](TrayWindow& tray) { tray.RunAboutCommand(); };
    const auto exitCommand = [](TrayWindow& tray) { tray.RunExitCommand(); };
    // Setup and About each refuse only a second copy of themselves and may open over the other,
    // while Exit is refused under either. Only the single click opens Setup; a double or middle
    // click does nothing.
    const Row rows[] = {
        { "left click", false, false, leftClick, "Setup" },
        { "left click while Setup is open", true, false, leftClick, "" },
        { "left click while About is open", false, true, leftClick, "Setup" },
        { "double click", false, false,
            [](TrayWindow& tray) { tray.OnTrayActivated(QSystemTrayIcon::DoubleClick); }, "" },
        { "middle click", false, false,
            [](TrayWindow& tray) { tray.OnTrayActivated(QSystemTrayIcon::MiddleClick); }, "" },
        { "right click while both are open", true, true, rightClick, "menu" },
        { "right click handed over by the panel", false, false, contextActivation, "menu" },
        { "Setup", false, false, setupCommand, "Setup" },
        { "Setup while Setup is open", true, false, setupCommand, "" },
        { "Setup while About is open", false, true, setupCommand, "Setup" },
        { "About", false, false, aboutCommand, "About" },
        { "About while Setup is open", true, false, aboutCommand, "About" },
        { "About while About is open", false, true, aboutCommand, "" },
        { "Exit", false, false, exitCommand, "exit" },
        { "Exit while Setup is open", true, false, exitCommand, "" },
        { "Exit while About is open", false, true, exitCommand, "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own fixture, because an Exit row leaves a tray that has finished.
        RecorderFixture recorderFixture;
        TrayWindow& tray = *recorderFixture.tray;
        QSignalSpy finished(&tray, &TrayWindow::finished);
        // Only the flags are set and no dialog is really open. The guards must go by these flags,
        // and whatever OpenWindowKind finds was opened by the row's own command.
        recorder.state.setupOpen = row.setupOpen;
        recorder.state.aboutOpen = row.aboutOpen;
        QString opened;
        // In rows that open nothing this poller has nothing to find and does not finish, so its
        // end is not checked; the empty text left in "opened" is the result.
        Poller closer([&] {
            opened = OpenWindowKind(tray);
            if (opened.isEmpty())
                return false;
            CloseAllModals();
            return true;
        });
        row.entry(tray);
        // Exit opens no window to be recognised, so its finished signal is turned into the table's
        // word for it.
        if (finished.count() == 1)
            opened = QStringLiteral("exit");
        EXPECT_EQ(opened, row.opens);
        EXPECT_EQ(tray.exitStepsDone(), row.opens == "exit");
    }
}

// The shown dialog of the kind, or null.
template <typename Dialog> QDialog* ShownDialog()
{
    // Goes through the top-level windows because the active modal widget is only the uppermost
    // dialog, and the tests below also need the one underneath. Visibility matters too: a dialog
    // that has been accepted is hidden, but its object lives on while its exec() has not returned.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<Dialog*>(window); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// One of the two dialogs as the user opens it from the tray.
struct TrayDialog {
    const char* name;
    // A plain pointer to one instance of ShownDialog, so that a table row can ask for its kind of
    // dialog without naming the type.
    QDialog* (*shown)();
    std::function<void(TrayWindow&)> open;
};

// Kept at namespace scope because the rows of the two tests below hold references to these and not
// copies.
const TrayDialog SETUP_FROM_THE_ICON { "Setup", ShownDialog<SetupDialog>,
    [](TrayWindow& tray) { tray.OnTrayActivated(QSystemTrayIcon::Trigger); } };
const TrayDialog ABOUT_FROM_THE_MENU { "About", ShownDialog<AboutDialog>,
    [](TrayWindow& tray) { tray.RunAboutCommand(); } };

// A dialog ended while the other one, opened over it, still runs returns
// from its exec() only once the other's has; the tray must answer for it at
// once.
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
        TrayWindow& tray = *recorderFixture.tray;
        bool bothOpened = false;
        bool openedAgain = false;
        // Runs in the loop of the upper dialog. It waits until both are shown, ends the lower one,
        // and opens the lower one's kind again while the first exec() of that kind is still on the
        // stack.
        Poller overTheFirst([&] {
            QDialog* under = row.under.shown();
            if (!under || !row.over.shown())
                return false;
            bothOpened = true;
            // Hides the lower dialog at once, but its exec() cannot return before the loops
            // started above it have ended. A flag cleared only after that exec() would still
            // refuse the opening below.
            under->accept();
            // Made here and not at the top, where it would see the first dialog of the kind and
            // report a reopening that had not happened.
            Poller reopened([&] {
                if (!row.under.shown())
                    return false;
                openedAgain = true;
                CloseAllModals();
                return true;
            });
            // If the tray refuses, this returns at once, openedAgain stays false, and the
            // CloseAllModals below still ends the remaining loops, so the test fails instead of
            // hanging.
            row.under.open(tray);
            CloseAllModals();
            return true;
        });
        // Sets the nesting up: once the first dialog is shown, the second is opened from inside
        // its loop, and that call lasts until the second has closed.
        Poller underTheSecond([&] {
            if (!row.under.shown())
                return false;
            row.over.open(tray);
            return true;
        });
        // Returns only after the nested dialogs have closed in turn, so the checks below see the
        // state once every exec() has returned.
        row.under.open(tray);
        EXPECT_TRUE(overTheFirst.finished());
        EXPECT_TRUE(bothOpened);
        EXPECT_TRUE(openedAgain);
        // The oldest exec() returns last, after a newer dialog of its kind has come and gone. By
        // then neither flag may be left set, and neither target may still point to a dialog that
        // has ended.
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
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.second.name) + " over " + row.first.name);
        RecorderFixture recorderFixture;
        TrayWindow& tray = *recorderFixture.tray;
        QRect first;
        QRect second;
        // Measures the upper dialog with its window frame and closes both; that lets the call in
        // the poller below return.
        Poller overTheFirst([&] {
            QDialog* dialog = row.second.shown();
            if (!dialog)
                return false;
            second = dialog->frameGeometry();
            CloseAllModals();
            return true;
        });
        Poller inTheFirst([&] {
            QDialog* dialog = row.first.shown();
            if (!dialog)
                return false;
            // Taken before the second dialog opens, because the next line does not return until
            // that one has closed again.
            first = dialog->frameGeometry();
            row.second.open(tray);
            return true;
        });
        row.first.open(tray);
        EXPECT_TRUE(overTheFirst.finished());
        // The area left free by panels and docks, which can have its centre somewhere other than
        // the whole screen.
        const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
        // Centred to the pixel, but for an odd remainder.
        EXPECT_LE(std::abs(first.center().x() - workArea.center().x()), 1) << "first at x " << first.x();
        EXPECT_LE(std::abs(first.center().y() - workArea.center().y()), 1) << "first at y " << first.y();
        // The cascade moves by the style's title bar height in both directions: with a height of
        // 24 and the first dialog at (300, 200), the second belongs at (324, 224).
        const int step = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
        EXPECT_EQ(second.topLeft(), first.topLeft() + QPoint(step, step));
    }
}

TEST(TrayWindowTest, ClicksAndCommandsRunOnceTheirHandlersHaveReturned)
{
    // Setup runs a nested loop and Exit removes the icon: inside the icon's
    // mouse handler, the menu's key handler or a panel's bus call, that
    // handler would return into a loop or an icon that is gone.
    RecorderFixture recorderFixture;
    TrayWindow& tray = *recorderFixture.tray;
    QSignalSpy finished(&tray, &TrayWindow::finished);

    Poller closeSetup([] {
        if (!qobject_cast<SetupDialog*>(QApplication::activeModalWidget()))
            return false;
        CloseAllModals();
        return true;
    });
    // Goes through the signal, as a real click does, and not through OnTrayActivated, since the
    // delay between the two is what is being tested.
    emit tray.trayIcon().activated(QSystemTrayIcon::Trigger);
    // With the command run inside the signal, emit would have returned only after the poller had
    // closed Setup, and this would already be true.
    EXPECT_FALSE(closeSetup.finished()) << "Setup ran inside the icon's signal";
    EXPECT_TRUE(closeSetup.WaitUntilFinished());

    // Stays at -1 if the poller never reaches the menu, so the check for 0 cannot pass by
    // accident.
    int finishedInsideTheMenu = -1;
    Poller chooseExit([&] {
        QMenu& menu = tray.trayMenu();
        if (QApplication::activePopupWidget() != &menu)
            return false;
        menu.setActiveAction(menu.actions().last());
        QTest::keyClick(&menu, Qt::Key_Return);
        // Counted directly after the key press has been handled and before control goes back to
        // the event loop. It must still be 0 here, and the wait at the end of the test must then
        // see it become 1.
        finishedInsideTheMenu = static_cast<int>(finished.count());
        return true;
    });
    RightClickIcon(tray);
    EXPECT_TRUE(chooseExit.finished());
    EXPECT_EQ(finishedInsideTheMenu, 0) << "Exit ran inside the menu's handler";
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }));
}

TEST(TrayWindowTest, IconsMenuHoldsSetupAboutAndExitAndRunsThem)
{
    // Entry 2 is the separator, so Exit is 3.
    const struct {
        int entry;
        QString opens;
    } rows[] = { { 0, "Setup" }, { 1, "About" }, { 3, "exit" } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opens.toStdString());
        RecorderFixture recorderFixture;
        TrayWindow& tray = *recorderFixture.tray;
        QSignalSpy finished(&tray, &TrayWindow::finished);
        QStringList entries;
        QString opened;
        // Two pollers share each row: this one makes the choice in the menu, and the closer below
        // deals with the dialog that follows from it.
        const auto chooser = ChooseInMenu(tray, row.entry, entries);
        Poller closer([&] {
            opened = OpenWindowKind(tray);
            // The menu is left to the chooser; closing it from here could take it away before an
            // entry had been chosen.
            if (opened.isEmpty() || opened == "menu")
                return false;
            CloseAllModals();
            return true;
        });
        RightClickIcon(tray);
        // The menu has closed by now, but the chosen command may not have run yet, so this waits
        // for either of its two possible ends.
        EXPECT_TRUE(QTest::qWaitFor([&] { return closer.finished() || finished.count() == 1; }));
        EXPECT_EQ(entries, QStringList({ "Setup", "About", "-", "Exit" }));
        if (finished.count() == 1)
            opened = QStringLiteral("exit");
        EXPECT_EQ(opened, row.opens);
    }
}

TEST(TrayWindowTest, ExitWhileRecordingLeavesACompleteFile)
{
    RecorderFixture recorderFixture;
    TrayWindow& tray = *recorderFixture.tray;
    QSignalSpy finished(&tray, &TrayWindow::finished);
    ASSERT_TRUE(recorderFixture.OpenDevice());
    for (int block = 0; block < 3; ++block)
        ASSERT_TRUE(recorderFixture.DeliverBlock(LoudBlock()));
    // The exit has to find an unfinished file, or the check for a complete one would prove
    // nothing.
    ASSERT_EQ(recorder.state.recording, 1);

    // No events are processed by the test after this call, so the device must be closed, the file
    // completed and the icon removed by the time it returns.
    tray.RunExitCommand();

    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(tray.trayIcon().isVisible());
    EXPECT_FALSE(recorderFixture.input.IsOpen());
    EXPECT_EQ(recorder.state.armed, 0);
    EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
    // A normal exit during a recording is not an error and must tell the user nothing.
    EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> {});
}

TEST(TrayWindowTest, LostDeviceEndsTheRecordingAndTurnsTheIconBlue)
{
    RecorderFixture recorderFixture;
    TrayWindow& tray = *recorderFixture.tray;
    ASSERT_TRUE(recorderFixture.OpenDevice());
    for (int block = 0; block < 2; ++block)
        ASSERT_TRUE(recorderFixture.DeliverBlock(LoudBlock()));
    ASSERT_EQ(tray.lastTrayIconNumber(), 149);

    ASSERT_TRUE(recorderFixture.input.LoseDevice());
    // The loss reaches the window through posted events, so nothing may be expected of the icon or
    // the message before this.
    recorderFixture.ProcessPostedEvents();

    EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> { "ERROR : Rec Process." });
    EXPECT_EQ(CurrentDeviceState(), DeviceState::Closed);
    EXPECT_EQ(tray.lastTrayIconNumber(), 147);
    EXPECT_FALSE(recorderFixture.input.IsOpen());
    EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
}

TEST(TrayWindowTest, ALostDeviceUnlocksTheOpenSetupDialog)
{
    RecorderFixture recorderFixture;
    // The starting values are ones the checks below reject, so a look that was not taken cannot
    // pass for a good one.
    struct Seen {
        QString caption;
        bool folderEnabled = false;
        bool deviceListEnabled = false;
        QColor lamp;
        std::int32_t armedAfterClick = -1;
    } seen;
    Poller inSetup([&] {
        auto* setup = qobject_cast<SetupDialog*>(QApplication::activeModalWidget());
        if (!setup)
            return false;
        ClickDeviceButton(*setup);
        recorderFixture.DeliverBlock(LoudBlock());
        EXPECT_TRUE(recorderFixture.input.LoseDevice());
        recorderFixture.ProcessPostedEvents();
        seen.caption = setup->findChild<QPushButton*>(QStringLiteral("device"))->text();
        seen.folderEnabled = setup->findChild<QWidget*>(QStringLiteral("folder"))->isEnabled();
        seen.deviceListEnabled = setup->findChild<QWidget*>(QStringLiteral("deviceList"))->isEnabled();
        seen.lamp = LampColour(*setup);
        // The button now opens the device again rather than closing it.
        ClickDeviceButton(*setup);
        // Read before the dialog closes: 1 means that this click opened the device, where a button
        // still meaning Close would have left it at 0.
        seen.armedAfterClick = recorder.state.armed;
        setup->close();
        return true;
    });
    recorderFixture.tray->RunSetupCommand();
    ASSERT_TRUE(inSetup.finished());

    EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> { "ERROR : Rec Process." });
    EXPECT_EQ(seen.caption, QStringLiteral("Open"));
    EXPECT_TRUE(seen.folderEnabled);
    EXPECT_TRUE(seen.deviceListEnabled);
    EXPECT_EQ(seen.lamp, QColor(0, 0, 255));
    EXPECT_EQ(seen.armedAfterClick, 1);
    EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
}

// The loss's box waits for the user and the recorder does not: the file is
// complete and the icon blue when it opens, the input is tried again every
// RECONNECT_INTERVAL under it, a failed try too, and once it opens a burst
// records again, with no second box.
TEST(TrayWindowTest, ReconnectingALostInputIsTriedUnderItsBoxUntilItListensAgain)
{
    RecorderFixture recorderFixture;
    TrayWindow& tray = *recorderFixture.tray;
    // Declared after the fixture and therefore destroyed before it, so reconnecting is off again
    // by the time the recorder's pieces are taken down.
    const ReconnectingForTheTest reconnecting;
    CountedBoxSink boxes;
    // The fixture's own sink only collects texts. The program's real box is needed here for its
    // nested loop, in which the recorder has to go on trying. The sink is handed over by pointer,
    // so it must be replaced before "boxes" goes out of scope.
    InstallMessageSink(&boxes);
    ASSERT_TRUE(recorderFixture.OpenDevice());
    for (int block = 0; block < 2; ++block)
        ASSERT_TRUE(recorderFixture.DeliverBlock(LoudBlock()));
    ASSERT_EQ(tray.lastTrayIconNumber(), 149);
    const std::filesystem::path firstRecording = recorderFixture.RecordingPath();
    // Still away at the first try.
    recorderFixture.input.FailCall(ScriptedOperation::Open, 1, WAVE_BAD_DEVICE);
    // Starts the count after the device was first opened: the try scripted to fail above and the
    // one that succeeds make the 2 expected below.
    recorderFixture.input.ClearCalls();

    struct Seen {
        int iconAtTheBox = 0;
        std::string firstRecordingAtTheBox = "not seen";
        std::size_t triesUntilBack = 0;
        int iconWhenBack = 0;
        int iconOfTheBurst = 0;
    } seen;
    // The poller comes round many times under one box, and this keeps the first look from being
    // overwritten by later ones, when the icon may already have changed.
    bool boxSeen = false;
    Poller underTheBox(
        [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return false;
            if (!boxSeen) {
                boxSeen = true;
                seen.iconAtTheBox = tray.lastTrayIconNumber();
                seen.firstRecordingAtTheBox = CompleteWaveFileProblem(firstRecording, STANDARD_RATE_HZ);
            }
            // Not back yet. Answering false returns control to the box's loop, where the next try
            // to open the input can take place.
            if (recorder.state.armed != 1)
                return false;
            seen.triesUntilBack = TriesToOpen(recorderFixture.input);
            seen.iconWhenBack = tray.lastTrayIconNumber();
            // Names the second recording 093010.wav, the file looked for at the end, so the first
            // recording is left to be checked separately.
            recorderFixture.clock.time.second = 10;
            for (int block = 0; block < 2; ++block)
                recorderFixture.DeliverBlock(LoudBlock());
            seen.iconOfTheBurst = tray.lastTrayIconNumber();
            // Ends the box's loop, and so lets the processing of the loss, which has been waiting
            // inside it, return.
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return true;
        },
        10000);
    ASSERT_TRUE(recorderFixture.input.LoseDevice());
    // Opens the box and stays inside until the poller has pressed Ok; the whole reconnection
    // happens during this one call.
    recorderFixture.ProcessPostedEvents();
    ASSERT_TRUE(underTheBox.finished());
    recorderFixture.ProcessPostedEvents();

    // One loss, one box: neither the failed try nor the return of the input adds another.
    EXPECT_EQ(boxes.texts, std::vector<std::string> { "ERROR : Rec Process." });
    EXPECT_EQ(seen.iconAtTheBox, 147) << "the box opened before the icon showed the closed device";
    EXPECT_EQ(seen.firstRecordingAtTheBox, "");
    EXPECT_EQ(seen.triesUntilBack, 2U);
    EXPECT_EQ(seen.iconWhenBack, 148);
    EXPECT_EQ(seen.iconOfTheBurst, 149);
    EXPECT_FALSE(AwaitingInput());
    // Done before the device is closed, so that anything reported from here on goes to the
    // fixture's list and not to a box that nobody would close.
    InstallMessageSink(&recorderFixture.messages);
    CloseCapture();
    recorderFixture.ProcessPostedEvents();
    // The burst's file lies in the same folder as the first one, under the later time.
    EXPECT_EQ(CompleteWaveFileProblem(firstRecording.parent_path() / "093010.wav", STANDARD_RATE_HZ), "");
}

// An open Setup dialog follows the awaited input: Open while it is away, Close
// with the device chosen once it is back, before any block could tell the
// dialog; a second loss is told again, and choosing a device ends the waiting.
TEST(TrayWindowTest, ReconnectingTheOpenSetupDialogFollowsTheAwaitedInput)
{
    RecorderFixture recorderFixture;
    const ReconnectingForTheTest reconnecting;
    // Not the default choice, so that coming back to the right input can be told from merely
    // opening some input.
    recorder.settings.deviceId = 1;
    struct Look {
        QString caption;
        bool deviceListEnabled = false;
        int deviceEntry = -1;
        QColor lamp;
    };
    // Takes caption, list and lamp in one go, so that both moments are compared by the same four
    // things.
    const auto look = [](SetupDialog& setup) {
        auto* list = setup.findChild<QComboBox*>(QStringLiteral("deviceList"));
        return Look { setup.findChild<QPushButton*>(QStringLiteral("device"))->text(), list->isEnabled(),
            list->currentIndex(), LampColour(setup) };
    };
    Look whileAway;
    Look whenBack;
    std::int32_t openedWhenBack = -1;
    bool awaitingAfterTheChoice = true;
    // Splits the poller in two: the first round opens the device, records and loses the input, and
    // later rounds wait for its return.
    bool lost = false;
    Poller inSetup(
        [&] {
            auto* setup = qobject_cast<SetupDialog*>(QApplication::activeModalWidget());
            if (!setup)
                return false;
            if (!lost) {
                ClickDeviceButton(*setup);
                recorderFixture.DeliverBlock(LoudBlock());
                EXPECT_TRUE(recorderFixture.input.LoseDevice());
                recorderFixture.ProcessPostedEvents();
                whileAway = look(*setup);
                lost = true;
                // The dialog's loop must run on for the input to be tried again; staying in this
                // round would keep it from ever coming back.
                return false;
            }
            if (recorder.state.armed != 1)
                return false;
            // No block has been delivered since the input returned, so the dialog must have
            // learned of it from the reopening itself.
            whenBack = look(*setup);
            openedWhenBack = recorderFixture.input.OpenedDeviceId();
            EXPECT_TRUE(recorderFixture.input.LoseDevice());
            recorderFixture.ProcessPostedEvents();
            // Entry 1 of the list is device 0, just as device 1 is entry 2 in the check below: an
            // entry lies one above its device number.
            ChooseListEntry(setup->findChild<QComboBox*>(QStringLiteral("deviceList")), 1);
            // Read while the dialog is still open, which shows that the choice ended the waiting
            // and not the closing of the dialog.
            awaitingAfterTheChoice = AwaitingInput();
            setup->close();
            return true;
        },
        10000);
    recorderFixture.tray->RunSetupCommand();
    ASSERT_TRUE(inSetup.finished());

    EXPECT_EQ(whileAway.caption, QStringLiteral("Open"));
    EXPECT_TRUE(whileAway.deviceListEnabled);
    EXPECT_EQ(whileAway.lamp, QColor(0, 0, 255));
    EXPECT_EQ(whenBack.caption, QStringLiteral("Close"));
    EXPECT_FALSE(whenBack.deviceListEnabled);
    EXPECT_EQ(whenBack.deviceEntry, 2) << "USB Microphone, device 1";
    EXPECT_EQ(whenBack.lamp, QColor(0, 255, 0));
    EXPECT_EQ(openedWhenBack, 1);
    // The fixture's sink opens no box, so both losses can be told while Setup's loop runs on. The
    // second text shows that a loss after a successful return counts as a new one.
    EXPECT_EQ(recorderFixture.messages.texts(),
        (std::vector<std::string> { "ERROR : Rec Process.", "ERROR : Rec Process." }));
    EXPECT_FALSE(awaitingAfterTheChoice);
    // The choice must also be kept as the setting, in place of the 1 this test began with.
    EXPECT_EQ(recorder.settings.deviceId, 0);
}

TEST(TrayWindowTest, HiddenWindowIgnoresCloseRequestsAndDialogKeys)
{
    RecorderFixture recorderFixture;
    TrayWindow& tray = *recorderFixture.tray;
    QSignalSpy finished(&tray, &TrayWindow::finished);
    ASSERT_TRUE(recorderFixture.OpenDevice());
    ASSERT_TRUE(recorderFixture.DeliverBlock(LoudBlock()));

    QCloseEvent close;
    // A close event starts out accepted, so the check below passes only if the window refuses it
    // actively. Sending it directly reaches the window although it is hidden.
    QCoreApplication::sendEvent(&tray, &close);
    EXPECT_FALSE(close.isAccepted());
    // The keys that would accept or dismiss an ordinary dialog; here they must not end the program
    // while it records.
    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape })
        QTest::keyClick(&tray, key);

    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(tray.exitStepsDone());
    EXPECT_TRUE(tray.trayIcon().isVisible());
    EXPECT_EQ(recorder.state.recording, 1);
    EXPECT_TRUE(recorderFixture.DeliverBlock(LoudBlock())) << "the recorder stopped";
}

TEST(TrayWindowTest, FailedStartShowsTheMessageAndRemovesTheIcon)
{
    RecorderFixture recorderFixture({ { "Line In", true } }, NotificationArea::Present, false);
    // The second argument is the start step, and this one reports failure. Initialize must pass
    // that on, tell the user and leave no icon behind.
    TrayWindow tray(NotificationArea::Present, [] { return false; });
    EXPECT_FALSE(tray.Initialize());
    EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> { "ERROR : Memory Allocate." });
    EXPECT_FALSE(tray.trayIcon().isVisible());
}

TEST(TrayWindowTest, WithoutNotificationAreaItsWindowOffersTheCommands)
{
    RecorderFixture recorderFixture({ { "Line In", true } }, NotificationArea::Absent);
    TrayWindow& tray = *recorderFixture.tray;
    QSignalSpy finished(&tray, &TrayWindow::finished);
    // Everything below works on the tray's own window, so the test stops here if there is none.
    ASSERT_TRUE(tray.showsOwnWindow());
    EXPECT_TRUE(tray.isVisible());
    EXPECT_FALSE(tray.windowFlags().testFlag(Qt::Tool)) << "the window could not be found";

    QString opened;
    Poller closer([&] {
        opened = OpenWindowKind(tray);
        if (opened.isEmpty())
            return false;
        CloseAllModals();
        return true;
    });
    // The button runs the command directly: Setup opens, the closer notes and closes it, and only
    // then does the click return. That is why the next line can check without waiting.
    QTest::mouseClick(tray.findChild<QPushButton*>(QStringLiteral("setup")), Qt::LeftButton);
    EXPECT_EQ(opened, "Setup");

    // Set by hand, with no dialog shown, to bring the Exit guard into play. Closing this window
    // counts as Exit, so it is refused while the flag is set and runs the exit steps once it is
    // cleared.
    recorder.state.aboutOpen = true;
    EXPECT_FALSE(tray.close()) << "closed while About is open";
    recorder.state.aboutOpen = false;
    EXPECT_TRUE(tray.close());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(tray.exitStepsDone());
}

TEST(TrayWindowTest, CommandsStayReachableWhileSetupIsOpen)
{
    // Setup and About block no other window, so About can be opened over
    // Setup, while the guards keep a second Setup and Exit away.
    RecorderFixture recorderFixture({ { "Line In", true } }, NotificationArea::Absent);
    TrayWindow& tray = *recorderFixture.tray;
    // Through the window system, which drops clicks on a blocked window.
    const auto click = [&tray](const char* name) {
        // The button's centre has to be translated into the window's coordinates, because the
        // click is sent to the window and not to the button.
        auto* button = tray.findChild<QPushButton*>(QString::fromLatin1(name));
        QTest::mouseClick(
            tray.windowHandle(), Qt::LeftButton, {}, button->mapTo(&tray, button->rect().center()));
    };
    bool bothOpen = false;
    // Declared before the poller for Setup, which asks at its end whether this one has finished.
    Poller inAbout([&] {
        if (!qobject_cast<AboutDialog*>(QApplication::activeModalWidget()))
            return false;
        bothOpen = recorder.state.setupOpen && recorder.state.aboutOpen;
        QApplication::activeModalWidget()->close();
        return true;
    });
    Poller inSetup([&] {
        if (!qobject_cast<SetupDialog*>(QApplication::activeModalWidget()))
            return false;
        // The first two clicks must do nothing: the guards refuse a second Setup and an Exit while
        // Setup is open. The third opens About, and returns only after the poller above has closed
        // it.
        click("setup");
        click("exit");
        click("about");
        EXPECT_TRUE(inAbout.finished());
        // With About gone, Setup is the active modal widget again, so this closes Setup.
        QApplication::activeModalWidget()->close();
        return true;
    });
    tray.RunSetupCommand();
    EXPECT_TRUE(inSetup.finished());
    EXPECT_TRUE(bothOpen);
    // Shows that the click on Exit was refused and not merely put off until Setup had closed.
    EXPECT_FALSE(tray.exitStepsDone());
}

TEST(TrayWindowTest, MessageBoxIsModalWithOnlyOkItsIconAndTheTitle)
{
    const struct {
        Message message;
        QMessageBox::Icon icon;
    } rows[] = {
        { Message::DeviceOpen, QMessageBox::Critical },
        { Message::NoFilePath, QMessageBox::Warning },
    };
    // Outlives the loop and is taken out again at the end of the test, before it is destroyed.
    MessageBoxSink boxes;
    InstallMessageSink(&boxes);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(MessageText(row.message)));
        int boxesSeen = 0;
        Poller reader([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return false;
            ++boxesSeen;
            EXPECT_EQ(box->text().toStdString(), MessageText(row.message));
            EXPECT_EQ(box->icon(), row.icon);
            EXPECT_EQ(box->windowTitle(), "TrayWindowTest");
            EXPECT_EQ(box->buttons().size(), 1);
            // Besides the number of buttons, their kind is checked: a lone button that was not Ok
            // would pass the line above.
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return true;
        });
        // Returns only once the poller has pressed Ok, so the reader's checks have run by the next
        // line.
        ShowMessage(row.message);
        EXPECT_TRUE(reader.finished());
        EXPECT_EQ(boxesSeen, 1);
    }
    InstallMessageSink(nullptr);
}

TEST(TrayWindowTest, BlocksKeepBeingProcessedUnderEveryNestedLoop)
{
    struct Row {
        const char* name;
        QString window;
        std::function<void(TrayWindow&)> open;
    };
    const Row rows[] = {
        { "Setup dialog", "Setup", [](TrayWindow& tray) { tray.RunSetupCommand(); } },
        { "About dialog", "About", [](TrayWindow& tray) { tray.RunAboutCommand(); } },
        { "tray menu", "menu", [](TrayWindow& tray) { RightClickIcon(tray); } },
        { "message box", "box", [](TrayWindow&) { ShowMessage(Message::NoFilePath); } },
    };
    constexpr int BLOCK_COUNT = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecorderFixture recorderFixture;
        TrayWindow& tray = *recorderFixture.tray;
        MessageBoxSink boxes;
        // The message box row needs a real box with its own loop; the fixture's sink would return
        // at once and leave no window to find.
        InstallMessageSink(&boxes);
        ASSERT_TRUE(recorderFixture.OpenDevice());

        // Empty until the window is open, so that the blocks arrive while the nested loop is the
        // one running, and not before it.
        std::unique_ptr<BlockFeeder> feeder;
        int meterWhileOpen = -1;
        QColor lampWhileOpen;
        Poller inWindow(
            [&] {
                // A message box is asked for first, because OpenWindowKind does not recognise one
                // and would answer with empty text.
                const QString kind = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())
                    ? QStringLiteral("box")
                    : OpenWindowKind(tray);
                if (kind != row.window)
                    return false;
                if (!feeder)
                    feeder = std::make_unique<BlockFeeder>(recorderFixture.input, BLOCK_COUNT);
                // Comes back in a later round instead of waiting here, since the window's loop
                // must stay free to process the blocks already delivered.
                if (feeder->delivered.load() < BLOCK_COUNT)
                    return false;
                // The last block is delivered; let the window process it.
                QCoreApplication::sendPostedEvents();
                // Only Setup has a meter and a lamp; in the other rows the starting values stay
                // and are not checked.
                if (auto* setup = qobject_cast<SetupDialog*>(QApplication::activeModalWidget())) {
                    meterWhileOpen = setup->findChild<QProgressBar*>(QStringLiteral("meter"))->value();
                    lampWhileOpen = LampColour(*setup);
                }
                CloseAllModals();
                return true;
            },
            10000);
        row.open(tray);
        EXPECT_TRUE(inWindow.finished());
        // The feeder uses the input, so it is ended before the device is closed below.
        feeder.reset();
        EXPECT_EQ(recorder.state.recording, 1);
        if (row.window == "Setup") {
            EXPECT_GT(meterWhileOpen, 0);
            EXPECT_EQ(lampWhileOpen, QColor(255, 0, 0));
        }
        InstallMessageSink(&recorderFixture.messages);
        CloseCapture();
        recorderFixture.ProcessPostedEvents();
        // Pre-record second and every block, halved to 22050 Hz.
        const std::uintmax_t expectedBytes
            = WAVE_HEADER_BYTES + (BYTES_PER_SECOND + BLOCK_COUNT * BLOCK_BYTES) / 2;
        EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
        // A block dropped under the window would leave a file that is well formed but BLOCK_BYTES
        // / 2 too short, which the check above could not tell.
        EXPECT_EQ(std::filesystem::file_size(recorderFixture.RecordingPath()), expectedBytes);
    }
}

TEST(TrayWindowTest, UnderTheBoxOfAFailedCloseTheIconIsGreenAndABurstIsRecorded)
{
    RecorderFixture recorderFixture;
    TrayWindow& tray = *recorderFixture.tray;
    MessageBoxSink boxes;
    InstallMessageSink(&boxes);
    ASSERT_TRUE(recorderFixture.OpenDevice());
    for (int block = 0; block < 2; ++block)
        ASSERT_TRUE(recorderFixture.DeliverBlock(LoudBlock()));
    ASSERT_EQ(tray.lastTrayIconNumber(), 149);
    // The recording's close fails once the post-record time has passed.
    std::filesystem::remove_all(recorderFixture.RecordingPath().parent_path());

    // Few enough to keep the new recording short, and counted into the file size checked at the
    // end.
    constexpr int BURST_BLOCKS = 3;
    std::unique_ptr<BlockFeeder> burst;
    int iconWhenTheBoxOpened = 0;
    int iconDuringTheBurst = 0;
    Poller underTheBox(
        [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return false;
            // Done once, in the first round under the box: the icon is read before the burst can
            // change it, and only then does the feeder start.
            if (!burst) {
                EXPECT_EQ(box->text(), QStringLiteral("ERROR : File Close."));
                iconWhenTheBoxOpened = tray.lastTrayIconNumber();
                burst = std::make_unique<BlockFeeder>(recorderFixture.input, BURST_BLOCKS);
            }
            if (burst->delivered.load() < BURST_BLOCKS)
                return false;
            // The last block is delivered; let the window process it.
            QCoreApplication::sendPostedEvents();
            // Read while the box is still open, which shows that a new recording began under it
            // and not after Ok was pressed.
            iconDuringTheBurst = tray.lastTrayIconNumber();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return true;
        },
        10000);
    // The quiet block that ends the post-record time runs into the failing close and stays inside
    // the box until the poller has finished. The condition then stops the loop, so no further
    // quiet block is added to the new recording and its size stays predictable. The limit of 10
    // ends the loop if no box opens.
    for (int block = 0; block < 10 && !underTheBox.finished(); ++block)
        ASSERT_TRUE(recorderFixture.DeliverBlock(QuietBlock()));
    ASSERT_TRUE(underTheBox.finished());
    burst.reset();

    EXPECT_EQ(iconWhenTheBoxOpened, 148) << "nothing records while the box opens";
    EXPECT_EQ(iconDuringTheBurst, 149);
    EXPECT_EQ(recorder.state.recording, 1) << "the burst began a recording under the box";
    InstallMessageSink(&recorderFixture.messages);
    CloseCapture();
    recorderFixture.ProcessPostedEvents();
    // In the day folder made anew: the pre-record second and the burst, halved to 22050 Hz.
    EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
    // With an error_code a missing file gives a value that cannot match and the check fails; the
    // other overload would throw.
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(recorderFixture.RecordingPath(), error),
        WAVE_HEADER_BYTES + (BYTES_PER_SECOND + BURST_BLOCKS * BLOCK_BYTES) / 2);
}

TEST(TrayWindowTest, QuitFromOutsideRunsTheExitStepsUnderAnyWindow)
{
    struct Row {
        const char* name;
        int signalNumber; // SESSION_ENDS: the application's loop is told to quit
        std::function<void(TrayWindow&)> open; // runs its own loop, in which the quit comes
    };
    const Row rows[] = {
        { "nothing open, SIGTERM", SIGTERM, [](TrayWindow&) {} },
        { "Setup open, SIGINT", SIGINT, [](TrayWindow& tray) { tray.RunSetupCommand(); } },
        { "About open, SIGHUP", SIGHUP, [](TrayWindow& tray) { tray.RunAboutCommand(); } },
        { "menu open, SIGTERM", SIGTERM, [](TrayWindow& tray) { RightClickIcon(tray); } },
        { "message box open, SIGTERM", SIGTERM, [](TrayWindow&) { ShowMessage(Message::NoFilePath); } },
        { "Setup open, the session ends the loop", SESSION_ENDS,
            [](TrayWindow& tray) { tray.RunSetupCommand(); } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecorderFixture recorderFixture({ { "Line In", true } }, NotificationArea::Present, false);
        MessageBoxSink boxes;
        // Declared after the sink and the fixture it refers to, and so destroyed before them.
        RecorderApp app(recorderFixture.input, boxes, NotificationArea::Present);
        bool raised = false;
        bool iconShownAtStart = false;
        // Queued before the program's loop exists and run as soon as app.Run() has started it. The
        // tray window is looked up there, since this test does not make it itself.
        QTimer::singleShot(0, [&] {
            TrayWindow* tray = RunningTrayWindow();
            // A failed ASSERT leaves only this lambda; the program would then run on until the
            // watchdog ends it.
            ASSERT_NE(tray, nullptr);
            iconShownAtStart = tray->trayIcon().isVisible();
            // Set before the first block, so that the recording is written in the fixture's
            // folder, where the check at the end looks for it.
            recorder.settings.baseFolder = recorderFixture.folder.path().string();
            ASSERT_TRUE(recorderFixture.OpenDevice());
            for (int block = 0; block < 3; ++block)
                ASSERT_TRUE(recorderFixture.DeliverBlock(LoudBlock()));
            ASSERT_EQ(recorder.state.recording, 1);
            // Started before the window is opened, because opening it does not return while it is
            // shown. The 50 ms let the window appear first, so that the quit arrives in its nested
            // loop.
            QTimer::singleShot(50, [&] {
                raised = true;
                if (row.signalNumber == SESSION_ENDS)
                    QCoreApplication::quit();
                else
                    std::raise(row.signalNumber);
            });
            row.open(*tray);
        });
        // Ends a program that ignores the quit, so that a failure does not become a hang. The code
        // 99 also fails the check for 0 below.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            ADD_FAILURE() << "the program did not end";
            QCoreApplication::exit(99);
        });
        watchdog.start(5000);

        // Returns only when the nested loop and the program's own loop have both ended, and a quit
        // from outside must still count as a normal end.
        EXPECT_EQ(app.Run(), 0);
        // Makes sure that the quit under test ended the program; without it, one that stopped
        // early by itself would pass.
        EXPECT_TRUE(raised);
        EXPECT_TRUE(iconShownAtStart);
        EXPECT_FALSE(recorderFixture.input.IsOpen());
        // Cleared on the way out, so that nothing can reach the window through the recorder once
        // it is gone.
        EXPECT_EQ(recorder.state.trayWindow, nullptr);
        // Three loud blocks were being recorded when the quit came, so a complete file shows that
        // the recording was finished properly and not just cut off.
        EXPECT_EQ(CompleteWaveFileProblem(recorderFixture.RecordingPath(), STANDARD_RATE_HZ), "");
    }
}

}
