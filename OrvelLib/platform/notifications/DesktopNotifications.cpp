/*
 * Posts desktop notices over the session D-Bus and turns the server's signals back into the
 * program's own identifiers. A post goes out asynchronously; its reply brings the server's id,
 * which is recorded in two maps, identifier to id and id to identifier with user info. The first
 * lets a later post replace a notice, the second lets action and close signals find theirs. A
 * close signal removes the entries again.
 */
#include "platform/notifications/DesktopNotifications.h"

#include "platform/Logger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>

namespace orvel {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("Notifications"));
    return logger;
}

} // namespace

DesktopNotifications& DesktopNotifications::shared()
{
    // Allocated and never deleted, so it is not torn down among the other statics at exit.
    static DesktopNotifications* instance = new DesktopNotifications;
    return *instance;
}

DesktopNotifications::DesktopNotifications(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // These slots are matched by their signature text at run time, so renaming one or changing its
    // parameters breaks the connection without a compile error.
    bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

QStringList DesktopNotifications::capabilities()
{
    if (!m_capabilities) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
        // Blocks the caller for up to 3 seconds. Only a valid answer is kept, so later calls
        // return at once.
        const QDBusReply<QStringList> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
        if (!reply.isValid()) {
            log().info(QStringLiteral("no notification server: %1").arg(reply.error().message()));
            return {};  // asked again next time: a server may start later
        }
        m_capabilities = reply.value();
    }
    return *m_capabilities;
}

void DesktopNotifications::post(const DesktopNotification& notification)
{
    const QStringList caps = capabilities();
    QStringList actions;
    if (caps.contains(QStringLiteral("actions"))) {
        // The list is flat, key then label, so one action of the notification makes four strings.
        // "default" is the key the server sends when the notice itself is clicked.
        actions << QStringLiteral("default") << QString();
        for (const auto& [key, label] : notification.actions)
            actions << key << label;
    }
    const auto previous = m_serverIds.find(notification.identifier);
    // 0 asks the server for a new notice; a known id makes it replace that one.
    const uint replacesId = previous == m_serverIds.end() ? 0 : previous->second;
    // Every notice is shown as a banner with a sound; the theme's sound for a new message is the
    // one the desktop plays for such a notice (a server without sounds ignores the hint).
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The argument types form the D-Bus signature, so the id must stay a uint and the timeout an
    // int; -1 leaves the expiry to the server.
    call << QStringLiteral("Tavimo") << replacesId << QStringLiteral("tavimo") << notification.title
         << notification.body << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier = notification.identifier, info = notification.userInfo](QDBusPendingCallWatcher* w) {
                // Done before the error check so that both paths free the watcher; it stays
                // readable until control returns to the event loop.
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    log().error(QStringLiteral("notice %1 not shown: %2").arg(identifier, reply.error().message()));
                    return;
                }
                const uint id = reply.value();
                m_serverIds[identifier] = id;
                m_delivered[id] = {identifier, info};
                Q_EMIT posted(identifier, id);
            });
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey)
{
    const auto found = m_delivered.find(id);
    if (found == m_delivered.end())
        return;  // another program's notice
    // The entry stays in place, as only a close signal ends the notice.
    Q_EMIT actionInvoked(found->second.first, actionKey, found->second.second);
}

void DesktopNotifications::onClosed(uint id, uint reason)
{
    const auto found = m_delivered.find(id);
    if (found == m_delivered.end())
        return;
    const QString identifier = found->second.first;
    const auto server = m_serverIds.find(identifier);
    // If the identifier has since been shown under a new id, say 9 after 7, the closing of 7 must
    // not drop the link to 9.
    if (server != m_serverIds.end() && server->second == id)
        m_serverIds.erase(server);
    m_delivered.erase(found);
    // Emitted last, from a copied identifier, so a slot that posts it again finds the old id gone
    // and starts a new notice.
    Q_EMIT closed(identifier, reason);
}

} // namespace orvel
