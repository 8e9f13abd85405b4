// Notices against the test notification daemon: the upload-failed notice carries its action,
// the nudge replaces itself, and an invoked action comes back with the notice's user info.

#include "platform/notifications/DesktopNotifications.h"
#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

const QString service = "org.freedesktop.Notifications";
const QString path = "/org/freedesktop/Notifications";

// The arguments of every Notify call the daemon received, oldest first.
QList<QVariantList> notifyCalls()
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Mock", "GetMethodCalls");
    call << QString("Notify");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QList<QVariantList> calls;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return calls;
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        list.beginStructure();
        quint64 time = 0;
        QVariantList args;
        list >> time;
        list.beginArray();
        while (!list.atEnd()) {
            QDBusVariant value;
            list >> value;
            QVariant v = value.variant();
            if (v.canConvert<QDBusArgument>()) {
                const QDBusArgument inner = v.value<QDBusArgument>();
                if (inner.currentType() == QDBusArgument::ArrayType && inner.currentSignature() == "as") {
                    QStringList strings;
                    inner >> strings;
                    v = strings;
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

} // namespace

TEST(DesktopNotifications, UploadFailedNoticeRetryAndNudge)
{
    DesktopNotifications notices;
    ASSERT_TRUE(notices.capabilities().contains("actions"));
    std::vector<std::pair<QString, uint>> posted;
    QObject::connect(&notices, &DesktopNotifications::posted, [&](const QString& id, uint serverId) {
        posted.emplace_back(id, serverId);
    });
    const int before = notifyCalls().size();

    DesktopNotification failed;
    failed.identifier = "upload-failed-1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    failed.title = "Upload failed";
    failed.body = "Recording saved locally";
    failed.actions = {{"RETRY_UPLOAD", "Retry Upload"}};
    failed.userInfo = {{"taskId", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"}};
    notices.post(failed);
    ASSERT_TRUE(test::waitUntil([&] { return posted.size() == 1; }));

    const auto calls = notifyCalls();
    ASSERT_EQ(calls.size(), before + 1);
    const QVariantList notify = calls.last();
    EXPECT_EQ(notify.value(3).toString(), "Upload failed");
    EXPECT_EQ(notify.value(5).toStringList(), (QStringList{"default", "", "RETRY_UPLOAD", "Retry Upload"}));

    // The user picks "Retry Upload".
    std::vector<std::pair<QString, QVariantMap>> invoked;
    QObject::connect(&notices, &DesktopNotifications::actionInvoked,
                     [&](const QString&, const QString& key, const QVariantMap& info) { invoked.emplace_back(key, info); });
    QDBusMessage emit = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Mock", "EmitSignal");
    emit << QString("org.freedesktop.Notifications") << QString("ActionInvoked") << QString("us")
         << QVariantList{QVariant::fromValue(posted[0].second), QString("RETRY_UPLOAD")};
    ASSERT_EQ(QDBusConnection::sessionBus().call(emit).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(test::waitUntil([&] { return invoked.size() == 1; }));
    EXPECT_EQ(invoked[0].first, "RETRY_UPLOAD");
    EXPECT_EQ(invoked[0].second.value("taskId").toString(), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");

    // The nudge replaces the one before it.
    DesktopNotification nudge;
    nudge.identifier = "upload-nudge";
    nudge.title = "Recording saved locally";
    notices.post(nudge);
    ASSERT_TRUE(test::waitUntil([&] { return posted.size() == 2; }));
    notices.post(nudge);
    ASSERT_TRUE(test::waitUntil([&] { return posted.size() == 3; }));
    EXPECT_EQ(notifyCalls().last().value(1).toUInt(), posted[1].second);
}
