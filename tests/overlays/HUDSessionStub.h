#pragma once

// A recording session as the HUD sees it, with its state set by hand. Installed on the shared
// HUD session for its lifetime (the real session's hooks come back afterwards), so HUD tests stage
// a pause, a stop or a screen switch without running a recording.

#include "overlays/RecordingHUDSession.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>
#include <vector>

namespace orvel::test {

class HUDSessionStub {
public:
    explicit HUDSessionStub(RecordingHUDSession& session = RecordingHUDSession::shared())
        : m_session(session), m_savedState(session.state), m_savedObserve(session.observe)
    {
        session.state = [this] { return m_state; };
        session.observe = [this](QObject* context, std::function<void()> changed, std::function<void()> paused) {
            m_observers.push_back({context, std::move(changed), std::move(paused)});
        };
    }
    ~HUDSessionStub()
    {
        m_session.state = m_savedState;
        m_session.observe = m_savedObserve;
    }
    HUDSessionStub(const HUDSessionStub&) = delete;
    HUDSessionStub& operator=(const HUDSessionStub&) = delete;

    const RecordingHUDSession::State& state() const { return m_state; }
    void setPaused(bool v) { set(&RecordingHUDSession::State::isPaused, v); }
    void setScreenActive(bool v) { set(&RecordingHUDSession::State::isScreenActive, v); }
    void setRecordingStopping(bool v) { set(&RecordingHUDSession::State::isRecordingStopping, v); }
    void setRecording(bool v) { set(&RecordingHUDSession::State::isRecording, v); }

private:
    struct Observer {
        QPointer<QObject> context;
        std::function<void()> changed;
        std::function<void()> pausedChanged;
    };

    // Notifies only on a change, as the session's own properties do.
    void set(bool RecordingHUDSession::State::*field, bool value)
    {
        if (m_state.*field == value)
            return;
        m_state.*field = value;
        const bool paused = field == &RecordingHUDSession::State::isPaused;
        const std::vector<Observer> observers = m_observers;
        for (const Observer& o : observers) {
            if (!o.context)
                continue;
            if (paused)
                o.pausedChanged();
            else
                o.changed();
        }
    }

    RecordingHUDSession& m_session;
    std::function<RecordingHUDSession::State()> m_savedState;
    decltype(RecordingHUDSession::observe) m_savedObserve;
    RecordingHUDSession::State m_state;
    std::vector<Observer> m_observers;
};

} // namespace orvel::test
