#pragma once

#include <functional>

class QObject;

namespace orvel {

// What the recording HUD reads of the recording session and asks of it. The session sits above
// the overlays and installs these calls; empty ones leave the HUD idle.
class RecordingHUDSession {
public:
    struct State {
        bool isRecording = false;
        bool isRecordingStarting = false;
        bool isRecordingStopping = false;
        bool isPaused = false;
        bool isUnpauseCountdownActive = false;
        bool isScreenActive = true;
    };

    static RecordingHUDSession& shared();

    State currentState() const { return state ? state() : State{}; }

    std::function<State()> state;
    // Calls changed whenever a value of the state changes, and pausedChanged when isPaused does,
    // on the main thread, for as long as context lives.
    std::function<void(QObject* context, std::function<void()> changed, std::function<void()> pausedChanged)> observe;

    // What the HUD's controls ask of the session.
    struct Calls {
        std::function<void()> cancelPendingStart;
        std::function<void()> stopRecording;
        std::function<void()> togglePause;
        std::function<void()> restartRecording;
        std::function<void()> cancelRecording;
        std::function<void()> toggleScreen;
    };
    Calls calls;
};

} // namespace orvel
