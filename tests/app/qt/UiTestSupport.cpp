/*
 * Drives real widgets with synthetic mouse and key events, and runs the recorder on a scripted
 * input device. A Poller is set up before the test enters a blocking dialog or menu loop; its
 * timers then run the step inside that loop, where the step can click, choose and type.
 * RecorderFixture installs its device before it starts the tray window and takes the two down in
 * reverse order. DeliverBlock fills a queued buffer and then runs the posted events, so the
 * notification has been handled when it returns.
 */
#include "tests/app/qt/UiTestSupport.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

#include "capture/CaptureControl.h"

Poller::Poller(std::function<bool()> step, int timeoutMs)
    : step(std::move(step))
{
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
        // The step is tried again at each tick until it returns true. Success stops the watchdog
        // as well, which would otherwise close windows opened later.
        if (!done && this->step()) {
            done = true;
            timer.stop();
            watchdog.stop();
        }
    });
    watchdog.setSingleShot(true);
    watchdog.setInterval(timeoutMs);
    QObject::connect(&watchdog, &QTimer::timeout, [this] {
        timedOut = true;
        timer.stop();
        CloseAllModals();
    });
    timer.start();
    watchdog.start();
}

bool Poller::WaitUntilFinished()
{
    while (!done && !timedOut)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done;
}

void CloseAllModals()
{
    // A window may refuse to close and would be found again each time, so the attempts are
    // bounded. Popups go first, since a menu can lie over a dialog.
    for (int attempt = 0; attempt < 10; ++attempt) {
        QWidget* open = QApplication::activePopupWidget();
        if (!open)
            open = QApplication::activeModalWidget();
        if (!open)
            return;
        open->close();
    }
}

void ClickButton(QAbstractButton* button)
{
    // A check box laid out wider than its text ignores a click on the empty part.
    QPoint where = button->rect().center();
    const auto indicatorOf = [button](QStyle::SubElement element) {
        QStyleOptionButton option;
        option.initFrom(button);
        return button->style()->subElementRect(element, &option, button).center();
    };
    if (qobject_cast<QCheckBox*>(button))
        where = indicatorOf(QStyle::SE_CheckBoxIndicator);
    else if (qobject_cast<QRadioButton*>(button))
        where = indicatorOf(QStyle::SE_RadioButtonIndicator);
    QTest::mouseClick(button, Qt::LeftButton, {}, where);
}

void ChooseListEntry(QComboBox* list, int entry)
{
    list->showPopup();
    QAbstractItemView* view = list->view();
    if (!QTest::qWaitFor([view] { return view->isVisible(); }))
        return;
    // Entries are measured once the popup shows, in viewport coordinates, so the mouse events go
    // to the viewport too.
    const QRect item = view->visualRect(view->model()->index(entry, 0));
    // The popup ignores a release that comes too soon after it opened, unless
    // the mouse has moved inside it first.
    QTest::mouseMove(view->viewport(), view->viewport()->rect().bottomRight());
    QTest::mouseMove(view->viewport(), item.center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    static_cast<void>(QTest::qWaitFor([view] { return !view->isVisible(); }));
}

void TypeInto(QWidget* widget, const QString& text)
{
    widget->setFocus();
    QTest::keyClicks(widget, text);
}

RecorderFixture::RecorderFixture(std::vector<ScriptedDevice> devices, NotificationArea area, bool startTray)
    : input(std::move(devices))
{
    UseWaveInput(&input);
    if (!startTray)
        return;
    tray = std::make_unique<TrayWindow>(area);
    // A constructor cannot use a fatal assertion, which returns from its function, so the failure
    // is recorded and the test goes on.
    if (!tray->Initialize())
        ADD_FAILURE() << "the tray window did not start";
    recorder.settings.baseFolder = folder.path().string();
}

TrayWindow* RunningTrayWindow()
{
    return dynamic_cast<TrayWindow*>(recorder.state.trayWindow);
}

RecorderFixture::~RecorderFixture()
{
    CloseAllModals();
    // The tray window goes while the device is still installed; the device is then uninstalled
    // before the member behind it is destroyed.
    tray.reset();
    UseWaveInput(nullptr);
}

bool RecorderFixture::OpenDevice()
{
    if (::chdir(recorder.settings.baseFolder.c_str()) != 0)
        return false;
    return OpenCapture();
}

bool RecorderFixture::DeliverBlock(const std::vector<std::uint8_t>& block)
{
    if (!input.FillNext(block))
        return false;
    ProcessPostedEvents();
    return true;
}

void RecorderFixture::ProcessPostedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

std::filesystem::path RecorderFixture::RecordingPath() const
{
    return folder.path() / "20260105" / "093000.wav";
}
