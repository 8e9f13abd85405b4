/*
 * Turns the latest block level in the storage into a smoothed meter value and watches for a silent
 * microphone. While tracking, a timer runs updateStep, which reads the storage once, moves the
 * level and passes the same unsmoothed reading to silenceCheck. The setters emit their signal only
 * on a real change, so repeated values cost observers nothing. Monitoring is started separately,
 * but stopTracking ends it too.
 */
#include "audio/MicrophoneLevelTracker.h"

#include "core/AppMessages.h"
#include "core/MessageCenter.h"

#include <algorithm>

namespace orvel {

MicrophoneLevelTracker& MicrophoneLevelTracker::shared()
{
    static MicrophoneLevelTracker* instance = new MicrophoneLevelTracker();  // lives for the process
    return *instance;
}

MicrophoneLevelTracker::MicrophoneLevelTracker(QObject* parent)
    : QObject(parent)
{
}

MicrophoneLevelTracker::~MicrophoneLevelTracker() = default;

void MicrophoneLevelTracker::setLevel(float v)
{
    if (v == m_level)
        return;
    m_level = v;
    Q_EMIT levelChanged(v);
}

void MicrophoneLevelTracker::setActive(bool v)
{
    if (v == m_isActive)
        return;
    m_isActive = v;
    Q_EMIT isActiveChanged(v);
}

void MicrophoneLevelTracker::setAlert(bool v)
{
    if (v == m_silenceAlertFired)
        return;
    m_silenceAlertFired = v;
    Q_EMIT silenceAlertFiredChanged(v);
}

void MicrophoneLevelTracker::setSilenceMonitoringEnabled(bool enabled)
{
    if (enabled == m_isSilenceMonitoringEnabled)
        return;
    m_isSilenceMonitoringEnabled = enabled;
    Q_EMIT isSilenceMonitoringEnabledChanged(enabled);
}

void MicrophoneLevelTracker::retireTimer()
{
    // Deleted later: this may run inside the timer's own timeout (an observer of a message posted
    // by the update step).
    m_timer->stop();
    // Cut off at once, so that no timeout reaches updateStep while the deletion is pending.
    m_timer->disconnect(this);
    m_timer->setParent(nullptr);
    m_timer->deleteLater();
    m_timer = nullptr;
}

void MicrophoneLevelTracker::startTracking()
{
    setLevel(0);
    setActive(true);
    // A second start replaces the running timer rather than adding another one.
    if (m_timer) {
        retireTimer();
    }
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(1000 / 30);
    connect(m_timer, &QTimer::timeout, this, &MicrophoneLevelTracker::updateStep);
    m_timer->start();
}

void MicrophoneLevelTracker::stopTracking()
{
    if (m_timer) {
        retireTimer();
    }
    setLevel(0);
    setActive(false);
    stopSilenceMonitoring();
}

void MicrophoneLevelTracker::updateStep()
{
    const float d = m_storage->dBFS();
    // Maps -50 dBFS to 0 and 0 dBFS to 1, so -25 gives 0.5; readings outside that range are
    // clamped.
    float t = (d + 50.0f) / 50.0f;
    if (t < 0)
        t = 0;
    else if (!(t < 1))
        t = 1;
    // Rises fast and falls slowly: from 0 towards 0.5 the first step gives 0.3, while from 1
    // towards 0 it gives 0.92.
    float next = m_level < t ? m_level + (t - m_level) * attackCoefficient : m_level + (t - m_level) * decayCoefficient;
    setLevel(std::clamp(next, 0.0f, 1.0f));
    silenceCheck(d);
}

void MicrophoneLevelTracker::silenceCheck(float d)
{
    if (!m_isSilenceMonitoringEnabled)
        return;
    if (d >= -60.0f)
        m_soundEverDetected = true;
    if (d >= -60.0f && m_silenceAlertFired) {
        // The flag changes before the post, so observers see the new state. The window stays
        // completed, so later silence raises no second alert until startSilenceMonitoring runs
        // again.
        setAlert(false);
        MessageCenter::defaultCenter().post(MicSilenceResolved{});
        return;
    }
    if (!m_silenceCheckCompleted && m_monitoringStartTime) {
        if (m_clock() - *m_monitoringStartTime >= std::chrono::milliseconds(5000)) {
            // Decided once, at the first step 5 s or more into the window; a single loud-enough
            // reading before then rules the alert out.
            m_silenceCheckCompleted = true;
            if (!m_soundEverDetected) {
                setAlert(true);
                MessageCenter::defaultCenter().post(MicSilenceDetected{});
            }
        }
    }
}

void MicrophoneLevelTracker::startSilenceMonitoring()
{
    setSilenceMonitoringEnabled(true);
    setAlert(false);
    m_soundEverDetected = false;
    m_silenceCheckCompleted = false;
    m_monitoringStartTime = m_clock();
}

void MicrophoneLevelTracker::stopSilenceMonitoring()
{
    // A pending alert is cleared here without posting MicSilenceResolved; only the signal tells
    // observers.
    setAlert(false);
    setSilenceMonitoringEnabled(false);
    m_soundEverDetected = false;
    m_silenceCheckCompleted = false;
    m_monitoringStartTime.reset();
}

} // namespace orvel
