/*
 * Feeds recorder events into a path solver, gathers the frames it returns in one timeline, and
 * answers from that timeline which cursor, if any, belongs to a frame at a given time. Enter and
 * exit events also go into a separate visibility list that decide() walks as frame times advance.
 * configure() must come first, since it creates the solver and clears the state of the previous
 * run. When solved frames or the liveness probe fall behind, decide() marks the feed degraded;
 * degrade() then runs the caller's hooks and drops the solver and timeline.
 */
#include "capture/SmoothCursorFeed.h"

#include <cmath>
#include <limits>

namespace orvel {

void SmoothCursorFeed::configure(bool enabled, const CursorSolverParams& params)
{
    m_active = enabled;
    m_solver.reset();
    if (enabled)
        m_solver.emplace(params);
    m_solverFinished = false;
    m_timeline.clear();
    m_recentRaw = CursorRecentRawPositions {};
    m_visEvents.clear();
    m_visScan = 0;
    m_visibleAtPop = true;
    m_degrade.reset();
    m_flipInProgress = false;
}

void SmoothCursorFeed::appendFrames(std::vector<SolvedCursorFrame> frames)
{
    m_timeline.insert(m_timeline.end(), frames.begin(), frames.end());
}

// nextafter gives the largest double below t, so frames are requested up to the boundary but not
// at it. Other input goes only as far as the solver's own live horizon.
void SmoothCursorFeed::advanceAfterInput(bool boundary, double t)
{
    if (boundary) {
        // Every frame before a visibility boundary is final at once.
        appendFrames(m_solver->advance(std::nextafter(t, -std::numeric_limits<double>::infinity())));
        return;
    }
    appendFrames(m_solver->advance(m_solver->liveHorizon()));
}

void SmoothCursorFeed::handleEvent(const CursorRecorderEvent& event, bool writingFinished)
{
    if (!m_active || m_solverFinished || writingFinished || !m_solver)
        return;
    // The solver clamps an event older than its last input to that input's time, so a late event
    // can never turn the path back.
    switch (event.kind) {
    case CursorRecorderEvent::Kind::move:
        m_solver->addMove(event.move.t, event.move.x, event.move.y);
        m_recentRaw.moves.push_back(event.move);
        m_recentRaw.prune(event.move.t - m_recentRaw.retention);
        advanceAfterInput(false, event.move.t);
        return;
    case CursorRecorderEvent::Kind::click:
        m_solver->addClick(event.click.down, event.click.t);
        if (event.click.down && m_onPrimaryPress)
            m_onPrimaryPress(event.click.t);
        advanceAfterInput(false, event.click.t);
        return;
    // Track events leave the switch instead of returning, because they must also be recorded in
    // the raw bounds below.
    case CursorRecorderEvent::Kind::track:
        break;
    }
    const CursorTrackEvent& e = event.track;
    bool boundary = false;
    switch (e.kind) {
    case CursorTrackEvent::Kind::down:
        m_solver->addClick(true, e.t);
        break;
    case CursorTrackEvent::Kind::up:
        m_solver->addClick(false, e.t);
        break;
    case CursorTrackEvent::Kind::exit:
        m_solver->markSegmentBoundary(e.t, CursorPathSolver::Boundary::hidden());
        m_visEvents.emplace_back(e.t, false);
        boundary = true;
        break;
    case CursorTrackEvent::Kind::enter:
        m_solver->markSegmentBoundary(e.t, CursorPathSolver::Boundary::enter(e.x, e.y));
        m_visEvents.emplace_back(e.t, true);
        boundary = true;
        break;
    // A pause splits the path without changing visibility, so it adds no visibility event and
    // boundary stays false.
    case CursorTrackEvent::Kind::pause:
        m_solver->markSegmentBoundary(e.t, CursorPathSolver::Boundary::reset());
        break;
    }
    m_recentRaw.bounds.record(e);
    advanceAfterInput(boundary, e.t);
}

void SmoothCursorFeed::markPause(std::optional<double> t)
{
    if (!m_active || !t || !m_solver || m_solverFinished)
        return;
    m_solver->markSegmentBoundary(*t, CursorPathSolver::Boundary::reset());
    m_recentRaw.bounds.times.push_back(*t);
    appendFrames(m_solver->advance(std::nextafter(*t, -std::numeric_limits<double>::infinity())));
}

void SmoothCursorFeed::finishSolver()
{
    if (!m_solver || m_solverFinished)
        return;
    appendFrames(m_solver->finish());
    // The solver object is kept, so decide() can still read its dt while the remaining frames
    // leave the delay line.
    m_solverFinished = true;
}

// Expects t not to go backwards: m_visScan only moves forward, and the scan stops at the first
// event later than t. With exit at 2.0 and enter at 3.0, t = 2.5 is hidden and t = 3.0 is visible
// again.
SmoothCursorFeed::Decision SmoothCursorFeed::decide(double t, double hostNow)
{
    Decision d;
    while (m_visScan < m_visEvents.size() && t >= m_visEvents[m_visScan].first)
        m_visibleAtPop = m_visEvents[m_visScan++].second;
    const double dt = m_solver ? m_solver->params().dt : 1.0 / 60.0;
    // The last solved frame covers one more step, with 1e-9 for rounding: at dt = 1/60 a frame at
    // 1.0 serves times up to about 1.0167.
    const double solvedUntil = m_timeline.empty() ? 0 : m_timeline.back().t + dt + 1e-9;
    bool stale = false;
    if (m_liveness) {
        if (auto last = m_liveness())
            stale = hostNow - *last > 2.0;
    }
    enum class State { solved, behind, hidden } state;
    if (m_visibleAtPop && !m_timeline.empty() && solvedUntil >= t)
        state = State::solved;
    else if (m_visibleAtPop)
        state = State::behind;
    else
        state = State::hidden;
    // Hidden counts as authoritative too, since having no cursor is then a known answer; it also
    // ends a running grace period.
    if (state != State::behind) {
        m_degrade.lastAuthoritativeT = t;
        m_degrade.graceStartT.reset();
    }
    if (!m_degrade.degraded) {
        if (stale) {
            m_degrade.degraded = true;
            m_degrade.reason = Reason::samplerStarvation;
            m_degrade.graceStartT.reset();
            // Set only in the call that turns the feed degraded, so the caller sees the change
            // once.
            d.reason = Reason::samplerStarvation;
        } else if (state == State::behind) {
            if (!m_degrade.graceStartT)
                m_degrade.graceStartT = t;
            // A gap of exactly 0.5 is still tolerated: behind since 4.0, a frame at 4.5 passes and
            // one at 4.52 degrades.
            if (t - *m_degrade.graceStartT > 0.5) {
                m_degrade.degraded = true;
                m_degrade.reason = Reason::solverStarvation;
                m_degrade.graceStartT.reset();
                d.reason = Reason::solverStarvation;
            }
        }
    }
    switch (state) {
    case State::solved:
        d.cursor = SolvedCursorFrame::sample(m_timeline, t);
        break;
    case State::behind:
        // Holds the last solved position while the solver catches up.
        if (!m_timeline.empty())
            d.cursor = m_timeline.back();
        break;
    case State::hidden:
        break;
    }
    return d;
}

// Only records the state; the solver and timeline stay in use until degrade() or discard().
bool SmoothCursorFeed::requestDegrade(Reason reason)
{
    if (!m_active || m_degrade.degraded)
        return false;
    m_degrade.degraded = true;
    m_degrade.reason = reason;
    m_degrade.graceStartT.reset();
    return true;
}

bool SmoothCursorFeed::degradeForScreenOff()
{
    return requestDegrade(Reason::screenDisabled);
}

void SmoothCursorFeed::degrade(Reason reason, std::optional<double> t, const DegradeHooks& hooks)
{
    if (!m_active || m_flipInProgress)
        return;
    m_flipInProgress = true;
    if (t && m_solver && !m_solverFinished) {
        m_solver->markSegmentBoundary(*t, CursorPathSolver::Boundary::hidden());
        m_visEvents.emplace_back(*t, false);
        appendFrames(m_solver->advance(std::nextafter(*t, -std::numeric_limits<double>::infinity())));
    }
    if (hooks.flushDelayLine)
        hooks.flushDelayLine();
    if (hooks.degradeOcclusion)
        hooks.degradeOcclusion(m_degrade.lastAuthoritativeT.value_or(0));
    if (hooks.onCursorPolishDegraded)
        hooks.onCursorPolishDegraded(reason, m_degrade.lastAuthoritativeT);
    // Comes last because a flush that calls decide() still needs the timeline.
    discard();
    m_flipInProgress = false;
}

// Leaves m_degrade untouched, so degradeState() can still report the reason afterwards.
void SmoothCursorFeed::discard()
{
    m_timeline.clear();
    m_solver.reset();
    m_solverFinished = true;
    m_active = false;
}

std::optional<std::pair<SmoothCursorFeed::Reason, std::optional<double>>>
SmoothCursorFeed::degradeState() const
{
    if (!m_degrade.degraded || !m_degrade.reason)
        return std::nullopt;
    return std::make_pair(*m_degrade.reason, m_degrade.lastAuthoritativeT);
}

} // namespace orvel
