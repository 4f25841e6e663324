// app/qt/QuitSignals.h - SIGTERM, SIGINT and SIGHUP turned into a Qt signal.
//
// A signal handler may do almost nothing, so it only writes a byte into a
// socket pair; the event loop reads it and emits quitRequested on the user-
// interface thread, where the recorder can close its recording properly.
#pragma once

#include <QObject>

class QSocketNotifier;

class QuitSignals final : public QObject {
    Q_OBJECT

public:
    // Installs the handlers for the three; one instance per process.
    explicit QuitSignals(QObject* parent = nullptr);
    // Puts back the previous handlers.
    ~QuitSignals() override;

signals:
    void quitRequested(int signalNumber);

private:
    void ReadPendingSignals();

    QSocketNotifier* notifier = nullptr;
};
