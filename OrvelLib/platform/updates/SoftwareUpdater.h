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
// installed copy and hands the install to the delegate. Main thread.
class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    explicit SoftwareUpdater(SoftwareUpdaterConfiguration configuration, SoftwareUpdaterDelegate* delegate,
                             QObject* parent = nullptr);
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
    QCoro::Task<std::optional<QByteArray>> fetch(QUrl url, qint64 limit, QString* error);
    QCoro::Task<bool> unpack(const QByteArray& package, const QString& into, QString* error);
    void setCanCheck(bool value);

    SoftwareUpdaterConfiguration m_config;
    SoftwareUpdaterDelegate* m_delegate;
    QNetworkAccessManager* m_network;
    QTimer m_schedule;
    bool m_started = false;
    bool m_canCheck = true;
    bool m_autoCheck = true;
    bool m_autoDownload = true;
    bool m_installRequested = false;
    std::optional<AppcastItem> m_staged;
};

} // namespace orvel
