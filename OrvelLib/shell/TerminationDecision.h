#pragma once

#include <optional>

namespace orvel {

// The one quit decision shared by the menu, signals, the updater and restart.
struct TerminationDecision {
    enum class Reply { cancel, now, later };

    struct State {
        // The updater's own quit for a requested install: none when this quit is not that one,
        // else whether the program is busy.
        std::optional<bool> updaterQuitWhileBusy;
        bool isRecording = false;
        bool isRecordingStarting = false;
        bool isTerminationStopInFlight = false;
    };

    Reply reply = Reply::now;
    bool reArmInstall = false;       // clear the install request, drop the relaunch flag, log
    bool cancelPendingStart = false;
    bool startTerminationStop = false;  // set the in-flight flag and stop the recording first

    static TerminationDecision decide(const State& state);
    bool operator==(const TerminationDecision&) const = default;
};

} // namespace orvel
