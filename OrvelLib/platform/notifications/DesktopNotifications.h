#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace orvel {

// One notice for the desktop's notification server.
struct DesktopNotification {
    QString identifier;  // a later notice with the same identifier replaces this one
    QString title;
    QString body;
    std::vector<std::pair<QString, QString>> actions;  // key, label
    QVariantMap userInfo;  // handed back with an invoked action
};

// The freedesktop notification service (org.freedesktop.Notifications) on the session bus.
// Actions are offered only when the server lists the "actions" capability; a click on the notice
// itself comes back as the action "default". Main thread.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static DesktopNotifications& shared();
    explicit DesktopNotifications(QObject* parent = nullptr);

    void post(const DesktopNotification& notification);

    // The server's capabilities, asked once; empty without a server.
    QStringList capabilities();

Q_SIGNALS:
    void actionInvoked(const QString& identifier, const QString& actionKey, const QVariantMap& userInfo);
    // A notice went to the server (tests).
    void posted(const QString& identifier, uint serverId);
    // The server took a notice of ours away; reason as the server gives it (1 expired, 2
    // dismissed by the user, 3 closed by a call, 4 other).
    void closed(const QString& identifier, uint reason);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onClosed(uint id, uint reason);

private:
    std::optional<QStringList> m_capabilities;
    std::map<QString, uint> m_serverIds;                         // identifier -> server id
    std::map<uint, std::pair<QString, QVariantMap>> m_delivered;  // server id -> identifier, info
};

} // namespace orvel
