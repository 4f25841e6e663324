#include "app/qt/RecorderApp.h"

#include <QApplication>
#include <QTimer>

#include <optional>
#include <utility>

#include "app/qt/DialogFont.h"
#include "app/qt/QuitSignals.h"
#include "app/qt/RecorderResources.h"
#include "options/TrayOnCloseCommands.h"
#include "platform/MessageSink.h"
#include "platform/WaveInput.h"

namespace {

constexpr int EXIT_STARTUP_FAILED = 1;

}

RecorderApp::RecorderApp(WaveInput& input, MessageSink& messages, NotificationArea area, TrayOptions options)
    : input(input)
    , messages(messages)
    , area(area)
    , options(std::move(options))
{
}

RecorderApp::~RecorderApp()
{
    InstallMessageSink(nullptr);
    UseWaveInput(nullptr);
}

int RecorderApp::Run()
{
    // The tray window is never shown, so the last visible window closing
    // (Setup, About, a message) must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(DialogFont());
    QApplication::setWindowIcon(ApplicationIcon());
    InstallMessageSink(&messages);
    UseWaveInput(&input);

    // Before the window, so that it ends after the window's last recording.
    std::optional<TrayOnCloseCommands> onClose;
    QTimer onClosePoll;
    if (options.onClose.program) {
        onClose.emplace(options.onClose);
        // Queued, not in the timer's own call: Qt fires no timer inside its
        // own timeout, so a box opened there would stop the polling under it.
        QObject::connect(
            &onClosePoll, &QTimer::timeout, &onClosePoll, [&onClose] { onClose->Poll(); },
            Qt::QueuedConnection);
        onClosePoll.start(ON_CLOSE_POLL_INTERVAL);
    }
    TrayWindow window(area);
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &window, &TrayWindow::RequestExitFromOutside);
    QObject::connect(&window, &TrayWindow::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    if (!window.Initialize())
        return EXIT_STARTUP_FAILED;
    // From the program's loop, as a press of Open would come: its messages
    // then show in the running program, and the blocks it brings follow.
    window.RunAfterStart([this] { ApplyTrayOptions(options); });
    const int status = QApplication::exec();
    // A quit from the desktop session ends the loop without Exit; every
    // nested loop has returned by now, so the device can be closed safely.
    window.FinishAfterLoop();
    return status;
}
