/*
 * Counts recorded time as a sum of finished stretches plus the stretch still running since the
 * start time. Pausing folds the running stretch into the sum, and resuming opens a new one. A
 * one-second timer only refreshes the text; the duration itself comes from the clock, so late or
 * lost ticks do not shift it.
 */
#include "core/RecordingDurationTracker.h"

#include <cmath>

namespace orvel {

using namespace std::chrono;

RecordingDurationTracker& RecordingDurationTracker::shared()
{
    // Allocated once and not deleted, so no destructor runs at program exit.
    static RecordingDurationTracker* instance = new RecordingDurationTracker();
    return *instance;
}

// An empty clock is replaced by the steady clock, which changes to the system time do not move.
RecordingDurationTracker::RecordingDurationTracker(Clock clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : Clock([] { return steady_clock::now(); }))
{
}

void RecordingDurationTracker::start()
{
    dropTimer();  // a start over a running counter must not leave a second timer ticking
    setStartTime(m_clock());
    setAccumulatedDuration(0);
    setIsPaused(false);
    setFormattedDuration(QStringLiteral("00:00"));
    scheduleTimer();
}

void RecordingDurationTracker::pause()
{
    if (!m_startTime || m_isPaused)
        return;
    // The running stretch has to be added before the start time is cleared. With 10 s summed and 5
    // s running, the sum becomes 15.
    setAccumulatedDuration(m_accumulatedDuration + duration<double>(m_clock() - *m_startTime).count());
    setStartTime(std::nullopt);
    dropTimer();
    setIsPaused(true);
}

void RecordingDurationTracker::resume()
{
    if (!m_isPaused)
        return;
    // The sum is left alone, so the paused gap is not counted.
    setStartTime(m_clock());
    setIsPaused(false);
    scheduleTimer();
}

void RecordingDurationTracker::reset()
{
    dropTimer();
    setFormattedDuration(QStringLiteral("00:00"));
    setStartTime(std::nullopt);
    setAccumulatedDuration(0);
    setIsPaused(false);
}

double RecordingDurationTracker::currentDuration() const
{
    if (!m_isPaused && m_startTime)
        return m_accumulatedDuration + duration<double>(m_clock() - *m_startTime).count();
    return m_accumulatedDuration;
}

QString RecordingDurationTracker::format(double seconds)
{
    // Truncated, not rounded: 59.9 shows as "00:59", and 3725 as "62:05".
    const auto s = static_cast<long long>(std::trunc(seconds));
    return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

void RecordingDurationTracker::updateFormattedDuration()
{
    setFormattedDuration(format(currentDuration()));
}

void RecordingDurationTracker::scheduleTimer()
{
    auto* timer = new QTimer(this);
    timer->setInterval(1000);
    QPointer<RecordingDurationTracker> self(this);
    // A refresh already queued when pause or reset runs still arrives, but it reads
    // currentDuration and so shows the frozen sum or zero.
    connect(timer, &QTimer::timeout, this, [self] {
        // Each tick hops through the event loop before it reads the clock, as a posted task.
        QMetaObject::invokeMethod(
            self.data(), [self] { if (self) self->updateFormattedDuration(); }, Qt::QueuedConnection);
    });
    timer->start();
    m_timer = timer;
    Q_EMIT timerChanged();
}

void RecordingDurationTracker::dropTimer()
{
    if (!m_timer)
        return;
    m_timer->stop();
    // Deletion waits for the event loop, so a timer can be dropped while its own signal is being
    // handled.
    m_timer->deleteLater();
    // Cleared before the signal, so a listener asking isTimerRunning gets false.
    m_timer = nullptr;
    Q_EMIT timerChanged();
}

void RecordingDurationTracker::setFormattedDuration(const QString& v)
{
    if (m_formattedDuration == v)
        return;
    m_formattedDuration = v;
    Q_EMIT formattedDurationChanged();
}

void RecordingDurationTracker::setIsPaused(bool v)
{
    if (m_isPaused == v)
        return;
    m_isPaused = v;
    Q_EMIT isPausedChanged();
}

void RecordingDurationTracker::setStartTime(std::optional<steady_clock::time_point> v)
{
    if (m_startTime == v)
        return;
    m_startTime = v;
    Q_EMIT startTimeChanged();
}

void RecordingDurationTracker::setAccumulatedDuration(double v)
{
    if (m_accumulatedDuration == v)
        return;
    m_accumulatedDuration = v;
    Q_EMIT accumulatedDurationChanged();
}

} // namespace orvel
