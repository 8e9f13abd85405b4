#pragma once

#include "audio/MicrophoneLevelStateStorage.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvel {

// The single smoothed microphone level (0...1) of the user interface, sampled from the level
// storage 30 times a second, and the no-signal watch of a recording: when a monitoring window sees
// no block at or above -60 dBFS within 5 s, MicSilenceDetected is posted (once per window), and the
// first loud-enough block afterwards posts MicSilenceResolved. Main thread only.
class MicrophoneLevelTracker : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static MicrophoneLevelTracker& shared();

    explicit MicrophoneLevelTracker(QObject* parent = nullptr);
    ~MicrophoneLevelTracker() override;

    float level() const { return m_level; }
    bool isActive() const { return m_isActive; }
    bool silenceAlertFired() const { return m_silenceAlertFired; }
    bool isSilenceMonitoringEnabled() const { return m_isSilenceMonitoringEnabled; }
    void setSilenceMonitoringEnabled(bool enabled);
    bool isTimerRunning() const { return m_timer != nullptr && m_timer->isActive(); }
    bool soundEverDetected() const { return m_soundEverDetected; }
    bool silenceCheckCompleted() const { return m_silenceCheckCompleted; }
    std::optional<std::chrono::steady_clock::time_point> monitoringStartTime() const { return m_monitoringStartTime; }

    const std::shared_ptr<MicrophoneLevelStateStorage>& storage() const { return m_storage; }

    void startTracking();
    void stopTracking();
    void startSilenceMonitoring();
    void stopSilenceMonitoring();

    // One sampling step (the timer's work); public so that tests can drive it with a fake clock.
    void updateStep();
    void setClock(Clock clock) { m_clock = std::move(clock); }

    static constexpr float attackCoefficient = 0.6f;
    static constexpr float decayCoefficient = 0.08f;

Q_SIGNALS:
    void levelChanged(float level);
    void isActiveChanged(bool active);
    void silenceAlertFiredChanged(bool fired);
    void isSilenceMonitoringEnabledChanged(bool enabled);

private:
    void setLevel(float v);
    void setActive(bool v);
    void setAlert(bool v);
    void silenceCheck(float d);
    void retireTimer();

    float m_level = 0;
    bool m_isActive = false;
    bool m_silenceAlertFired = false;
    bool m_isSilenceMonitoringEnabled = false;
    std::shared_ptr<MicrophoneLevelStateStorage> m_storage = std::make_shared<MicrophoneLevelStateStorage>();
    QTimer* m_timer = nullptr;
    std::optional<std::chrono::steady_clock::time_point> m_monitoringStartTime;
    bool m_soundEverDetected = false;
    bool m_silenceCheckCompleted = false;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
};

} // namespace orvel
