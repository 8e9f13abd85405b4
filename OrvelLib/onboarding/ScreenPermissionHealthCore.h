#pragma once

namespace orvel {

// Tracks a screen grant that reads as held while capture is refused: one decision per observation.
namespace ScreenPermissionHealthCore {

struct State {
    bool sckDeclineObserved = false;        // capture refused since the last healthy observation
    bool hasProbedThisTransition = false;   // the self-heal probe was due in this broken period
    bool hasReportedThisTransition = false; // the report was due in this broken period
    bool operator==(const State&) const = default;
};

enum class Observation { preflightTrue, preflightFalse, queryDelivered, refusal };

struct Step {
    State nextState;
    bool screenBroken = false;
    bool shouldProbe = false;
    bool shouldReport = false;
    bool markEverHeld = false;
    bool operator==(const Step&) const = default;
};

constexpr Step evaluate(State state, Observation observation)
{
    const bool s = state.sckDeclineObserved;
    const bool p = state.hasProbedThisTransition;
    const bool r = state.hasReportedThisTransition;
    switch (observation) {
    case Observation::preflightTrue:
        // A readable screen does not heal a refusal; only delivered content does.
        if (!s)
            return {{}, false, false, false, true};
        return {{true, true, true}, true, !p, !r, false};
    case Observation::preflightFalse:
        return {{s, true, true}, true, !p, !r, false};
    case Observation::queryDelivered:
        return {{}, false, false, false, true};
    case Observation::refusal:
        return {{true, p, true}, true, false, !r, false};
    }
    return {state, false, false, false, false};
}

} // namespace ScreenPermissionHealthCore

} // namespace orvel
