// tests/app/qt/UiTestSupport.h - driving real widgets offscreen, and a recorder
// running on the scriptable device behind a real tray window.
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/TrayWindow.h"
#include "core/RecorderState.h"
#include "platform/scripted/ScriptedWaveInput.h"
#include "tests/support/TestBlocks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaveFileCheck.h"

class QAbstractButton;
class QComboBox;
class QSlider;
class QWidget;

// Runs step every 10 ms in whatever event loop is running (a dialog's, a
// menu's, a message box's) until it returns true. A watchdog closes every
// modal window and menu after timeoutMs, and finished() stays false, so a
// window that never opens or never closes fails the test instead of hanging it.
class Poller {
public:
    explicit Poller(std::function<bool()> step, int timeoutMs = 5000);
    [[nodiscard]] bool finished() const { return done; }
    // Lets the poller run in a loop of its own until finished or timed out.
    [[nodiscard]] bool WaitUntilFinished();

private:
    std::function<bool()> step;
    QTimer timer;
    QTimer watchdog;
    bool done = false;
    bool timedOut = false;
};

// Closes every menu and modal window that a failed test left open.
void CloseAllModals();

// User actions, the way a user takes them.
void ClickButton(QAbstractButton* button); // a check box or radio button on its indicator
void ChooseListEntry(QComboBox* list, int entry); // through the list's popup
void TypeInto(QWidget* widget, const QString& text);

// The recorder as the program starts it, on the scriptable device: a tray
// window that believes in a notification area, initialised (defaults, capture
// buffers), recording into a temporary folder at a fixed time, messages recorded.
class RecorderFixture {
public:
    // Without a tray window (startTray false) the test starts the program
    // itself, as RecorderApp does.
    explicit RecorderFixture(
        std::vector<ScriptedDevice> devices = { { "Line In", true }, { "USB Microphone", true } },
        NotificationArea area = NotificationArea::Present, bool startTray = true);
    ~RecorderFixture();

    // Opens the device the way the Setup dialog's button does (the folder
    // entered first) and checks that it worked.
    [[nodiscard]] bool OpenDevice();
    // Hands the block to the device's oldest queued buffer and lets the tray
    // window process the notification. False when the device held no buffer.
    bool DeliverBlock(const std::vector<std::uint8_t>& block);
    void ProcessPostedEvents();
    // The recording the fixed clock names: BASE/20260105/093000.wav.
    [[nodiscard]] std::filesystem::path RecordingPath() const;

    TemporaryDirectory folder;
    RecordingMessageSink messages;
    FixedLocalClock clock { { 2026, 1, 5, 9, 30, 0 } };
    ScriptedWaveInput input;
    std::unique_ptr<TrayWindow> tray;
};

// The tray window the running program notifies, from recorder.state.
[[nodiscard]] TrayWindow* RunningTrayWindow();
