/*
 * Holds a downloaded update back until the program has been quiet long enough, then runs its
 * install callback. A timer drives evaluate, which goes through isIdle to the activity source;
 * each look that finds work moves the last busy moment forward, and quiet time counts from there.
 * With no install pending, an idle poll releases a deferred alert or background check instead. The
 * poll runs only after start.
 */
#include "shell/UpdateInstallCoordinator.h"

#include "platform/UserDefaults.h"
#include "platform/input/UserIdleTime.h"
#include "platform/updates/SoftwareUpdater.h"
#include "telemetry/ProductionLog.h"

namespace orvel {

UpdateInstallCoordinator& UpdateInstallCoordinator::shared()
{
    static UpdateInstallCoordinator* instance = new UpdateInstallCoordinator;
    return *instance;
}

UpdateInstallCoordinator::UpdateInstallCoordinator(Sources sources, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
{
    if (!m_sources.now)
        m_sources.now = [] { return Clock::now(); };
    if (!m_sources.userIdleTime)
        m_sources.userIdleTime = [] { return UserIdleTime::current(); };
    // Counting from construction makes a fresh program wait out the quiet period too, even if it
    // was never busy.
    m_lastBusyAt = m_sources.now();
    m_poll.setInterval(pollPeriod);
    m_poll.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_poll, &QTimer::timeout, this, &UpdateInstallCoordinator::evaluate);
}

void UpdateInstallCoordinator::start(SoftwareUpdater* updater, std::function<UpdateInstallPolicy::Activity()> activityProvider)
{
    m_updater = updater;
    m_activity = std::move(activityProvider);
    if (!m_poll.isActive())
        m_poll.start();
}

void UpdateInstallCoordinator::deferInstall(const QString& version, bool isCritical, std::function<void()> install)
{
    // A later update replaces the pending one and begins as not requested.
    m_pending = PendingInstall{version, isCritical, std::move(install), false};
    ProductionLog::shared().log(QStringLiteral("Update"),
                                QStringLiteral("update %1 ready \u2014 installing when idle%2")
                                    .arg(version, isCritical ? QStringLiteral(" (critical)") : QString()));
}

UpdateInstallPolicy::Activity UpdateInstallCoordinator::currentActivity()
{
    const UpdateInstallPolicy::Activity activity = m_activity ? m_activity() : UpdateInstallPolicy::Activity{};
    if (activity.isBusy())
        m_lastBusyAt = m_sources.now();
    return activity;
}

bool UpdateInstallCoordinator::isIdle()
{
    if (currentActivity().isBusy())
        return false;
    // Work last seen at 100 s keeps this false until 160 s, even if it ended right after that
    // look.
    return m_sources.now() - m_lastBusyAt >= quietPeriod;
}

std::optional<bool> UpdateInstallCoordinator::isUpdaterQuit(bool requestedByUpdater)
{
    if (!m_pending || !m_pending->requested || !requestedByUpdater)
        return std::nullopt;
    return currentActivity().isBusy();
}

std::chrono::milliseconds UpdateInstallCoordinator::userIdleTime() const
{
    // Without a display nobody can be typing.
    return m_sources.userIdleTime().value_or(std::chrono::milliseconds::max());
}

std::optional<bool> UpdateInstallCoordinator::consumeRelaunchPanelFlag()
{
    UserDefaults& defaults = UserDefaults::standard();
    if (!defaults.contains("updateRelaunchPanelVisible"))
        return std::nullopt;
    // A stored value that gives no boolean reads as false, and the key is removed all the same.
    const bool value = defaults.boolValue("updateRelaunchPanelVisible").value_or(false);
    defaults.remove("updateRelaunchPanelVisible");
    return value;
}

void UpdateInstallCoordinator::evaluate()
{
    if (!isIdle())
        return;
    if (!m_pending) {
        // One poll releases one deferred item, the alert first; a waiting background check stays
        // for a later idle poll.
        if (alertDeferred) {
            alertDeferred = false;
            if (m_updater)
                m_updater->checkForUpdates();
        } else if (backgroundCheckDeferred) {
            backgroundCheckDeferred = false;
            if (m_updater)
                m_updater->resetUpdateCycleAfterShortDelay();
        }
        return;
    }
    if (m_pending->requested)
        return;
    if (!m_pending->isCritical && userIdleTime() < userIdlePeriod)
        return;
    // Set before the callback runs, so that a quit it causes is recognised by isUpdaterQuit and
    // another poll can't start the install twice.
    m_pending->requested = true;
    ProductionLog::shared().log(QStringLiteral("Update"),
                                QStringLiteral("installing %1 \u2014 app idle").arg(m_pending->version));
    // A copy: the install may replace the pending entry.
    const auto install = m_pending->install;
    if (install)
        install();
}

} // namespace orvel
