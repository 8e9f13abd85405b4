#pragma once

#include "platform/sound/SoundPlayer.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace orvel {

// The model of one countdown before a recording starts or resumes: counts down once a second,
// ticks a sound on each number, can be skipped, and suspends the caller of start() until it ends
// (ran out, skipped, or cancelled through finish()). Main thread only.
class CountdownState : public QObject {
    Q_OBJECT
    Q_PROPERTY(int currentNumber READ currentNumber NOTIFY currentNumberChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
public:
    using SoundFactory = std::function<std::shared_ptr<SoundPlayer>()>;

    explicit CountdownState(QObject* parent = nullptr);
    ~CountdownState() override;

    int currentNumber() const { return m_currentNumber; }
    bool isActive() const { return m_isActive; }
    double progress() const { return m_progress; }
    int totalDuration() const { return m_totalDuration; }
    const std::shared_ptr<SoundPlayer>& tickSound() const { return m_tickSound; }
    bool isTimerRunning() const { return m_timer.isActive(); }

    // Returns once the countdown has ended. A duration below 1 is no countdown.
    QCoro::Task<> start(int duration, bool soundEnabled, bool autoTick = true);

    void skip();
    // Ends a running countdown without completing it and resumes the waiting caller.
    void finish();

    // Where tick sounds come from: the desktop theme's short tick, else the bundled "bleep".
    static void setSoundFactory(SoundFactory factory);
    static std::shared_ptr<SoundPlayer> makeDefaultTickSound();

Q_SIGNALS:
    void currentNumberChanged(int);
    void isActiveChanged(bool);
    void progressChanged(double);
    void ended();

private:
    void tick();
    void complete();
    void setCurrentNumber(int value);
    void setActive(bool value);
    void setProgress(double value);

    int m_currentNumber = 0;
    bool m_isActive = false;
    double m_progress = 0;
    QTimer m_timer;
    bool m_waiting = false;
    int m_totalDuration = 0;
    std::shared_ptr<SoundPlayer> m_tickSound;
};

} // namespace orvel
