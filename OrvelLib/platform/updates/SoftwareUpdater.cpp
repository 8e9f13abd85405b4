/*
 * Runs update checks from the feed to a staged folder that can replace the installation. A timer
 * or the user starts runCycle(), which fetches and parses the feed and then either posts a notice
 * or goes on to downloadAndHandOver(). A click on the notice reaches the same download through
 * runTake(). m_canCheck keeps these runs from overlapping, m_offered holds the release behind the
 * open notice, and m_staged the one unpacked and ready. installStagedAndRelaunch() needs m_staged
 * and swaps the folders. The coroutines may outlive the object, so they test a QPointer after
 * waiting.
 */
#include "platform/updates/SoftwareUpdater.h"

#include "platform/network/HttpFailureReport.h"

#include "platform/AppIdentity.h"
#include "platform/Logger.h"
#include "platform/notifications/DesktopNotifications.h"
#include "platform/UserDefaults.h"
#include "platform/updates/PackageVerifier.h"
#include "platform/StateFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>

namespace orvel {

namespace {

const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("Update"));
    return logger;
}

// The most bytes fetch() accepts for the feed, 4 MiB. The reply is held in memory, so it needs a
// bound.
constexpr qint64 feedLimit = 4 * 1024 * 1024;
// The ceiling for a package, 2 GiB, whatever length the feed announces. The qint64 cast keeps the
// product from overflowing int.
constexpr qint64 packageLimit = qint64(2) * 1024 * 1024 * 1024;
constexpr auto shortDelay = std::chrono::seconds(5);

} // namespace

SoftwareUpdater::SoftwareUpdater(SoftwareUpdaterConfiguration configuration, SoftwareUpdaterDelegate* delegate,
                                 SoftwareUpdaterUserDriverDelegate* driverDelegate, QObject* parent)
    : QObject(parent)
    , m_config(std::move(configuration))
    , m_delegate(delegate)
    , m_driverDelegate(driverDelegate)
    , m_network(new QNetworkAccessManager(this))
{
    connect(&DesktopNotifications::shared(), &DesktopNotifications::actionInvoked, this,
            [this](const QString& identifier, const QString& actionKey, const QVariantMap&) {
                noticeActionInvoked(identifier, actionKey);
            });
    connect(&DesktopNotifications::shared(), &DesktopNotifications::closed, this, &SoftwareUpdater::noticeClosed);
    // Redirects may not lead from https to http. Going from http to http is still followed, so
    // fetch() checks the final address again.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    HttpFailureReport::watch(*m_network);
    // A launcher given in the configuration is kept. The default starts the program detached, so
    // that it lives on when this process ends.
    if (!m_config.launch)
        m_config.launch = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    m_schedule.setSingleShot(false);
    // The timer keeps running while automatic checks are off, and the flag is read at each tick.
    // Switching it on therefore takes effect at the next tick without a restart of the timer.
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        if (m_autoCheck)
            QCoro::connect(runCycle(UpdateCheckKind::scheduled), this, [] {});
    });
}

SoftwareUpdater::~SoftwareUpdater() = default;

SoftwareUpdaterConfiguration SoftwareUpdater::configurationFromSettings()
{
    SoftwareUpdaterConfiguration config;
    const UserDefaults& defaults = UserDefaults::standard();
    config.feedURL = QUrl(defaults.stringValue("updateFeedURL").value_or(QString()), QUrl::StrictMode);
    const QString key = defaults.stringValue("updatePublicKey").value_or(QString());
    config.publicKey = QByteArray::fromBase64(key.toLatin1());
    // The executable sits in <root>/bin.
    config.installRoot = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    config.currentVersion = AppIdentity::current().shortVersion;
    config.requestQuit = [] { QCoreApplication::quit(); };
    return config;
}

bool SoftwareUpdater::isConfigured(const SoftwareUpdaterConfiguration& configuration)
{
    return isAllowedURL(configuration.feedURL) && configuration.publicKey.size() == 32;
}

bool SoftwareUpdater::isAllowedURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool value)
{
    if (m_autoCheck == value)
        return;
    m_autoCheck = value;
    Q_EMIT automaticallyChecksForUpdatesChanged();
}

void SoftwareUpdater::setAutomaticallyDownloadsUpdates(bool value)
{
    if (m_autoDownload == value)
        return;
    m_autoDownload = value;
    Q_EMIT automaticallyDownloadsUpdatesChanged();
}

// m_canCheck is both the public state and the lock on cycles: runCycle() and takeOfferedUpdate()
// turn back while it is false.
void SoftwareUpdater::setCanCheck(bool value)
{
    if (m_canCheck == value)
        return;
    m_canCheck = value;
    Q_EMIT canCheckForUpdatesChanged();
}

// Later calls do nothing, so the interval is not started over. The first scheduled check comes
// after one full interval, not at once.
void SoftwareUpdater::startUpdater()
{
    if (m_started)
        return;
    m_started = true;
    m_schedule.start(m_config.checkInterval);
}

// The completion callback is empty because runCycle() reports its outcome through signals, notices
// and the delegates.
void SoftwareUpdater::checkForUpdates()
{
    QCoro::connect(runCycle(UpdateCheckKind::userInitiated), this, [] {});
}

void SoftwareUpdater::resetUpdateCycleAfterShortDelay()
{
    QPointer<SoftwareUpdater> self(this);
    QTimer::singleShot(shortDelay, this, [self] {
        if (self)
            QCoro::connect(self->runCycle(UpdateCheckKind::scheduled), self.data(), [] {});
    });
}

// A sibling of the installation folder, so that moving it into place stays a rename within one
// parent folder.
QString SoftwareUpdater::stagingPath() const
{
    return m_config.installRoot + QStringLiteral(".staged");
}

// Returns the whole body, or nullopt with *error set. The caller's error must stay alive until the
// task ends; callers here keep it in their own coroutine frame and await the task.
QCoro::Task<std::optional<QByteArray>> SoftwareUpdater::fetch(QUrl url, qint64 limit, QString* error)
{
    if (!isAllowedURL(url)) {
        *error = QStringLiteral("refusing to fetch %1: only https (or http on loopback) is allowed")
                     .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
        co_return std::nullopt;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    QPointer<QNetworkReply> reply = m_network->get(request);
    bool tooLarge = false;
    // Counts what actually arrives, so the limit holds whatever size the server states. With a
    // limit of 1000, a body of 1000 bytes passes and one more byte aborts it.
    connect(reply.data(), &QNetworkReply::downloadProgress, reply.data(), [reply, limit, &tooLarge](qint64 received, qint64) {
        if (received > limit && reply) {
            tooLarge = true;
            reply->abort();
        }
    });
    // If the reply has already finished, its signal will not come again and waiting for it would
    // never end.
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    reply->deleteLater();
    const QUrl finalURL = reply->url();
    // Tested before the general error, because abort() also sets an error on the reply and its
    // text would hide the real reason.
    if (tooLarge) {
        *error = QStringLiteral("%1 is larger than announced").arg(url.fileName());
        co_return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError) {
        *error = reply->errorString();
        co_return std::nullopt;
    }
    // The first check covered the requested address alone; this one covers where the redirects
    // ended.
    if (!isAllowedURL(finalURL)) {
        *error = QStringLiteral("redirected to a disallowed address");
        co_return std::nullopt;
    }
    co_return reply->readAll();
}

// Writes the package to a temporary folder, which goes away with scratch, and has tar unpack it
// into a fresh target. The parameters are references that must last until the task ends, so
// callers have to await it in the same expression if they pass temporaries.
QCoro::Task<bool> SoftwareUpdater::unpack(const QByteArray& package, const QString& into, QString* error)
{
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        *error = QStringLiteral("no temporary folder for the package");
        co_return false;
    }
    const QString archive = scratch.filePath(QStringLiteral("package.tar"));
    QString writeError;
    if (!StateFile::writeWhole(archive, package, &writeError)) {
        *error = QStringLiteral("cannot write the package: %1").arg(writeError);
        co_return false;
    }
    // Clears what an earlier update left behind; otherwise old files missing from the new package
    // would end up in the installation.
    QDir(into).removeRecursively();
    if (!QDir().mkpath(into)) {
        *error = QStringLiteral("cannot create %1").arg(into);
        co_return false;
    }
    QProcess tar;
    tar.setProgram(QStringLiteral("tar"));
    // GNU tar keeps members inside the target: leading "/" is stripped and ".." members are skipped.
    tar.setArguments({QStringLiteral("--no-same-owner"), QStringLiteral("-xf"), archive, QStringLiteral("-C"), into});
    tar.start();
    if (!tar.waitForStarted()) {
        *error = QStringLiteral("cannot start tar");
        co_return false;
    }
    // A small archive may be done by now, and its finished signal would then be missed.
    if (tar.state() != QProcess::NotRunning)
        co_await qCoro(&tar, &QProcess::finished);
    // A crash of tar counts as a failure as well as a non-zero exit code. The partly filled folder
    // is removed, so it cannot be taken for a staged update.
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        *error = QStringLiteral("the package does not unpack: %1").arg(QString::fromLocal8Bit(tar.readAllStandardError()).trimmed());
        QDir(into).removeRecursively();
        co_return false;
    }
    co_return true;
}

// One check from start to end. It returns silently when another run is active or the delegate
// refuses; in both cases no cycle has begun, so updateCycleDidFinish() is not called.
QCoro::Task<> SoftwareUpdater::runCycle(UpdateCheckKind kind)
{
    if (!m_canCheck)
        co_return;
    if (auto refusal = m_delegate ? m_delegate->mayPerformCheck(kind) : std::nullopt) {
        log().info(QStringLiteral("check refused: %1").arg(refusal->message));
        co_return;
    }
    QPointer<SoftwareUpdater> self(this);
    setCanCheck(false);
    std::optional<UpdateError> failure;
    bool sessionGoesOn = false;
    auto fail = [&failure](const QString& message) {
        failure = UpdateError{QStringLiteral("com.tavimo.orvel.updates"), 2, message};
    };
    // Runs once. Each break leads to the common ending below, which frees the lock and tells the
    // delegates, while an early co_return is kept for the case that the updater is gone.
    do {
        if (m_config.feedURL.isEmpty()) {
            fail(QStringLiteral("no update feed is configured"));
            break;
        }
        QString error;
        const auto feed = co_await fetch(m_config.feedURL, feedLimit, &error);
        // The object may be deleted during the wait. The locals live on in the coroutine's frame,
        // but members may no longer be touched.
        if (!self)
            co_return;
        if (!feed) {
            fail(QStringLiteral("the update feed could not be read: %1").arg(error));
            break;
        }
        const auto items = Appcast::parse(*feed, &error);
        if (!items) {
            fail(QStringLiteral("the update feed is not valid: %1").arg(error));
            break;
        }
        const std::set<QString> channels = m_delegate ? m_delegate->allowedChannels() : std::set<QString>{};
        const auto best = Appcast::bestUpdate(*items, m_config.currentVersion, channels);
        if (!best) {
            // Finding nothing is not a failure: the delegate gets an empty error, and the user
            // sees a notice just when they asked.
            Q_EMIT didNotFindUpdate();
            if (kind == UpdateCheckKind::userInitiated)
                showUpToDate();
            break;
        }
        Q_EMIT didFindValidUpdate(*best);
        if (m_staged && m_staged->version == best->version)
            break;  // already staged and handed over
        // A scheduled check takes an update quietly only with automatic downloads on; a user's
        // check shows what it found either way.
        if (kind == UpdateCheckKind::userInitiated || !m_autoDownload) {
            // With automatic downloads on, a user's check shows the notice and still goes on to
            // the download below.
            showUpdate(*best, kind);
            if (!m_autoDownload) {
                sessionGoesOn = true;  // the user takes it from the notice, or it is offered again
                break;
            }
        }
        // The download takes up this release now, so a click on its notice must not start a second
        // one, and closing it must not end the session again.
        m_offered.reset();
        const Handover handover = co_await downloadAndHandOver(*best);
        if (handover.updaterGone)
            co_return;
        failure = handover.failure;
    } while (false);
    // Unlocked before the delegate is told, so that it sees checking allowed again and can start a
    // new cycle from its callback.
    setCanCheck(true);
    if (m_delegate)
        m_delegate->updateCycleDidFinish(failure);
    // While an update is on offer the session stays open. runTake() or noticeClosed() ends it
    // later.
    if (!sessionGoesOn)
        finishSession();
}

// Downloads, verifies, unpacks and stages one release. The item is taken by value because the
// caller's copy may change during the waits. updaterGone tells the caller to stop without touching
// members; otherwise failure is empty on success.
QCoro::Task<SoftwareUpdater::Handover> SoftwareUpdater::downloadAndHandOver(AppcastItem best)
{
    QPointer<SoftwareUpdater> self(this);
    Handover result;
    auto fail = [&result](const QString& message) {
        result.failure = UpdateError{QStringLiteral("com.tavimo.orvel.updates"), 2, message};
    };
    QString error;
    // Nothing is kept or unpacked before the length and the signature pass.
    const qint64 limit = best.length >= 0 ? std::min(best.length, packageLimit) : packageLimit;
    // The limit is the announced length when there is one, so a longer file is cut off during the
    // download and need not arrive in full. An item with no length gets the general ceiling here
    // and is refused by verify() afterwards.
    const auto package = co_await fetch(best.url, limit, &error);
    if (!self) {
        result.updaterGone = true;
        co_return result;
    }
    if (!package) {
        fail(QStringLiteral("the update could not be downloaded: %1").arg(error));
        co_return result;
    }
    if (const auto refused = PackageVerifier::verify(*package, best.length, best.signature, m_config.publicKey)) {
        log().error(QStringLiteral("update %1 refused: %2").arg(best.version, *refused));
        Q_EMIT packageRefused(*refused);
        fail(QStringLiteral("the update was refused: %1").arg(*refused));
        co_return result;
    }
    // Reached after verify() has passed, so tar is not run on a package that was refused.
    const bool unpacked = co_await unpack(*package, stagingPath(), &error);
    if (!self) {
        result.updaterGone = true;
        co_return result;
    }
    if (!unpacked) {
        fail(error);
        co_return result;
    }
    // Set once the folder is completely unpacked, since installStagedAndRelaunch() takes m_staged
    // as the sign that there is something to install.
    m_staged = best;
    m_installRequested = false;
    log().info(QStringLiteral("update %1 verified and staged").arg(best.version));
    // The delegate may keep this function and call it much later, so it holds a QPointer and does
    // nothing once the updater is gone.
    auto installNow = [self] {
        if (!self)
            return;
        self->m_installRequested = true;
        if (self->m_config.requestQuit)
            self->m_config.requestQuit();
    };
    // A delegate that returns true takes over the timing and may call installNow itself. With no
    // delegate, or on false, the program is asked to quit at once.
    if (!m_delegate || !m_delegate->willInstallUpdateOnQuit(best, installNow))
        installNow();
    co_return result;
}

// The driver delegate can hold back a scheduled notice if it supports gentle reminders; a notice
// for a user's check is shown in any case. It hears the decision through willHandleShowingUpdate()
// before anything is posted.
void SoftwareUpdater::showUpdate(const AppcastItem& item, UpdateCheckKind kind)
{
    const bool scheduled = kind == UpdateCheckKind::scheduled;
    bool show = true;
    if (scheduled && m_driverDelegate && m_driverDelegate->supportsGentleScheduledUpdateReminders())
        show = m_driverDelegate->shouldShowScheduledUpdateNow(item);
    if (m_driverDelegate)
        m_driverDelegate->willHandleShowingUpdate(show, item);
    if (!show) {
        m_offered.reset();
        return;
    }
    m_offered = item;
    // The feed's own words for the release: the program has none of its own for it.
    DesktopNotification notice;
    // The fixed identifier is what ties later clicks and closings back to this notice.
    notice.identifier = updateNoticeIdentifier;
    notice.title = item.title.isEmpty() ? item.version : item.title;
    DesktopNotifications::shared().post(notice);
    // The user asked: the answer is in front of them.
    if (!scheduled && m_driverDelegate)
        m_driverDelegate->didReceiveUserAttention(item);
}

void SoftwareUpdater::showUpToDate()
{
    DesktopNotification notice;
    notice.identifier = upToDateNoticeIdentifier;
    notice.title = m_config.currentVersion + QStringLiteral(" \u00b7 up to date");
    DesktopNotifications::shared().post(notice);
}

void SoftwareUpdater::finishSession()
{
    if (m_driverDelegate)
        m_driverDelegate->updateSessionWillFinish();
}

void SoftwareUpdater::takeOfferedUpdate()
{
    // While a cycle runs the offer stays: a later click takes it.
    if (!m_offered || !m_canCheck)
        return;
    // Copied and cleared before the download starts, so a second click finds no offer, and the
    // closing of the clicked notice does not end the session early.
    const AppcastItem item = *m_offered;
    m_offered.reset();
    if (m_driverDelegate)
        m_driverDelegate->didReceiveUserAttention(item);
    QCoro::connect(runTake(item), this, [] {});
}

// The part of a cycle that follows a click. It holds the same lock as runCycle() and ends the same
// way, but does not read the feed again.
QCoro::Task<> SoftwareUpdater::runTake(AppcastItem item)
{
    QPointer<SoftwareUpdater> self(this);
    setCanCheck(false);
    std::optional<UpdateError> failure;
    // The release may already have been staged since it was offered; then there is nothing to
    // download and the cycle ends without a failure.
    if (!m_staged || m_staged->version != item.version) {
        const Handover handover = co_await downloadAndHandOver(item);
        if (handover.updaterGone)
            co_return;
        failure = handover.failure;
    }
    setCanCheck(true);
    if (m_delegate)
        m_delegate->updateCycleDidFinish(failure);
    finishSession();
}

void SoftwareUpdater::noticeActionInvoked(const QString& identifier, const QString& actionKey)
{
    if (identifier == updateNoticeIdentifier && actionKey == QLatin1String("default"))
        takeOfferedUpdate();
}

void SoftwareUpdater::noticeClosed(const QString& identifier, uint)
{
    // The offer ends with its notice, however it went: nothing is left to click.
    if (identifier != updateNoticeIdentifier || !m_offered)
        return;
    m_offered.reset();
    finishSession();
}

// Swaps folders by renaming: the installation goes to ".previous", then the staged folder takes
// its name. Returns false when nothing is staged or a move fails, and true once the new files are
// in place.
bool SoftwareUpdater::installStagedAndRelaunch()
{
    // The folder is checked as well as m_staged, since it could have been removed from disk in the
    // meantime.
    if (!m_staged || !QFileInfo(stagingPath()).isDir())
        return false;
    const QString root = m_config.installRoot;
    const QString previous = root + QStringLiteral(".previous");
    // The backup of the update before this one has to go first, because a rename cannot replace a
    // folder that has files in it.
    QDir(previous).removeRecursively();
    const bool hadRoot = QFileInfo::exists(root);
    if (hadRoot && !QDir().rename(root, previous)) {
        log().error(QStringLiteral("cannot move %1 aside; update not installed").arg(root));
        return false;
    }
    if (!QDir().rename(stagingPath(), root)) {
        log().error(QStringLiteral("cannot move the staged update into %1").arg(root));
        // Puts the old installation back, so that a failed second move does not leave the program
        // without its folder.
        if (hadRoot)
            QDir().rename(previous, root);
        return false;
    }
    log().info(QStringLiteral("installed update %1").arg(m_staged->version));
    // The staged folder has become the installation, so a repeated call must find nothing to
    // install.
    m_staged.reset();
    m_installRequested = false;
    if (m_delegate)
        m_delegate->updaterWillRelaunch();
    const QString program = QDir(root).filePath(m_config.executableName);
    // A failed start is logged and the result is still true, because it tells whether the update
    // was installed.
    if (!m_config.launch(program, {}))
        log().error(QStringLiteral("cannot start the updated program %1").arg(program));
    return true;
}

} // namespace orvel
