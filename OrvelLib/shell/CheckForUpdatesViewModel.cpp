/*
 * Turns the updater's signals into three cached flags and one check status that views can follow.
 * The flag setters only forward to the updater; the cached copies change when its signals run
 * mirror(). The status goes to checking on request, then to a result the updater reports, and
 * returns to idle through the dismiss timer or a cycle that ended in an error.
 */
#include "shell/CheckForUpdatesViewModel.h"

#include "design/OrvelTokens.h"
#include "platform/updates/SoftwareUpdater.h"

namespace orvel {

CheckForUpdatesViewModel::CheckForUpdatesViewModel(SoftwareUpdater* updater, QObject* parent)
    : QObject(parent)
    , m_updater(updater)
{
    m_dismiss.setSingleShot(true);
    m_dismiss.setInterval(dismissDelay);
    // A coarse timer may fire a little early; "up to date" shows for the whole four seconds.
    m_dismiss.setTimerType(Qt::PreciseTimer);
    connect(&m_dismiss, &QTimer::timeout, this, [this] { setStatus(UpdateCheckStatus::idle, &OrvelAnimations::fade()); });
    if (!updater)
        return;
    // Takes the values the updater already holds; the signals connected below report later
    // changes.
    mirror();
    connect(updater, &SoftwareUpdater::canCheckForUpdatesChanged, this, &CheckForUpdatesViewModel::mirror);
    connect(updater, &SoftwareUpdater::automaticallyChecksForUpdatesChanged, this, &CheckForUpdatesViewModel::mirror);
    connect(updater, &SoftwareUpdater::automaticallyDownloadsUpdatesChanged, this, &CheckForUpdatesViewModel::mirror);
    connect(updater, &SoftwareUpdater::didNotFindUpdate, this, &CheckForUpdatesViewModel::didNotFindUpdate);
    connect(updater, &SoftwareUpdater::didFindValidUpdate, this, &CheckForUpdatesViewModel::didFindValidUpdate);
}

void CheckForUpdatesViewModel::mirror()
{
    // The QPointer turns null once the updater is destroyed; the flags then keep their last
    // values.
    if (!m_updater)
        return;
    // Each flag is stored before its signal, so a slot reads the new value. An unchanged flag
    // emits nothing, which lets one slot serve all three signals.
    if (m_canCheck != m_updater->canCheckForUpdates()) {
        m_canCheck = m_updater->canCheckForUpdates();
        Q_EMIT canCheckForUpdatesChanged();
    }
    if (m_autoCheck != m_updater->automaticallyChecksForUpdates()) {
        m_autoCheck = m_updater->automaticallyChecksForUpdates();
        Q_EMIT automaticallyChecksForUpdatesChanged();
    }
    if (m_autoDownload != m_updater->automaticallyDownloadsUpdates()) {
        m_autoDownload = m_updater->automaticallyDownloadsUpdates();
        Q_EMIT automaticallyDownloadsUpdatesChanged();
    }
}

void CheckForUpdatesViewModel::setUpdateCheckStatus(UpdateCheckStatus status)
{
    setStatus(status, nullptr);
}

void CheckForUpdatesViewModel::setStatus(UpdateCheckStatus status, const OrvelAnimation* animation)
{
    // Setting the same status again also keeps the earlier animation.
    if (m_status == status)
        return;
    m_status = status;
    m_statusAnimation = animation;
    Q_EMIT updateCheckStatusChanged();
}

void CheckForUpdatesViewModel::checkForUpdates()
{
    // Without this, a result shown at second 0 and a new check at second 3 would drop to idle at
    // second 4.
    m_dismiss.stop();
    setUpdateCheckStatus(UpdateCheckStatus::checking);
    if (m_updater)
        m_updater->checkForUpdates();
}

void CheckForUpdatesViewModel::setAutomaticallyChecksForUpdates(bool value)
{
    if (m_updater)
        m_updater->setAutomaticallyChecksForUpdates(value);
}

void CheckForUpdatesViewModel::setAutomaticallyDownloadsUpdates(bool value)
{
    if (m_updater)
        m_updater->setAutomaticallyDownloadsUpdates(value);
}

void CheckForUpdatesViewModel::updateCycleDidFinish(const std::optional<UpdateError>& error)
{
    // An error resets only a check still in progress; a result already reached stays.
    if (error && m_status == UpdateCheckStatus::checking)
        setStatus(UpdateCheckStatus::idle, &OrvelAnimations::fade());
}

void CheckForUpdatesViewModel::didNotFindUpdate()
{
    setUpdateCheckStatus(UpdateCheckStatus::upToDate);
    // Starting a running timer begins the full delay again.
    m_dismiss.start();
}

void CheckForUpdatesViewModel::didFindValidUpdate()
{
    setUpdateCheckStatus(UpdateCheckStatus::updateAvailable);
}

} // namespace orvel
