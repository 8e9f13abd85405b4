// Forwarded launches, sign-in links, the reopen, and the desktop notices with their clicks.

#include "shell/AppDelegate.h"

#include "auth/OAuthManager.h"
#include "auth/TavimoAuthManager.h"
#include "core/BundleInfo.h"
#include "core/SettingsManager.h"
#include "platform/Logger.h"
#include "platform/notifications/DesktopNotifications.h"
#include "service/ServiceHosts.h"
#include "shell/DiagnosticsExportCommand.h"
#include "shell/NotificationTapRoute.h"
#include "upload/UploadManager.h"

#include <QUuid>
#include <QWidget>

namespace orvel {

namespace {

const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("App"));
    return logger;
}

// Both the failed-upload and the failed-edit notice carry this key, and
// handleNotificationResponse() compares against it, so one handler serves "Retry Upload" and "Try
// Again" alike.
const QString retryAction = QStringLiteral("RETRY_UPLOAD");

} // namespace

// A link passes three checks: the literal scheme prefix, a strict parse, and the host
// oauth-callback. QUrl lowers the host's case too, so only the scheme is matched case-sensitively.
bool AppDelegate::isAcceptedURL(const QString& link)
{
    // QUrl lowers the scheme's case, so the text is checked before it is parsed.
    const QString scheme = BundleInfo::urlScheme();
    // The colon is part of the prefix, so a longer scheme that merely begins with ours does not
    // match.
    if (!link.startsWith(scheme + QLatin1Char(':')))
        return false;
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && url.scheme() == scheme && url.host() == QLatin1String("oauth-callback");
}

bool AppDelegate::handleURL(const QString& link)
{
    // Links carry the sign-in code: neither an accepted nor a refused one is ever logged.
    if (!isAcceptedURL(link))
        return false;
    OAuthManager::shared().handleDeepLink(QUrl(link, QUrl::StrictMode));
    // True means the link was accepted and handed on, not that the sign-in succeeded.
    return true;
}

void AppDelegate::handleForwardedArguments(const QStringList& arguments)
{
    // A launch without arguments is the user starting the program again, so it brings up what a
    // reopen would.
    if (arguments.isEmpty()) {
        applicationShouldHandleReopen();
        return;
    }
    // Arguments are handled in order and each on its own, so one launch can carry several. One
    // that matches no branch is skipped, and the panel is not shown for it.
    for (const QString& argument : arguments) {
        // Links and the launcher's menu reach the shell this way; the recording switches talk to
        // the running copy over D-Bus.
        if (argument.startsWith(BundleInfo::urlScheme() + QLatin1Char(':'))) {
            handleURL(argument);
        } else if (argument == QLatin1String("--settings")) {
            showSettings();
        } else if (argument == QLatin1String("--recordings")) {
            showRecordings();
        } else if (argument == QLatin1String("--export-diagnostics")) {
            DiagnosticsExportCommand::run();
        }
    }
}

void AppDelegate::applicationShouldHandleReopen()
{
    // Onboarding comes first: while it runs, a reopen never brings up the menu-bar panel, even
    // when no showOnboarding service is set.
    if (m_isOnboarding) {
        if (m_services.showOnboarding)
            m_services.showOnboarding();
        return;
    }
    if (isMenuBarPanelVisible()) {
        m_menuBarPanel->raise();
        m_menuBarPanel->activateWindow();
        return;
    }
    // The panel is not on screen, so it is requested with a budget of 20 attempts.
    showMenuBarPanelWhenReady(20);
}

// MARK: notices

void AppDelegate::registerNotificationCategories()
{
    // Call this once: a lambda connection cannot be made unique, so a second call would handle
    // each click twice. Passing `this` as the context ends the connection with the delegate.
    connect(&DesktopNotifications::shared(), &DesktopNotifications::actionInvoked, this,
            [this](const QString&, const QString& actionKey, const QVariantMap& userInfo) {
                handleNotificationResponse(actionKey, userInfo);
            });
}

void AppDelegate::postUploadFailedNotice(const QUuid& taskId)
{
    DesktopNotifications::shared().post(uploadFailedNotice(taskId));
}

DesktopNotification AppDelegate::uploadFailedNotice(const QUuid& taskId)
{
    // The same text goes into the identifier and into userInfo, where handleNotificationResponse()
    // parses it back into a QUuid; that parse accepts the form without braces and in capitals.
    const QString id = taskId.toString(QUuid::WithoutBraces).toUpper();
    DesktopNotification notice;
    notice.identifier = QStringLiteral("upload-failed-") + id;
    notice.title = QStringLiteral("Upload failed");
    notice.body = QStringLiteral("Recording saved locally");
    notice.actions = {{retryAction, QStringLiteral("Retry Upload")}};
    notice.userInfo = {{QStringLiteral("taskId"), id}};
    return notice;
}

void AppDelegate::postEditFailedNotice(const EditDidFail& failure)
{
    const QString id = failure.taskId.toString(QUuid::WithoutBraces).toUpper();
    DesktopNotification notice;
    // The prefix differs from the upload notice's, so the two notices of one task keep separate
    // identifiers.
    notice.identifier = QStringLiteral("edit-failed-") + id;
    notice.title = QStringLiteral("Edit not applied");
    QString reason = failure.reason;
    // The reason becomes a sentence: "disk full" turns into "Disk full." The check keeps an empty
    // reason from being indexed.
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    notice.body = reason + QLatin1Char('.');
    if (failure.recordingUnchanged)
        notice.body += QStringLiteral(" The recording is unchanged.");
    notice.actions = {{retryAction, QStringLiteral("Try Again")}};
    notice.userInfo = {{QStringLiteral("taskId"), id}};
    DesktopNotifications::shared().post(notice);
}

void AppDelegate::postEditsNotAppliedNotice(int count)
{
    DesktopNotification notice;
    // The identifier is fixed because one notice speaks for all the edits, however many there
    // were.
    notice.identifier = QStringLiteral("edit-not-applied-at-quit");
    notice.title = count == 1 ? QStringLiteral("Edit not applied") : QStringLiteral("Edits not applied");
    notice.body = count == 1 ? QStringLiteral("Tavimo quit before your edit was saved. The recording is unchanged.")
                             : QStringLiteral("Tavimo quit before your edits were saved. The recordings are unchanged.");
    DesktopNotifications::shared().post(notice);
}

void AppDelegate::postRestoresDroppedNotice(const QStringList& names)
{
    DesktopNotification notice;
    notice.identifier = QStringLiteral("restore-dropped-at-quit");
    notice.title = QStringLiteral("Original not restored");
    // One name is shown itself; otherwise only the number is, so three names give "the originals
    // of 3 recordings".
    notice.body = names.size() == 1
        ? QStringLiteral("Tavimo quit before the original of %1 was restored. Your edited recording is unchanged.").arg(names.front())
        : QStringLiteral("Tavimo quit before the originals of %1 recordings were restored. Your edited recordings are unchanged.")
              .arg(names.size());
    DesktopNotifications::shared().post(notice);
}

void AppDelegate::postUploadNudge()
{
    if (const auto notice = uploadNudgeNotice(TavimoAuthManager::shared().isAuthenticated()))
        DesktopNotifications::shared().post(*notice);
}

// The sign-in state comes in as a parameter, so the choice depends on nothing else; an empty
// result means nothing is posted.
std::optional<DesktopNotification> AppDelegate::uploadNudgeNotice(bool signedIn)
{
    if (signedIn)
        return std::nullopt;
    DesktopNotification notice;
    notice.identifier = QStringLiteral("upload-nudge");  // one nudge at a time: it replaces itself
    notice.title = QStringLiteral("Recording saved locally");
    notice.body = QStringLiteral("Connect to Tavimo to get instant share links.");
    return notice;
}

void AppDelegate::handleNotificationResponse(const QString& actionKey, const QVariantMap& userInfo)
{
    // "default" is the desktop notification key for a click on the notice itself. Any other key is
    // a button and ends here, so a button never opens an address.
    if (actionKey != QLatin1String("default")) {
        if (actionKey == retryAction) {
            // A missing or malformed taskId parses to a null QUuid, and nothing is retried.
            const QUuid taskId(userInfo.value(QStringLiteral("taskId")).toString());
            if (!taskId.isNull())
                UploadManager::shared().retryTask(taskId);
        }
        return;
    }
    // The route is chosen from the notice's userInfo and the app service's host; a route that
    // yields no address opens nothing.
    const NotificationTapRoute route
        = NotificationTapRoute::choose(userInfo, QUrl(ServiceHosts::origin(ServiceHost::app)).host());
    if (const auto address = route.address(userInfo))
        m_services.openURL(*address);
}

} // namespace orvel
