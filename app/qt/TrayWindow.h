// app/qt/TrayWindow.h - the hidden main window: tray icon, menu, blocks, Exit.
//
// It lives as long as the program and is never shown while a notification
// area exists. It is the capture device's notification target: devices post
// each returned buffer from their own thread as an event to it, and whichever
// event loop runs at that moment (the main loop, Setup, About, the menu, a
// message box) delivers it, so recording, meter and lamp go on under all of
// them. After every block the tray icon and, while Setup is open, its lamp
// show the new DeviceState.
//
// Reconnecting (Reconnection.h), a lost input is tried again on the window's
// own timer every RECONNECT_INTERVAL until it answers or the user decides.
// Every loop runs the timer too, so the loss's box waits for the user while
// the recorder does not: the icon is blue while the input is awaited, green
// once it is back, and an open Setup dialog shows the device open again.
//
// The menu Setup, About, Exit belongs to the tray icon: an XEmbed tray's
// icon pops it up on a right click, a StatusNotifier panel reads it over the
// bus and shows it itself (one that draws no menus has the window pop it up).
// Its commands run from the event loop once the menu has closed, with their
// guards.
//
// Started before any notification area, the window waits a few seconds for
// one (a login session starts its panel and its programs side by side), and
// then shows itself instead, small, with the state icon and the Setup, About
// and Exit commands, so that the recorder stays usable and can be closed.
// When a notification area comes later, the icon takes the window's place.
#pragma once

#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>

#include "platform/WaveInput.h"

class NotificationAreaWatch;
class QLabel;
class QMenu;
class QTimer;

enum class NotificationArea {
    Detect, // look for one from start-up on
    Present, // use the tray icon
    Absent, // show the window instead
};

class TrayWindow final : public QWidget, public WaveNotificationTarget {
    Q_OBJECT

public:
    using CaptureInitializer = bool (*)();

    // initializeCapture is the start-up of the audio path (InitializeCapture);
    // a test may put a failing one in its place.
    explicit TrayWindow(
        NotificationArea area = NotificationArea::Detect, CaptureInitializer initializeCapture = nullptr);
    // Runs FinishAfterLoop, so no device posts to a window that is gone.
    ~TrayWindow() override;

    // Adds the tray icon (or, with Detect, starts looking for a notification
    // area), LoadDefaults, becomes recorder.state.trayWindow and starts the
    // audio path. On failure shows "ERROR : Memory Allocate.", removes the
    // icon and returns false: the program then ends.
    [[nodiscard]] bool Initialize();
    // From the program's loop once it runs: start (the command line's
    // settings), its messages held until it has returned and an input it left
    // awaited is being tried, so that the tries go on under their box.
    void RunAfterStart(std::function<void()> start);

    // From any thread: carried over as events to this window's thread.
    void PostBufferDone(WaveInHandle device, WaveHeader* header) override;
    void PostDeviceLost(WaveInHandle device) override;

    // What the tray icon reports: a left click (Trigger) opens Setup unless it
    // is open; a right click (Context) pops the menu up at the cursor unless
    // it shows already; anything else is ignored.
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
    // The menu's commands, with their guards: Setup is ignored while Setup is
    // open, About while About is open, Exit while either is.
    void RunSetupCommand();
    void RunAboutCommand();
    void RunExitCommand();
    // A quit from outside (a signal, the session ending): closes whatever
    // dialog, box or menu is open and runs the Exit steps as soon as no nested
    // loop is left, so an open recording ends as a complete file.
    void RequestExitFromOutside();
    // Once the program's loop has returned: the Exit steps, if the loop ended
    // some other way than through them (the session ending).
    void FinishAfterLoop();

    // Made at once with Present, with Detect once a notification area is found.
    [[nodiscard]] bool hasTrayIcon() const { return notifyIcon != nullptr; }
    [[nodiscard]] QSystemTrayIcon& trayIcon() { return *notifyIcon; }
    [[nodiscard]] QMenu& trayMenu() { return *menu; }
    // The icon number (147, 148, 149) last put on the tray icon.
    [[nodiscard]] int lastTrayIconNumber() const { return lastTrayIcon; }
    [[nodiscard]] bool showsOwnWindow() const { return ownWindow; }
    [[nodiscard]] bool exitStepsDone() const { return exited; }

signals:
    // The Exit steps are done: the program's loop should end.
    void finished();
    // An awaited input answered: the device is open and armed again, perhaps
    // under another number (recorder.settings.deviceId).
    void awaitedInputBack();

protected:
    bool event(QEvent* event) override;
    // Close requests and Enter/Escape on the hidden window end nothing: only
    // Exit does. The shown window's close box is Exit.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void MakeTrayIcon();
    void UseFoundNotificationArea();
    void ShowOwnWindow();
    void BuildOwnWindow();
    void ShowDeviceState();
    void RetryWhileAwaited();
    void OnReconnectTimer();
    void SetTrayIcon(int iconNumber);
    // Also ends the watch for a notification area: none is wanted any more.
    void HideTrayIcon();
    void RunSetupDialog();
    void RunExitSteps();
    void TryExitFromOutside();

    CaptureInitializer initializeCapture;
    bool ownWindow = false;
    QSystemTrayIcon* notifyIcon = nullptr;
    NotificationAreaWatch* areaWatch = nullptr; // with Detect, until an area is used
    QTimer* areaWait = nullptr; // ends the wait for one at start-up
    QMenu* menu = nullptr;
    QAction* setupAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* exitAction = nullptr;
    QLabel* stateIcon = nullptr; // in the shown window only
    QTimer* exitRetry = nullptr;
    QTimer* reconnectRetry = nullptr; // runs while an input is awaited

    int lastTrayIcon = 0;
    int lastLampIndex = -1; // none
    int blockStepDepth = 0; // block steps on the stack, under nested loops
    bool initialized = false;
    bool exiting = false;
    bool exited = false;
};
