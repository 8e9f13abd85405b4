/*
 * Both helpers make a blocking session bus call to the mock's control interface, which answers at
 * the same name and path as the notifications themselves. One reads back the daemon's call log and
 * unpacks it into plain Qt values that a test can compare; the other makes the daemon emit a
 * signal. The log lives in the daemon, so nothing is cached here.
 */
#pragma once

// The test notification daemon (python3-dbusmock, the "notify" test service): the Notify calls it
// received and the action a user invokes on a notice.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QStringList>
#include <QVariant>

namespace orvel::test {

inline const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
inline const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");

// The arguments of every Notify call the daemon received, oldest first.
inline QList<QVariantList> notifyCalls()
{
    QDBusMessage call = QDBusMessage::createMethodCall(notificationService, notificationPath,
                                                       QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    call << QStringLiteral("Notify");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QList<QVariantList> calls;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return calls;
    // The reply is an array of structures, each a timestamp and an array of variants; the begin
    // and end calls below must mirror that nesting.
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        list.beginStructure();
        quint64 time = 0;
        QVariantList args;
        // The time is not returned, but reading it moves the cursor on to the arguments.
        list >> time;
        list.beginArray();
        while (!list.atEnd()) {
            QDBusVariant value;
            list >> value;
            QVariant v = value.variant();
            // QtDBus hands over containers still marshalled, as a QDBusArgument. String lists and
            // string-to-variant maps are unpacked here; a container of another signature stays as
            // it came.
            if (v.canConvert<QDBusArgument>()) {
                const QDBusArgument inner = v.value<QDBusArgument>();
                if (inner.currentType() == QDBusArgument::ArrayType && inner.currentSignature() == QLatin1String("as")) {
                    QStringList strings;
                    inner >> strings;
                    v = strings;
                } else if (inner.currentType() == QDBusArgument::MapType && inner.currentSignature() == QLatin1String("a{sv}")) {
                    QVariantMap hints;
                    inner >> hints;
                    v = hints;
                }
            }
            args << v;
        }
        list.endArray();
        list.endStructure();
        calls << args;
    }
    list.endArray();
    return calls;
}

// The daemon announces that the user picked `actionKey` on the notice with that server id.
inline bool invokeNotificationAction(uint serverId, const QString& actionKey)
{
    QDBusMessage emit = QDBusMessage::createMethodCall(notificationService, notificationPath,
                                                       QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    // The signature "us" wants an unsigned 32-bit id and then a string, so the id must stay a uint
    // inside its variant.
    emit << notificationService << QStringLiteral("ActionInvoked") << QStringLiteral("us")
         << QVariantList{QVariant::fromValue(serverId), actionKey};
    // True means the daemon accepted the request, not that a listener has already handled the
    // signal.
    return QDBusConnection::sessionBus().call(emit).type() == QDBusMessage::ReplyMessage;
}

} // namespace orvel::test
