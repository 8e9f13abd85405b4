#pragma once

#include "platform/updates/Appcast.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class QNetworkAccessManager;

namespace orvel {

enum class UpdateCheckKind { scheduled, userInitiated };

struct UpdateError {
    QString domain;
    int code = 0;
    QString message;
};

// What the updater asks of the program it updates. Main thread.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    // none: the check may run; an error refuses it.
    virtual std::optional<UpdateError> mayPerformCheck(UpdateCheckKind kind) = 0;
    virtual std::set<QString> allowedChannels() = 0;
    // A verified update is staged. installNow asks for the install (the program then quits
    // through its normal quit path and the updater swaps the staged copy in). true: the delegate
    // decides when to call it.
    virtual bool willInstallUpdateOnQuit(const AppcastItem& item, std::function<void()> installNow) = 0;
    virtual void updaterWillRelaunch() = 0;
    virtual void updateCycleDidFinish(const std::optional<UpdateError>& error) = 0;
};

// What the updater asks of the program about showing an update to the user. Main thread.
class SoftwareUpdaterUserDriverDelegate {
public:
    virtual ~SoftwareUpdaterUserDriverDelegate() = default;
    // true: a scheduled check's update is shown only when shouldShowScheduledUpdateNow allows it,
    // and the program offers one held back again later.
    virtual bool supportsGentleScheduledUpdateReminders() = 0;
    virtual bool shouldShowScheduledUpdateNow(const AppcastItem& item) = 0;
    // Before an update is shown (true) or held back (false).
    virtual void willHandleShowingUpdate(bool handleShowing, const AppcastItem& item) = 0;
    // The user turned to the update: asked for it, or took it from its notice.
    virtual void didReceiveUserAttention(const AppcastItem& item) = 0;
    // Nothing is shown or held back any more.
    virtual void updateSessionWillFinish() = 0;
};

// Where updates come from and go to.
struct SoftwareUpdaterConfiguration {
    QUrl feedURL;               // https, or http on the loopback interface only
    QByteArray publicKey;       // the pinned Ed25519 key the packages are signed with (32 bytes)
    QString installRoot;        // the folder the program runs from; replaced whole by an install
    QString currentVersion;
    QString executableName = QStringLiteral("bin/Tavimo");  // relaunched inside installRoot
    std::chrono::milliseconds checkInterval = std::chrono::hours(24);
    // Asks the program to quit for an install it asked for.
    std::function<void()> requestQuit;
    // Starts the installed program; default QProcess::startDetached (no shell).
    std::function<bool(const QString& program, const QStringList& arguments)> launch;
};

// Our own small updater: reads the update feed, picks the newest allowed release, downloads its
// package, refuses it unless its length and Ed25519 signature check out, unpacks it beside the
// installed copy and hands the install to the delegate. With automatic downloads off a found
// update is offered in a desktop notice instead, and a click on the notice takes it; a check the
// user asked for always shows what it found. Main thread.
class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    // The notices the updater shows: the offered update, and a user's check that found nothing newer.
    static inline const QString updateNoticeIdentifier = QStringLiteral("update-available");
    static inline const QString upToDateNoticeIdentifier = QStringLiteral("update-up-to-date");

    explicit SoftwareUpdater(SoftwareUpdaterConfiguration configuration, SoftwareUpdaterDelegate* delegate,
                             SoftwareUpdaterUserDriverDelegate* driverDelegate = nullptr, QObject* parent = nullptr);
    ~SoftwareUpdater() override;

    // The configuration the user's settings give ("updateFeedURL", "updatePublicKey" as base64)
    // around this install; an empty feed address leaves updates off.
    static SoftwareUpdaterConfiguration configurationFromSettings();

    // Whether a URL may be fetched: https, or http to a loopback address.
    static bool isAllowedURL(const QUrl& url);
    // A feed the updater may read and a key to check its packages with: without both nothing
    // could ever be installed, so the program offers no update controls.
    static bool isConfigured(const SoftwareUpdaterConfiguration& configuration);

    bool canCheckForUpdates() const { return m_canCheck; }
    bool automaticallyChecksForUpdates() const { return m_autoCheck; }
    bool automaticallyDownloadsUpdates() const { return m_autoDownload; }
    void setAutomaticallyChecksForUpdates(bool value);
    void setAutomaticallyDownloadsUpdates(bool value);

    // Starts the schedule of background checks (the first one after checkInterval).
    void startUpdater();
    bool isStarted() const { return m_started; }
    // A user-initiated check.
    void checkForUpdates();
    // Runs a background check again soon (after a refused one).
    void resetUpdateCycleAfterShortDelay();

    // One whole cycle: check, download, verify, stage, hand over. Awaitable for tests.
    QCoro::Task<> runCycle(UpdateCheckKind kind);

    // The update the notice offers, until it is taken or dismissed.
    std::optional<AppcastItem> offeredUpdate() const { return m_offered; }
    // The user's answer to the notice: downloads, verifies and stages the offered update and hands
    // it over as a check would.
    void takeOfferedUpdate();

    std::optional<AppcastItem> stagedUpdate() const { return m_staged; }
    QString stagingPath() const;
    bool isInstallRequested() const { return m_installRequested; }

    // The quit that the install asked for is going ahead: swaps the staged copy in for
    // installRoot and starts it. false (and nothing changed) when nothing is staged or the swap fails.
    bool installStagedAndRelaunch();

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    void automaticallyChecksForUpdatesChanged();
    void automaticallyDownloadsUpdatesChanged();
    void didNotFindUpdate();
    void didFindValidUpdate(const orvel::AppcastItem& item);
    // A package was downloaded but refused (tests and the log).
    void packageRefused(const QString& reason);

private:
    struct Handover {
        bool updaterGone = false;
        std::optional<UpdateError> failure;
    };
    // Download, verification, staging and the hand-over of one update.
    QCoro::Task<Handover> downloadAndHandOver(AppcastItem item);
    QCoro::Task<> runTake(AppcastItem item);
    // Shows a found update in a notice, or holds a scheduled one back when the program asks.
    void showUpdate(const AppcastItem& item, UpdateCheckKind kind);
    void showUpToDate();
    void finishSession();
    void noticeActionInvoked(const QString& identifier, const QString& actionKey);
    void noticeClosed(const QString& identifier, uint reason);
    QCoro::Task<std::optional<QByteArray>> fetch(QUrl url, qint64 limit, QString* error);
    QCoro::Task<bool> unpack(const QByteArray& package, const QString& into, QString* error);
    void setCanCheck(bool value);

    SoftwareUpdaterConfiguration m_config;
    SoftwareUpdaterDelegate* m_delegate;
    SoftwareUpdaterUserDriverDelegate* m_driverDelegate;
    QNetworkAccessManager* m_network;
    QTimer m_schedule;
    bool m_started = false;
    bool m_canCheck = true;
    bool m_autoCheck = true;
    bool m_autoDownload = true;
    bool m_installRequested = false;
    std::optional<AppcastItem> m_staged;
    std::optional<AppcastItem> m_offered;
};

} // namespace orvel
