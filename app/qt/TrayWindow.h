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
// Without a notification area the window itself is shown, small, with the
// state icon and the Setup, About and Exit commands, so that the recorder stays
// usable and can be closed.
#pragma once

#include <QSystemTrayIcon>
#include <QWidget>

#include "platform/WaveInput.h"

class QLabel;
class QMenu;
class QTimer;

enum class NotificationArea {
    Detect, // ask the desktop at start-up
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

    // Adds the tray icon, LoadDefaults, becomes recorder.state.trayWindow and
    // starts the audio path. On failure shows "ERROR : Memory Allocate.",
    // removes the icon and returns false: the program then ends.
    [[nodiscard]] bool Initialize();

    // From any thread: carried over as events to this window's thread.
    void PostBufferDone(WaveInHandle device, WaveHeader* header) override;
    void PostDeviceLost(WaveInHandle device) override;

    // What the tray icon reports: a left click (Trigger) opens Setup unless it
    // is open; a right click (Context) shows the menu; anything else is ignored.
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

    [[nodiscard]] QSystemTrayIcon& trayIcon() { return *notifyIcon; }
    [[nodiscard]] QMenu& trayMenu() { return *menu; }
    // The icon number (147, 148, 149) last put on the tray icon.
    [[nodiscard]] int lastTrayIconNumber() const { return lastTrayIcon; }
    [[nodiscard]] bool showsOwnWindow() const { return ownWindow; }
    [[nodiscard]] bool exitStepsDone() const { return exited; }

signals:
    // The Exit steps are done: the program's loop should end.
    void finished();

protected:
    bool event(QEvent* event) override;
    // Close requests and Enter/Escape on the hidden window end nothing: only
    // Exit does. The shown window's close box is Exit.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildOwnWindow();
    void ShowDeviceState();
    void SetTrayIcon(int iconNumber);
    void RunSetupDialog();
    void RunExitSteps();
    void TryExitFromOutside();

    CaptureInitializer initializeCapture;
    bool ownWindow = false;
    QSystemTrayIcon* notifyIcon = nullptr;
    QMenu* menu = nullptr;
    QAction* setupAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* exitAction = nullptr;
    QLabel* stateIcon = nullptr; // in the shown window only
    QTimer* exitRetry = nullptr;

    int lastTrayIcon = 0;
    int lastLampIndex = -1; // none
    int blockStepDepth = 0; // block steps on the stack, under nested loops
    bool initialized = false;
    bool exiting = false;
    bool exited = false;
};
