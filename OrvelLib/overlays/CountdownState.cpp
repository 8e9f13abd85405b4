/*
 * Runs a countdown as a small state machine whose setters emit a signal only on a real change.
 * start() sets the state, plays the first tick and suspends its caller on ended(); the timer then
 * drives tick() until the number falls below 1. Running out and skipping both pass through
 * complete(), which announces the completion and calls finish(), while calling finish() directly
 * ends the countdown without that message.
 */
#include "overlays/CountdownState.h"

#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/MessageCenter.h"

#include <qcoro/qcorosignal.h>

namespace orvel {

namespace {

CountdownState::SoundFactory& soundFactory()
{
    static CountdownState::SoundFactory factory = &CountdownState::makeDefaultTickSound;
    return factory;
}

} // namespace

// Null when neither source has a sound; the countdown then runs silently.
std::shared_ptr<SoundPlayer> CountdownState::makeDefaultTickSound()
{
    if (auto themed = SoundPlayer::fromTheme(QStringLiteral("audio-volume-change")))
        return themed;
    if (auto bundled = BundleInfo::resourceURL(QStringLiteral("bleep"), QStringLiteral("wav")))
        return SoundPlayer::fromFile(*bundled);
    return nullptr;
}

void CountdownState::setSoundFactory(SoundFactory factory)
{
    // An empty factory restores the default, so start() can always call what is stored.
    soundFactory() = factory ? std::move(factory) : SoundFactory(&CountdownState::makeDefaultTickSound);
}

CountdownState::CountdownState(QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(1000);
    m_timer.setTimerType(Qt::PreciseTimer);
    // Each firing hops through the event loop, so a firing after finish() or after the state is
    // gone does nothing.
    connect(&m_timer, &QTimer::timeout, this,
            [this] { QMetaObject::invokeMethod(this, &CountdownState::tick, Qt::QueuedConnection); });
}

CountdownState::~CountdownState() = default;

QCoro::Task<> CountdownState::start(int duration, bool soundEnabled, bool autoTick)
{
    if (duration < 1)
        co_return;
    m_totalDuration = duration;
    // Number and progress are set before the state turns active, so listeners to isActiveChanged
    // already see the new countdown's values.
    setCurrentNumber(duration);
    setProgress(0);
    setActive(true);
    m_tickSound = soundEnabled ? soundFactory()() : nullptr;
    if (m_tickSound)
        m_tickSound->play();

    m_waiting = true;
    // Without the timer, skip() or finish() has to end the wait.
    if (autoTick)
        m_timer.start();
    co_await qCoro(this, &CountdownState::ended);
}

void CountdownState::tick()
{
    if (!m_isActive)
        return;
    // The progress is derived from the new number, so this comes first. For a duration of 3 it
    // goes 1/3, 2/3, 1, with sounds at 3, 2 and 1 but none at 0.
    setCurrentNumber(m_currentNumber - 1);
    setProgress(double(m_totalDuration - m_currentNumber) / double(m_totalDuration));
    if (m_currentNumber < 1) {
        complete();
        return;
    }
    if (m_tickSound) {
        m_tickSound->stop();
        m_tickSound->play();
    }
}

void CountdownState::complete()
{
    setProgress(1);
    // Posted while the state is still active and before the caller of start() resumes.
    MessageCenter::defaultCenter().post(CountdownDidComplete{});
    finish();
}

void CountdownState::skip()
{
    if (!m_isActive)
        return;
    setCurrentNumber(0);
    if (m_tickSound)
        m_tickSound->stop();
    complete();
}

void CountdownState::finish()
{
    setActive(false);
    m_timer.stop();
    m_tickSound.reset();  // released, not stopped: the last tick may ring out
    if (m_waiting) {
        m_waiting = false;  // cleared first, so a second finish() resumes nobody
        Q_EMIT ended();
    }
}

void CountdownState::setCurrentNumber(int value)
{
    if (m_currentNumber == value)
        return;
    m_currentNumber = value;
    Q_EMIT currentNumberChanged(value);
}

void CountdownState::setActive(bool value)
{
    if (m_isActive == value)
        return;
    m_isActive = value;
    Q_EMIT isActiveChanged(value);
}

void CountdownState::setProgress(double value)
{
    if (m_progress == value)
        return;
    m_progress = value;
    Q_EMIT progressChanged(value);
}

} // namespace orvel
