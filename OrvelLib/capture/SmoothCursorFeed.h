#pragma once

#include "cursor/CursorPathSolver.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/CursorTrackTypes.h"

#include <functional>
#include <optional>
#include <vector>

namespace orvel {

// The smooth cursor of the composite: feeds the live path solver with the recorder's events,
// keeps the solved timeline and the last seconds of raw positions, decides for each frame leaving
// the delay line whether an authoritative cursor position exists, and degrades to the system
// cursor for the rest of the recording when it can no longer be trusted.
//
// Owned by the stream output and used only on its writing queue. The stream output keeps its
// delay line of frames (CursorDelayLine) and hands this class the hooks of a degradation.
class SmoothCursorFeed {
public:
    using Reason = CursorDegradeDecision::Reason;
    using LivenessProbe = std::function<std::optional<double>()>;

    struct Decision {
        std::optional<SolvedCursorFrame> cursor;
        std::optional<Reason> reason;
    };

    // What a degradation does outside this class, in order.
    struct DegradeHooks {
        // Takes every frame out of the delay line and appends it in draining mode; returns how many.
        std::function<int()> flushDelayLine;
        // The camera occlusion planner's degrade at the last authoritative time (0 when none).
        std::function<void(double)> degradeOcclusion;
        // Tells the recording controller (posted to the main thread by the caller).
        std::function<void(Reason, std::optional<double>)> onCursorPolishDegraded;
    };

    // Enables the smooth cursor with a fresh solver, or disables it; every field starts over.
    void configure(bool enabled, const CursorSolverParams& params);
    bool isActive() const { return m_active; }

    void setLivenessProbe(LivenessProbe probe) { m_liveness = std::move(probe); }
    void setSessionStartHostTime(double t) { m_sessionStartHostTime = t; }
    std::optional<double> sessionStartHostTime() const { return m_sessionStartHostTime; }
    // Called with the time of each primary press (for the camera occlusion planner).
    void setOnPrimaryPress(std::function<void(double)> handler) { m_onPrimaryPress = std::move(handler); }

    // One recorder event; ignored unless active, the solver open and writing not finished.
    void handleEvent(const CursorRecorderEvent& event, bool writingFinished = false);
    // The recording paused at t: a reset boundary, frames solved up to just before it.
    void markPause(std::optional<double> t);
    // At stop: the solver's final frames.
    void finishSolver();

    // The decision for a frame leaving the delay line at recording time t; hostNow is the
    // liveness clock's current time.
    Decision decide(double t, double hostNow);

    // Records a degradation requested from outside (full screen, filter swap): first reason wins.
    // Returns whether it was recorded.
    bool requestDegrade(Reason reason);
    // Records the screen-off degradation (its last authoritative time is kept).
    bool degradeForScreenOff();
    // The degrade flip: hides the cursor from t (when given), flushes, reports, then discards.
    // Re-entrant calls return at once.
    void degrade(Reason reason, std::optional<double> t, const DegradeHooks& hooks);
    // Drops the solver, the timeline and the frames-to-come (cancel, and the end of a degradation).
    void discard();

    std::optional<std::pair<Reason, std::optional<double>>> degradeState() const;
    const CursorDegradeDecision& degradeDecision() const { return m_degrade; }
    const std::vector<SolvedCursorFrame>& solvedTimeline() const { return m_timeline; }
    const CursorRecentRawPositions& recentRaw() const { return m_recentRaw; }
    bool solverFinished() const { return m_solverFinished; }
    bool hasSolver() const { return m_solver.has_value(); }

private:
    void appendFrames(std::vector<SolvedCursorFrame> frames);
    void advanceAfterInput(bool boundary, double t);

    bool m_active = false;
    std::optional<CursorPathSolver> m_solver;
    bool m_solverFinished = false;
    std::vector<SolvedCursorFrame> m_timeline;
    CursorRecentRawPositions m_recentRaw;
    std::vector<std::pair<double, bool>> m_visEvents;
    size_t m_visScan = 0;
    bool m_visibleAtPop = true;
    LivenessProbe m_liveness;
    std::optional<double> m_sessionStartHostTime;
    CursorDegradeDecision m_degrade;
    bool m_flipInProgress = false;
    std::function<void(double)> m_onPrimaryPress;
};

} // namespace orvel
