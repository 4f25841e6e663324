/*
 * Turns SIGTERM, SIGINT and SIGHUP into the Qt signal quitRequested. The handler writes the
 * signal's number as one byte into a socket pair, and a notifier on the other end has the event
 * loop read it, so slots run outside the handler. The sockets and saved actions are shared by the
 * whole process, so only one object may exist at a time.
 */
#include "app/qt/QuitSignals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> QUIT_SIGNALS { SIGTERM, SIGINT, SIGHUP };

// [0] is written by the handler, [1] read by the event loop.
int signalSockets[2] = { -1, -1 };
std::array<struct sigaction, QUIT_SIGNALS.size()> previousActions {};

void WriteSignalNumber(int signalNumber)
{
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing can be done about a full or closed socket inside a handler.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
    errno = savedErrno;
}

}

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return;
    ::fcntl(signalSockets[0], F_SETFL, O_NONBLOCK);
    ::fcntl(signalSockets[1], F_SETFL, O_NONBLOCK);
    notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignals::ReadPendingSignals);

    struct sigaction action = {};
    action.sa_handler = WriteSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < QUIT_SIGNALS.size(); ++i)
        ::sigaction(QUIT_SIGNALS[i], &action, &previousActions[i]);
}

QuitSignals::~QuitSignals()
{
    if (!notifier)
        return;
    // The former actions come back first, so that no handler writes to a closed descriptor.
    for (std::size_t i = 0; i < QUIT_SIGNALS.size(); ++i)
        ::sigaction(QUIT_SIGNALS[i], &previousActions[i], nullptr);
    delete notifier;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
}

void QuitSignals::ReadPendingSignals()
{
    unsigned char byte = 0;
    // One activation may cover several signals; the non-blocking read ends the loop once the
    // socket is empty.
    while (::read(signalSockets[1], &byte, 1) == 1)
        emit quitRequested(byte);
}
