// Notices against the test notification daemon: the upload-failed notice carries its action,
// the nudge replaces itself, and an invoked action comes back with the notice's user info.

#include "platform/notifications/DesktopNotifications.h"
#include "shell/AppDelegate.h"
#include "NotificationDaemon.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;

using test::notifyCalls;

TEST(DesktopNotifications, UploadFailedNoticeRetryAndNudge)
{
    DesktopNotifications notices;
    ASSERT_TRUE(notices.capabilities().contains("actions"));
    std::vector<std::pair<QString, uint>> posted;
    QObject::connect(&notices, &DesktopNotifications::posted, [&](const QString& id, uint serverId) {
        posted.emplace_back(id, serverId);
    });
    const int before = notifyCalls().size();

    notices.post(AppDelegate::uploadFailedNotice(QUuid(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"))));
    ASSERT_TRUE(test::waitUntil([&] { return posted.size() == 1; }));

    const auto calls = notifyCalls();
    ASSERT_EQ(calls.size(), before + 1);
    const QVariantList notify = calls.last();
    EXPECT_EQ(posted[0].first, "upload-failed-1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(notify.value(3).toString(), "Upload failed");
    EXPECT_EQ(notify.value(4).toString(), "Recording saved locally");
    EXPECT_EQ(notify.value(5).toStringList(), (QStringList{"default", "", "RETRY_UPLOAD", "Retry Upload"}));
    // Shown with a sound.
    EXPECT_EQ(notify.value(6).toMap().value("sound-name").toString(), "message-new-instant");

    // The user picks "Retry Upload".
    std::vector<std::pair<QString, QVariantMap>> invoked;
    QObject::connect(&notices, &DesktopNotifications::actionInvoked,
                     [&](const QString&, const QString& key, const QVariantMap& info) { invoked.emplace_back(key, info); });
    ASSERT_TRUE(test::invokeNotificationAction(posted[0].second, "RETRY_UPLOAD"));
    ASSERT_TRUE(test::waitUntil([&] { return invoked.size() == 1; }));
    EXPECT_EQ(invoked[0].first, "RETRY_UPLOAD");
    EXPECT_EQ(invoked[0].second.value("taskId").toString(), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");

    // The nudge, for a user who is not signed in only, replaces the one before it.
    EXPECT_FALSE(AppDelegate::uploadNudgeNotice(true).has_value());
    const std::optional<DesktopNotification> nudge = AppDelegate::uploadNudgeNotice(false);
    ASSERT_TRUE(nudge.has_value());
    notices.post(*nudge);
    ASSERT_TRUE(test::waitUntil([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted[1].first, "upload-nudge");
    EXPECT_EQ(notifyCalls().last().value(3).toString(), "Recording saved locally");
    EXPECT_EQ(notifyCalls().last().value(4).toString(), "Connect to Tavimo to get instant share links.");
    notices.post(*nudge);
    ASSERT_TRUE(test::waitUntil([&] { return posted.size() == 3; }));
    EXPECT_EQ(notifyCalls().last().value(1).toUInt(), posted[1].second);
}
