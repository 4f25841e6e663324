/*
 * Polls for a system tray host and emits hostFound whenever a look finds one, until Stop. Each
 * look first checks the X selection, waiting for the X server's reply, and turns to the session
 * bus only if that finds no tray. The bus answers later through the event loop, so hostFound may
 * come from within Look or from the reply's lambda.
 */
#include "app/qt/NotificationAreaWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

constexpr int LOOK_INTERVAL_MILLISECONDS = 500;
constexpr int WATCHER_ANSWER_MILLISECONDS = 2000;

const QString WATCHER_SERVICE = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WATCHER_PATH = QStringLiteral("/StatusNotifierWatcher");
const QString WATCHER_INTERFACE = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString PROPERTIES_INTERFACE = QStringLiteral("org.freedesktop.DBus.Properties");

// xcb replies are allocated with malloc, and the caller must free them.
struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
template <typename Reply> using XcbReply = std::unique_ptr<Reply, FreeDeleter>;

}

NotificationAreaWatch::NotificationAreaWatch(QObject* parent)
    : QObject(parent)
{
    lookTimer.setInterval(LOOK_INTERVAL_MILLISECONDS);
    connect(&lookTimer, &QTimer::timeout, this, &NotificationAreaWatch::Look);
}

void NotificationAreaWatch::Start()
{
    // The timer starts before the first look: a slot on hostFound may call Stop at once, and the
    // reverse order would start the timer again after it.
    lookTimer.start();
    Look();
}

void NotificationAreaWatch::Stop()
{
    lookTimer.stop();
}

void NotificationAreaWatch::Look()
{
    if (XEmbedTrayHasManager()) {
        emit hostFound();
        return;
    }
    // An answer may take 2000 ms while looks come every 500 ms, so without this flag several
    // questions to a silent watcher would be under way together.
    if (!watcherAnswerPending)
        AskStatusNotifierWatcher();
}

// What the toolkit itself asks before it takes the StatusNotifier path. A
// missing watcher is answered by the bus at once, with an error.
void NotificationAreaWatch::AskStatusNotifierWatcher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage question = QDBusMessage::createMethodCall(
        WATCHER_SERVICE, WATCHER_PATH, PROPERTIES_INTERFACE, QStringLiteral("Get"));
    question << WATCHER_INTERFACE << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(question, WATCHER_ANSWER_MILLISECONDS), this);
    watcherAnswerPending = true;
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        watcherAnswerPending = false;
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // An answer arriving after Stop is dropped; an error or timeout makes the reply invalid
        // and counts as no host.
        if (lookTimer.isActive() && reply.isValid() && reply.value().variant().toBool())
            emit hostFound();
    });
}

// An XEmbed tray is there while its manager owns the selection
// _NET_SYSTEM_TRAY_Sn of the display's screen n.
bool NotificationAreaWatch::XEmbedTrayHasManager()
{
    // Null when the toolkit runs on a platform other than X11, such as Wayland.
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    xcb_connection_t* connection = x11->connection();
    if (trayManagerAtom == 0) {
        int screen = 0;
        char* host = nullptr;
        int display = 0;
        if (xcb_parse_display(nullptr, &host, &display, &screen) != 0)
            std::free(host);
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
        // The 0 makes the server create the atom even if no tray has named it yet, so the cached
        // value also serves a tray that starts later.
        const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.constData()),
            nullptr));
        if (!atom)
            return false;
        trayManagerAtom = atom->atom;
    }
    const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, trayManagerAtom), nullptr));
    return owner && owner->owner != XCB_NONE;
}
