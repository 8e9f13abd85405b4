#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace orvel {

// The elapsed-time counter of the recording in progress, shown as "MM:SS" (minutes not capped)
// and refreshed once a second. Started, paused, resumed and reset by the recording session;
// main thread only.
class RecordingDurationTracker : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static RecordingDurationTracker& shared();

    explicit RecordingDurationTracker(Clock clock = {}, QObject* parent = nullptr);

    const QString& formattedDuration() const { return m_formattedDuration; }
    bool isPaused() const { return m_isPaused; }
    bool isTimerRunning() const { return m_timer != nullptr; }
    std::optional<std::chrono::steady_clock::time_point> startTime() const { return m_startTime; }
    double accumulatedDuration() const { return m_accumulatedDuration; }

    void start();
    void pause();
    void resume();
    void reset();

    // Seconds recorded so far, paused stretches excluded.
    double currentDuration() const;
    void updateFormattedDuration();

    static QString format(double seconds);

Q_SIGNALS:
    void formattedDurationChanged();
    void isPausedChanged();
    void timerChanged();
    void startTimeChanged();
    void accumulatedDurationChanged();

private:
    void setFormattedDuration(const QString& v);
    void setIsPaused(bool v);
    void setStartTime(std::optional<std::chrono::steady_clock::time_point> v);
    void setAccumulatedDuration(double v);
    void scheduleTimer();
    void dropTimer();

    Clock m_clock;
    QString m_formattedDuration = QStringLiteral("00:00");
    bool m_isPaused = false;
    QPointer<QTimer> m_timer;
    std::optional<std::chrono::steady_clock::time_point> m_startTime;
    double m_accumulatedDuration = 0;
};

} // namespace orvel
