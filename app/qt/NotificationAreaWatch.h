// app/qt/NotificationAreaWatch.h - looks out for a notification area that
// can take the tray icon: a StatusNotifier host on the session bus (Plasma,
// Xfce, GNOME with its AppIndicator extension) or an XEmbed system tray on
// the X display (trayer and older panels).
//
// The toolkit settles which of the two a process uses when its first tray
// icon is made, and takes the StatusNotifier one only if a host is
// registered at that moment. A recorder started before its panel would then
// never reach a StatusNotifier panel; so the tray window makes its icon, and
// asks the toolkit nothing about trays, only once this watch has found a host.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>

class NotificationAreaWatch final : public QObject {
    Q_OBJECT

public:
    explicit NotificationAreaWatch(QObject* parent = nullptr);

    // Looks at once, then every LOOK_INTERVAL until Stop. The bus is asked
    // without waiting for its answer, so a host that hangs holds nothing up.
    void Start();
    void Stop();

signals:
    // Each look that finds a host.
    void hostFound();

private:
    void Look();
    void AskStatusNotifierWatcher();
    [[nodiscard]] bool XEmbedTrayHasManager();

    QTimer lookTimer;
    bool watcherAnswerPending = false;
    std::uint32_t trayManagerAtom = 0; // _NET_SYSTEM_TRAY_Sn, once known
};
