#include "app/qt/TrayWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <utility>

#include "app/qt/AboutDialog.h"
#include "app/qt/DialogFont.h"
#include "app/qt/DialogUnits.h"
#include "app/qt/NotificationAreaWatch.h"
#include "app/qt/RecorderResources.h"
#include "app/qt/SetupDialog.h"
#include "capture/CaptureControl.h"
#include "capture/Reconnection.h"
#include "core/GateController.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "platform/MessageSink.h"
#include "platform/StatusTarget.h"

namespace {

const QString TRAY_TIP = QStringLiteral("Vosgrave");
constexpr int NO_LAMP_INDEX = -1;
constexpr int EXIT_RETRY_MILLISECONDS = 10;
constexpr int STATE_ICON_PIXELS = 16;
// A login session starts its panel and its programs side by side; the
// autostart entry gives the panel a head start as well.
constexpr int NOTIFICATION_AREA_WAIT_MILLISECONDS = 5000;

// A static local is initialised once even when threads race, which matters because the first call
// may come from a device's thread through PostBufferDone.
QEvent::Type BufferDoneType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type DeviceLostType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Holds the header by pointer only, so the header must outlive its wait in the event queue.
class BufferDoneEvent final : public QEvent {
public:
    BufferDoneEvent(WaveInHandle device, WaveHeader* header)
        : QEvent(BufferDoneType())
        , device(device)
        , header(header)
    {
    }
    const WaveInHandle device;
    WaveHeader* const header;
};

class DeviceLostEvent final : public QEvent {
public:
    explicit DeviceLostEvent(WaveInHandle device)
        : QEvent(DeviceLostType())
        , device(device)
    {
    }
    const WaveInHandle device;
};

int TrayIconOf(DeviceState state)
{
    switch (state) {
    case DeviceState::Recording:
        return TRAY_ICON_RECORDING;
    case DeviceState::Armed:
        return TRAY_ICON_ARMED;
    case DeviceState::Closed:
        break;
    }
    return TRAY_ICON_CLOSED;
}

// Closes the open menu and every modal window, topmost first. Each close only
// asks its nested loop to end; the loops return as the stack unwinds.
void CloseOpenWindows()
{
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    QWidget* previous = nullptr;
    while (QWidget* modal = QApplication::activeModalWidget()) {
        // A window that refuses to close is still the active one on the next turn; stopping there
        // keeps the loop from spinning.
        if (modal == previous)
            break;
        modal->close();
        previous = modal;
    }
}

// Keeps count of the block steps under way while a nested loop runs inside one.
class DepthGuard {
public:
    // Counts through a reference to the window's own counter, so leaving the block step by an
    // exception also takes the count back down.
    explicit DepthGuard(int& depth)
        : depth(depth)
    {
        ++depth;
    }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth;
};

// Alone, a dialog opens where the toolkit centres it on the screen. Opened
// over the other one (Setup over About or About over Setup), it opens one
// caption step below and to the right of that one's corner instead, so
// neither hides the other's caption, kept inside the screen's work area.
void CascadeOverTheOtherDialog(QDialog& dialog)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const bool otherDialog = qobject_cast<SetupDialog*>(window) || qobject_cast<AboutDialog*>(window);
        if (window == &dialog || !otherDialog || !window->isVisible())
            continue;
        const int step = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight);
        const QRect workArea = window->screen()->availableGeometry();
        const QPoint corner = window->frameGeometry().topLeft() + QPoint(step, step);
        const int right = std::max(workArea.left(), workArea.right() + 1 - dialog.width());
        const int bottom = std::max(workArea.top(), workArea.bottom() + 1 - dialog.height());
        dialog.move(
            std::clamp(corner.x(), workArea.left(), right), std::clamp(corner.y(), workArea.top(), bottom));
        return;
    }
}

}

TrayWindow::TrayWindow(NotificationArea area, CaptureInitializer initializeCapture)
    : QWidget(nullptr, Qt::Tool)
    , initializeCapture(initializeCapture ? initializeCapture : InitializeCapture)
{
    LoadRecorderResources();
    setWindowTitle(TRAY_TIP);
    setWindowIcon(ApplicationIcon());

    menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("trayMenu"));
    setupAction = menu->addAction(QStringLiteral("Setup"));
    aboutAction = menu->addAction(QStringLiteral("About"));
    menu->addSeparator();
    exitAction = menu->addAction(QStringLiteral("Exit"));
    // Queued: the commands run nested loops, and Exit removes the icon, none
    // of which may happen inside the menu's mouse handler or, on a
    // StatusNotifier panel, inside the bus call that chose the item.
    connect(setupAction, &QAction::triggered, this, &TrayWindow::RunSetupCommand, Qt::QueuedConnection);
    connect(aboutAction, &QAction::triggered, this, &TrayWindow::RunAboutCommand, Qt::QueuedConnection);
    connect(exitAction, &QAction::triggered, this, &TrayWindow::RunExitCommand, Qt::QueuedConnection);

    exitRetry = new QTimer(this);
    exitRetry->setInterval(EXIT_RETRY_MILLISECONDS);
    connect(exitRetry, &QTimer::timeout, this, &TrayWindow::TryExitFromOutside);

    reconnectRetry = new QTimer(this);
    reconnectRetry->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(RECONNECT_INTERVAL));
    connect(reconnectRetry, &QTimer::timeout, this, &TrayWindow::OnReconnectTimer);

    switch (area) {
    case NotificationArea::Present:
        MakeTrayIcon();
        break;
    case NotificationArea::Absent:
        ownWindow = true;
        BuildOwnWindow();
        break;
    case NotificationArea::Detect:
        areaWatch = new NotificationAreaWatch(this);
        connect(areaWatch, &NotificationAreaWatch::hostFound, this, &TrayWindow::UseFoundNotificationArea);
        areaWait = new QTimer(this);
        areaWait->setSingleShot(true);
        areaWait->setInterval(NOTIFICATION_AREA_WAIT_MILLISECONDS);
        connect(areaWait, &QTimer::timeout, this, &TrayWindow::ShowOwnWindow);
        break;
    }
}

TrayWindow::~TrayWindow()
{
    // After a failed Initialize this does nothing, yet the window is still published in
    // recorder.state, so the pointer is cleared separately. The comparison leaves another window's
    // entry alone.
    FinishAfterLoop();
    if (recorder.state.trayWindow == this)
        recorder.state.trayWindow = nullptr;
}

void TrayWindow::MakeTrayIcon()
{
    notifyIcon = new QSystemTrayIcon(this);
    notifyIcon->setContextMenu(menu);
    notifyIcon->setToolTip(TRAY_TIP);
    // Queued: Setup runs a nested loop, which may not run inside the icon's
    // own mouse handler or bus call.
    connect(
        notifyIcon, &QSystemTrayIcon::activated, this, &TrayWindow::OnTrayActivated, Qt::QueuedConnection);
}

void TrayWindow::UseFoundNotificationArea()
{
    if (exiting)
        return;
    if (!notifyIcon) {
        MakeTrayIcon();
        SetTrayIcon(lastTrayIcon);
        notifyIcon->show();
    }
    // The toolkit makes up its own mind: it may find no tray in what was
    // found (a StatusNotifier watcher that does not describe its
    // properties); then the window stays and the watch goes on for a tray.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    areaWatch->Stop();
    areaWait->stop();
    if (ownWindow) {
        ownWindow = false;
        hide();
    }
}

void TrayWindow::ShowOwnWindow()
{
    if (exiting || ownWindow)
        return;
    ownWindow = true;
    if (!stateIcon)
        BuildOwnWindow();
    SetTrayIcon(lastTrayIcon);
    show();
}

void TrayWindow::BuildOwnWindow()
{
    setWindowFlags(Qt::Window);
    setFont(DialogFont());
    const DialogUnits units(font());

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(units.x(7), units.y(7), units.x(7), units.y(7));
    layout->setHorizontalSpacing(units.x(4));
    layout->setVerticalSpacing(units.y(4));
    layout->setSizeConstraint(QLayout::SetFixedSize);

    stateIcon = new QLabel(this);
    stateIcon->setObjectName(QStringLiteral("stateIcon"));
    layout->addWidget(stateIcon, 0, 0, Qt::AlignTop);
    auto* note
        = new QLabel(QStringLiteral("No notification area was found:\nVosgrave runs in this window."), this);
    note->setObjectName(QStringLiteral("note"));
    note->setTextFormat(Qt::PlainText);
    layout->addWidget(note, 0, 1, 1, 3);

    const struct {
        const char* name;
        QString text;
        void (TrayWindow::*command)();
    } commands[] = {
        { "setup", QStringLiteral("Setup"), &TrayWindow::RunSetupCommand },
        { "about", QStringLiteral("About"), &TrayWindow::RunAboutCommand },
        { "exit", QStringLiteral("Exit"), &TrayWindow::RunExitCommand },
    };
    // Column 0 holds the state icon, so the buttons take columns 1 to 3, under the note that spans
    // them.
    int column = 1;
    for (const auto& command : commands) {
        auto* button = new QPushButton(command.text, this);
        button->setObjectName(QString::fromLatin1(command.name));
        button->setMinimumSize(units.size(50, 14));
        connect(button, &QPushButton::clicked, this, command.command);
        layout->addWidget(button, 1, column++);
    }
}

bool TrayWindow::Initialize()
{
    SetTrayIcon(TRAY_ICON_CLOSED);
    if (notifyIcon)
        notifyIcon->show();

    LoadDefaults();
    recorder.state.trayWindow = this;
    if (!initializeCapture()) {
        ShowMessage(Message::MemoryAllocate);
        // The icon would otherwise stay behind in the notification area.
        HideTrayIcon();
        return false;
    }
    initialized = true;
    if (ownWindow)
        show();
    if (areaWatch) {
        areaWait->start();
        areaWatch->Start();
    }
    return true;
}

void TrayWindow::RunAfterStart(std::function<void()> start)
{
    QMetaObject::invokeMethod(
        this,
        [this, start = std::move(start)] {
            if (exiting)
                return;
            // A failed --open may leave its input awaited: the tries are under
            // way before its box opens.
            const MessageHold messagesAfterTheStart;
            start();
            RetryWhileAwaited();
        },
        Qt::QueuedConnection);
}

void TrayWindow::PostBufferDone(WaveInHandle device, WaveHeader* header)
{
    QCoreApplication::postEvent(this, new BufferDoneEvent(device, header));
}

void TrayWindow::PostDeviceLost(WaveInHandle device)
{
    QCoreApplication::postEvent(this, new DeviceLostEvent(device));
}

bool TrayWindow::event(QEvent* event)
{
    if (event->type() == BufferDoneType()) {
        const auto& done = static_cast<const BufferDoneEvent&>(*event);
        const DepthGuard depth(blockStepDepth);
        // A box of the step opens under the icon of the state it left.
        const MessageHold messagesAfterTheIcon;
        ProcessBlock(MM_WIM_DATA, done.device, done.header);
        ShowDeviceState();
        return true;
    }
    if (event->type() == DeviceLostType()) {
        const auto& lost = static_cast<const DeviceLostEvent&>(*event);
        const DepthGuard depth(blockStepDepth);
        if (Reconnecting()) {
            // The device is closed before the box opens: the box shows under
            // the blue icon, with the tries already under way.
            const MessageHold messagesAfterTheIcon;
            CaptureDeviceLost(lost.device);
            ShowDeviceState();
            RetryWhileAwaited();
        } else {
            CaptureDeviceLost(lost.device);
            ShowDeviceState();
        }
        return true;
    }
    return QWidget::event(event);
}

// Runs after each block step, so it touches the icon and the lamp only when the state differs from
// what they last showed.
void TrayWindow::ShowDeviceState()
{
    const DeviceState state = CurrentDeviceState();
    const int iconNumber = TrayIconOf(state);
    if (iconNumber != lastTrayIcon)
        SetTrayIcon(iconNumber);

    // The state's numeric value is the index into statusBitmaps, so the enum's order and that
    // array must agree.
    const int lampIndex = static_cast<int>(state);
    StatusTarget* lamp = recorder.state.statusTarget;
    if (lampIndex != lastLampIndex && lamp) {
        lamp->SetStatusBitmap(recorder.state.statusBitmaps[static_cast<std::size_t>(lampIndex)]);
        lastLampIndex = lampIndex;
    }
}

void TrayWindow::RetryWhileAwaited()
{
    if (AwaitingInput() && !reconnectRetry->isActive())
        reconnectRetry->start();
}

void TrayWindow::OnReconnectTimer()
{
    if (exiting)
        return;
    if (!AwaitingInput()) {
        // The user opened, closed or chose a device: nothing is tried any more.
        reconnectRetry->stop();
        return;
    }
    if (!RetryInput())
        return;
    reconnectRetry->stop();
    ShowDeviceState();
    emit awaitedInputBack();
}

void TrayWindow::SetTrayIcon(int iconNumber)
{
    const QIcon icon(IconPath(iconNumber));
    if (notifyIcon)
        notifyIcon->setIcon(icon);
    if (stateIcon)
        stateIcon->setPixmap(icon.pixmap(STATE_ICON_PIXELS, STATE_ICON_PIXELS));
    lastTrayIcon = iconNumber;
}

void TrayWindow::OnTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (exiting)
        return;
    if (reason == QSystemTrayIcon::Context) {
        // An XEmbed tray's icon has popped its menu up by now, and a
        // StatusNotifier panel that draws menus shows it itself; a panel
        // that draws none hands the right click over instead.
        if (!menu->isVisible())
            menu->popup(QCursor::pos());
        return;
    }
    if (reason == QSystemTrayIcon::Trigger && !recorder.state.setupOpen)
        RunSetupDialog();
}

void TrayWindow::RunSetupCommand()
{
    if (recorder.state.setupOpen || exiting)
        return;
    RunSetupDialog();
}

void TrayWindow::RunSetupDialog()
{
    SetupDialog setup;
    // The dialog sets the lamp itself when it opens and after each Open or
    // Close; the block step must compare against what the lamp really shows.
    lastLampIndex = NO_LAMP_INDEX;
    connect(&setup, &SetupDialog::statusLampSet, this, [this](int lampIndex) { lastLampIndex = lampIndex; });
    connect(this, &TrayWindow::awaitedInputBack, &setup, &SetupDialog::ShowDeviceOpenedAgain);
    CascadeOverTheOtherDialog(setup);
    setup.exec();
}

void TrayWindow::RunAboutCommand()
{
    if (recorder.state.aboutOpen || exiting)
        return;
    AboutDialog about;
    CascadeOverTheOtherDialog(about);
    about.exec();
}

void TrayWindow::RunExitCommand()
{
    const RecorderState& state = recorder.state;
    // A refused Exit is dropped, not remembered; RequestExitFromOutside is the one that keeps
    // trying.
    if (state.setupOpen || state.aboutOpen || exiting)
        return;
    RunExitSteps();
}

void TrayWindow::RunExitSteps()
{
    // ShutdownCapture may show a message, whose loop could deliver a click.
    exiting = true;
    reconnectRetry->stop();
    ShutdownCapture();
    HideTrayIcon();
    hide();
    exited = true;
    emit finished();
}

void TrayWindow::RequestExitFromOutside()
{
    if (exited || !initialized)
        return;
    TryExitFromOutside();
}

void TrayWindow::TryExitFromOutside()
{
    if (exited || exiting)
        return;
    // Done again on each retry, so a window opened since the last try is closed too.
    CloseOpenWindows();
    const RecorderState& state = recorder.state;
    // Closing Setup only asks its loop to end; if this call runs inside that loop, setupOpen stays
    // true until the stack unwinds and the dialog is destroyed. The first try then starts the
    // timer, and a later one, at 10 ms intervals, finds everything clear and goes on to
    // RunExitSteps.
    const bool nestedLoopLeft = state.setupOpen || state.aboutOpen || blockStepDepth > 0
        || QApplication::activeModalWidget() || QApplication::activePopupWidget();
    if (nestedLoopLeft) {
        exitRetry->start();
        return;
    }
    exitRetry->stop();
    RunExitSteps();
}

void TrayWindow::FinishAfterLoop()
{
    if (!initialized || exited || exiting)
        return;
    exiting = true;
    reconnectRetry->stop();
    ShutdownCapture();
    HideTrayIcon();
    exited = true;
}

void TrayWindow::HideTrayIcon()
{
    if (areaWatch) {
        areaWatch->Stop();
        areaWait->stop();
    }
    if (notifyIcon)
        notifyIcon->hide();
}

void TrayWindow::closeEvent(QCloseEvent* event)
{
    // While Setup or About is open, RunExitCommand returns without exiting, so exited stays false
    // and the close request is refused below.
    if (ownWindow && !exited)
        RunExitCommand();
    if (exited)
        event->accept();
    else
        event->ignore();
}

void TrayWindow::keyPressEvent(QKeyEvent* event)
{
    // Accepting the three keys ends their handling here; other keys keep QWidget's default.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
