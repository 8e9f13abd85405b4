/*
 * Turns a snapshot of the program's state into one quit answer, testing in a fixed order: a busy
 * updater quit is cancelled, a quit without a recording proceeds, and the rest wait.
 */
#include "shell/TerminationDecision.h"

namespace orvel {

TerminationDecision TerminationDecision::decide(const State& state)
{
    TerminationDecision decision;
    if (state.updaterQuitWhileBusy.value_or(false)) {
        decision.reply = Reply::cancel;
        decision.reArmInstall = true;
        return decision;
    }
    if (!state.isRecording) {
        decision.reply = Reply::now;
        decision.cancelPendingStart = state.isRecordingStarting;
        return decision;
    }
    decision.reply = Reply::later;
    decision.startTerminationStop = !state.isTerminationStopInFlight;
    return decision;
}

} // namespace orvel
