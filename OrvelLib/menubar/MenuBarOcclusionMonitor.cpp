/*
 * Turns reports about the tray host, screens, desktops and the lock into one hidden-or-not flag.
 * Host and screen changes schedule a delayed evaluate(), whose verdict goes through setOccluded()
 * to the listeners; desktop switches, locks and wakes only record state that the next evaluation
 * reads. Reports count only after start() has found a visible icon. Time, scheduling and platform
 * queries come from the Environment, whose now and schedule are called without a null check and so
 * must be set.
 */
#include "menubar/MenuBarOcclusionMonitor.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"
#include "platform/tray/TrayHostPresence.h"

#include <QSystemTrayIcon>
#include <QTimer>

namespace orvel {

namespace {
// The deleter uses deleteLater() because the work may drop its own handle while it runs, as the
// evaluation and the retry both do; a direct delete would destroy the timer in the middle of its
// own signal.
std::shared_ptr<void> scheduleOnMainLoop(std::chrono::milliseconds delay, std::function<void()> work)
{
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [work = std::move(work)] { work(); });
    timer->start(delay);
    // The handle owns the timer: dropping it stops the work.
    return std::shared_ptr<void>(timer, [](void* t) { static_cast<QTimer*>(t)->deleteLater(); });
}
} // namespace

MenuBarOcclusionMonitor& MenuBarOcclusionMonitor::shared()
{
    static MenuBarOcclusionMonitor* instance = [] {
        auto* presence = new TrayHostPresence;
        Environment env;
        env.now = [] { return Clock::now(); };
        env.schedule = scheduleOnMainLoop;
        env.isHostPresent = [presence] { return presence->isHostPresent(); };
        env.isFullScreenActive = [] { return TrayHostPresence::isFullScreenWindowActive(); };
        auto* monitor = new MenuBarOcclusionMonitor(std::move(env));
        // A monitor built directly with its own Environment leaves this null, which is why start()
        // tests it.
        monitor->m_platform = presence;
        presence->setParent(monitor);
        connect(presence, &TrayHostPresence::presenceChanged, monitor, &MenuBarOcclusionMonitor::hostPresenceChanged);
        connect(presence, &TrayHostPresence::screensChanged, monitor, &MenuBarOcclusionMonitor::screenParametersChanged);
        connect(presence, &TrayHostPresence::desktopSwitched, monitor, &MenuBarOcclusionMonitor::desktopSwitched);
        connect(presence, &TrayHostPresence::screenLockChanged, monitor, &MenuBarOcclusionMonitor::setScreenLocked);
        connect(presence, &TrayHostPresence::screensWoke, monitor, &MenuBarOcclusionMonitor::screensWoke);
        return monitor;
    }();
    return *instance;
}

MenuBarOcclusionMonitor::MenuBarOcclusionMonitor(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment))
{
}

// Retries re-enter here with one attempt fewer, so 20 attempts mean up to 21 checks. The retry
// holds the icon in a QPointer: an icon deleted meanwhile arrives as null and counts as not
// visible.
void MenuBarOcclusionMonitor::start(QSystemTrayIcon* icon, int attemptsLeft)
{
    stop();
    m_icon = icon;
    if (icon && icon->isVisible()) {
        // The protocol is the one the icon was created with.
        if (m_platform)
            m_platform->setKind(TrayHostPresence::detectKind());
        m_watching = true;
        return;
    }
    if (attemptsLeft > 0)
        m_pendingRetry = m_env.schedule(std::chrono::milliseconds(0), [this, icon = QPointer<QSystemTrayIcon>(icon), attemptsLeft] {
            start(icon, attemptsLeft - 1);
        });
}

void MenuBarOcclusionMonitor::stop()
{
    m_watching = false;
    m_pendingEvaluation.reset();
    m_pendingRetry.reset();
}

bool MenuBarOcclusionMonitor::isStatusItemGeometricallyVisible(QSystemTrayIcon* icon) const
{
    return icon && icon->isVisible() && m_env.isHostPresent && m_env.isHostPresent();
}

void MenuBarOcclusionMonitor::hostPresenceChanged()
{
    scheduleEvaluation();
}

void MenuBarOcclusionMonitor::screenParametersChanged()
{
    scheduleEvaluation();
}

void MenuBarOcclusionMonitor::desktopSwitched()
{
    if (m_watching)
        m_lastSpaceChange = m_env.now();
}

void MenuBarOcclusionMonitor::screensWoke()
{
    if (m_watching)
        m_lastSpaceChange = m_env.now();
}

void MenuBarOcclusionMonitor::setScreenLocked(bool locked)
{
    if (!m_watching)
        return;
    m_isScreenLocked = locked;
    if (!locked)
        m_lastSpaceChange = m_env.now();
}

void MenuBarOcclusionMonitor::scheduleEvaluation()
{
    if (!m_watching)
        return;
    auto delay = settleDelay;
    if (m_lastSpaceChange) {
        // A report 400 ms after a switch waits 1100 ms, one after 1200 ms waits 300 ms. The cast
        // rounds the elapsed time down, so the computed wait never falls short of the guard.
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(m_env.now() - *m_lastSpaceChange);
        if (since < desktopSwitchGuard)
            delay = desktopSwitchGuard - since; // lands 1.5 s after the switch
    }
    // A new change replaces the pending evaluation: one evaluation per burst.
    m_pendingEvaluation = m_env.schedule(delay, [this] {
        // Released before evaluate(), so that a new evaluation scheduled by a listener during the
        // call keeps its handle.
        m_pendingEvaluation.reset();
        evaluate();
    });
}

void MenuBarOcclusionMonitor::evaluate()
{
    // Without a visible icon the last verdict stands; it is not cleared.
    if (!m_icon || !m_icon->isVisible())
        return;
    if (m_isScreenLocked) {
        clearOcclusion();
        return;
    }
    // The comparison is strict: at exactly 1.5 s, where scheduleEvaluation() aims, the host is
    // judged.
    if (m_lastSpaceChange && m_env.now() - *m_lastSpaceChange < desktopSwitchGuard) {
        clearOcclusion();
        return;
    }
    if (m_env.isFullScreenActive && m_env.isFullScreenActive()) {
        clearOcclusion();
        return;
    }
    setOccluded(!(m_env.isHostPresent && m_env.isHostPresent()));
}

void MenuBarOcclusionMonitor::clearOcclusion()
{
    setOccluded(false);
}

void MenuBarOcclusionMonitor::setOccluded(bool occluded)
{
    if (occluded == m_isOccluded)
        return;
    // Stored before the signal and the message, so listeners that read isOccluded() already get
    // the new value.
    m_isOccluded = occluded;
    Q_EMIT isOccludedChanged();
    MessageCenter::defaultCenter().post(MenuBarIconOcclusionDidChange{occluded});
}

} // namespace orvel
