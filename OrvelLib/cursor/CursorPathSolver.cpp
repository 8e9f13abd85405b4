/*
 * Turns raw cursor moves, clicks and segment boundaries into evenly spaced frames of a
 * spring-smoothed cursor. Input is first thinned and freed of small shakes, which gives a path of
 * kept moves grouped by segment. Stepping then drives a spring towards a point slightly ahead on
 * that path, or towards the spot of a coming press. Accepted times never run backwards, so the
 * scans over clicks, resets and visibility changes only move forward. Input can be fed live, with
 * frames taken up to the live horizon, or merged from whole lists and finished in one go. The
 * remaining helpers look up unsmoothed positions.
 */
#include "cursor/CursorPathSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();

UVPoint lerp(double ax, double ay, double bx, double by, double f)
{
    return { ax + (bx - ax) * f, ay + (by - ay) * f };
}
} // namespace

std::optional<SolvedCursorFrame> SolvedCursorFrame::sample(
    const std::vector<SolvedCursorFrame>& frames, double t)
{
    if (frames.empty())
        return std::nullopt;
    if (!(t > frames.front().t))
        return frames.front();
    if (t >= frames.back().t)
        return frames.back();
    // The two end checks above guarantee a frame after t and one at or before it, so both
    // neighbours exist.
    auto it = std::upper_bound(frames.begin(), frames.end(), t,
        [](double value, const SolvedCursorFrame& f) { return value < f.t; });
    const SolvedCursorFrame& b = *it;
    const SolvedCursorFrame& a = *(it - 1);
    const double span = b.t - a.t;
    const double f = span > 0 ? (t - a.t) / span : 0;
    // Visibility cannot be blended, so it holds the earlier frame's value until the next frame's
    // time.
    return SolvedCursorFrame { t, a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.vx + (b.vx - a.vx) * f,
        a.vy + (b.vy - a.vy) * f, a.visible };
}

CursorPathSolver::CursorPathSolver(const CursorSolverParams& params)
    : m_params(params)
    , m_lastAppendT(-kInf)
    , m_knownTime(-kInf)
    , m_decidedTime(-kInf)
    , m_lastEventT(-kInf)
{ }

// Makes input times non-decreasing by raising a late one to the last accepted time: 4.98 after
// 5.00 becomes 5.00. The argument is changed in place, so callers must store it after this call.
// Input after finish() and times that are not numbers are refused.
bool CursorPathSolver::acceptTime(double& t)
{
    if (m_finished || std::isnan(t))
        return false;
    if (t < m_lastAppendT)
        t = m_lastAppendT;
    m_lastAppendT = m_knownTime = m_lastEventT = t;
    return true;
}

void CursorPathSolver::addMove(double t, double x, double y)
{
    if (!acceptTime(t))
        return;
    // This comes before the thinning so that even a move about to be dropped can settle a waiting
    // candidate through its time.
    flushStaleCandidate();
    if (m_lastKeptRawT && m_params.minSampleInterval > t - *m_lastKeptRawT)
        return;
    m_lastKeptRawT = t;
    considerMove({ t, x, y, m_currentSeg });
}

void CursorPathSolver::addClick(bool down, double t)
{
    if (!acceptTime(t))
        return;
    m_clicks.push_back({ t, down });
    flushStaleCandidate();
}

void CursorPathSolver::markSegmentBoundary(double t, const Boundary& boundary)
{
    if (!acceptTime(t))
        return;
    // The candidate belongs to the segment now ending. It must enter the path before any move of
    // the next one, because a segment is stored as one unbroken index range.
    if (m_candidate) {
        commit(*m_candidate);
        m_candidate.reset();
    }
    m_segBoundaries.push_back(t);
    ++m_currentSeg;
    // Thinning starts afresh, so the first move after a boundary is kept however soon it comes.
    m_lastKeptRawT.reset();
    // Nothing that arrives later can change the path before the boundary, so the live horizon may
    // advance even without a new kept move.
    m_decidedTime = t;
    switch (boundary.kind) {
    case Boundary::Kind::hidden:
        m_visChanges.emplace_back(t, false);
        break;
    case Boundary::Kind::reset:
        m_resets.push_back(t);
        break;
    case Boundary::Kind::enter:
        // The reset makes the cursor appear at the entry point at rest instead of gliding there
        // from where it left.
        m_resets.push_back(t);
        m_visChanges.emplace_back(t, true);
        // The entry point counts as a kept sample, so moves that follow too closely are thinned
        // against it.
        m_lastKeptRawT = t;
        considerMove({ t, boundary.x, boundary.y, m_currentSeg });
        break;
    }
}

void CursorPathSolver::commit(const KeptMove& move)
{
    m_path.push_back(move);
    const size_t index = m_path.size() - 1;
    // A range holds the first and last path index of a segment, both inclusive; later moves just
    // push the end.
    auto it = m_segRanges.find(move.seg);
    if (it == m_segRanges.end())
        m_segRanges.emplace(move.seg, std::make_pair(index, index));
    else
        it->second.second = index;
    m_decidedTime = std::max(m_decidedTime, move.t);
}

// Holds each move back as a candidate until the next one shows whether it was a shake. A segment's
// first move is committed at once, so a candidate has a committed move of its own segment before
// it to be compared with.
void CursorPathSolver::considerMove(const KeptMove& n)
{
    if (!m_candidate) {
        if (!m_segRanges.count(n.seg)) {
            commit(n);
            flushStaleCandidate();
            return;
        }
        m_candidate = n;
    } else {
        const KeptMove c = *m_candidate;
        const KeptMove& l = m_path.back();
        const double clx = c.x - l.x, cly = c.y - l.y;
        const double ncx = n.x - c.x, ncy = n.y - c.y;
        // A negative dot product means a turn of more than 90 degrees. Going from 0.500 to 0.503
        // and back to 0.501 gives 0.003 * -0.002, so with a threshold of 0.005 and all three moves
        // within the shake window the middle one is dropped.
        const bool reverses = clx * ncx + cly * ncy < 0;
        const bool shake = reverses && std::hypot(clx, cly) < m_params.shakeThresholdUV
            && std::hypot(ncx, ncy) < m_params.shakeThresholdUV && n.t - l.t <= m_params.shakeWindow;
        if (!shake)
            commit(c);
        m_candidate = n;
    }
    flushStaleCandidate();
}

// Commits the candidate once the known time is more than the shake window past the last committed
// move. Any later move would then fail the time test for a shake, so waiting longer could not
// change the outcome.
void CursorPathSolver::flushStaleCandidate()
{
    if (m_candidate && !m_path.empty() && m_candidate->seg == m_path.back().seg
        && m_knownTime - m_path.back().t > m_params.shakeWindow) {
        commit(*m_candidate);
        m_candidate.reset();
    }
}

// A spring following a steadily moving target trails it by friction / tension seconds, so looking
// that far ahead cancels the lag: 20 / 200 gives 0.1 s. The cap keeps the lead at least two
// heartbeats short of the window, and not below zero.
double CursorPathSolver::leadTarget(const SpringConfig& spring) const
{
    const double ratio = spring.tension > 0 ? spring.friction / spring.tension : 0;
    const double cap = std::max(0.0, m_params.window - 2 * m_params.heartbeatPeriod);
    return std::min(cap, ratio);
}

double CursorPathSolver::liveHorizon() const
{
    if (m_finished)
        return m_lastEventT + m_params.settleOut;
    // A frame may look up to one window ahead, so it is final only when the path is decided and
    // the input known that far past it.
    return std::min(m_decidedTime, m_knownTime) - m_params.window;
}

std::vector<SolvedCursorFrame> CursorPathSolver::advance(double to)
{
    std::vector<SolvedCursorFrame> frames;
    // A step that is not positive, or an unbounded target, would never end.
    if (m_path.empty() || !(m_params.dt > 0) || std::isnan(to) || to == kInf)
        return frames;
    if (!m_started) {
        const KeptMove& first = m_path.front();
        m_simStartT = first.t;
        m_posX = first.x;
        m_posY = first.y;
        m_velX = m_velY = 0;
        m_leadNow = leadTarget(m_params.base);
        m_started = true;
    }
    for (;;) {
        // The time is computed from the step index rather than summed up, so rounding does not
        // build up and the frame times do not depend on how the work is split between calls.
        const double tk = double(m_stepIndex) * m_params.dt + *m_simStartT;
        if (!(tk <= to))
            break;
        frames.push_back(step(tk));
        ++m_stepIndex;
    }
    return frames;
}

int CursorPathSolver::segmentAt(double t) const
{
    // Counts the boundaries at or before t, so a boundary's own time belongs to the segment it
    // opens: with boundaries at 2 and 5, both 2.0 and 4.9 give 1, and 5.0 gives 2.
    return int(std::upper_bound(m_segBoundaries.begin(), m_segBoundaries.end(), t) - m_segBoundaries.begin());
}

SolvedCursorFrame CursorPathSolver::step(double t)
{
    bool resetPassed = false;
    while (m_resetScan < m_resets.size() && m_resets[m_resetScan] <= t) {
        ++m_resetScan;
        resetPassed = true;
    }
    // If several clicks fall between two steps the last one decides the button state. The scan
    // also leaves m_clickScan at the first click after t, where nextPrimaryPress() starts.
    while (m_clickScan < m_clicks.size() && m_clicks[m_clickScan].t <= t)
        m_primaryDown = m_clicks[m_clickScan++].down;
    while (m_visScan < m_visChanges.size() && m_visChanges[m_visScan].first <= t)
        m_visibleNow = m_visChanges[m_visScan++].second;
    const int seg = segmentAt(t);
    // Jumps to the raw position at rest. This follows the click scan, so a press from before the
    // reset does not leave the drag spring in use.
    if (resetPassed) {
        const UVPoint p = rawPosition(seg, t);
        m_posX = p.x;
        m_posY = p.y;
        m_velX = m_velY = 0;
        m_leadNow = leadTarget(m_params.base);
        m_primaryDown = false;
    }
    const std::optional<double> click = nextPrimaryPress(seg, t);
    const SpringConfig* spring = &m_params.base;
    // A press that is near takes precedence over a drag. The window limits the reach, since input
    // further ahead may not be known yet when running live.
    if (click && *click <= t + std::min(m_params.window, m_params.clickStiffenWindow))
        spring = &m_params.snap;
    else if (m_primaryDown)
        spring = &m_params.drag;
    // The lead moves only part of the way at each step, so changing springs does not make the
    // target jump: with smoothing 0.1, going from 0.10 towards 0.05 gives 0.095.
    m_leadNow = m_leadNow + (leadTarget(*spring) - m_leadNow) * m_params.leadSmoothing;
    // Close to a press the target is fixed at the press position, so that the cursor settles there
    // instead of running past it to later moves.
    const double targetT
        = click && *click <= t + std::min(m_params.window, m_params.clickLookahead) ? *click : t + m_leadNow;
    const UVPoint target = rawPosition(seg, targetT);
    // The spring works on the offset from the target, which is held still for the step, and treats
    // each axis on its own.
    auto [dx, ux] = springStep(m_posX - target.x, m_velX, *spring, m_params.dt);
    auto [dy, uy] = springStep(m_posY - target.y, m_velY, *spring, m_params.dt);
    m_posX = target.x + dx;
    m_posY = target.y + dy;
    m_velX = ux;
    m_velY = uy;
    return { t, m_posX, m_posY, m_velX, m_velY, m_visibleNow };
}

// Advances a damped spring by h with the exact solution of its equation, so a long step cannot
// make it blow up. x0 is the offset from rest and u0 the velocity. Tension 100, friction 20 and
// mass 1 give omega 10 and zeta 1, the critical case.
std::pair<double, double> CursorPathSolver::springStep(double x0, double u0, const SpringConfig& s, double h)
{
    const double k = s.tension, c = s.friction, m = s.mass;
    if (!(k > 0) || !(m > 0))
        return { x0, u0 };
    const double zeta = c / (2 * std::sqrt(k * m));
    const double omega = std::sqrt(k / m);
    double x, u;
    // The overshooting and the slow case divide by wd and r1 - r2, which both shrink to zero as
    // zeta nears 1. Between 0.99 and 1.01 the critical formula is used instead.
    if (zeta < 0.99) {
        const double wd = omega * std::sqrt(1 - zeta * zeta);
        const double e = std::exp(-zeta * omega * h);
        const double B = (u0 + zeta * omega * x0) / wd;
        x = e * (x0 * std::cos(wd * h) + B * std::sin(wd * h));
        u = e * (u0 * std::cos(wd * h) - (zeta * omega * B + wd * x0) * std::sin(wd * h));
    } else if (zeta > 1.01) {
        const double root = std::sqrt(zeta * zeta - 1);
        const double r1 = (-zeta + root) * omega;
        const double r2 = (-zeta - root) * omega;
        const double C = (u0 - r2 * x0) / (r1 - r2);
        x = C * std::exp(r1 * h) + (x0 - C) * std::exp(r2 * h);
        u = C * r1 * std::exp(r1 * h) + (x0 - C) * r2 * std::exp(r2 * h);
    } else {
        const double e = std::exp(-omega * h);
        x = e * (x0 + (u0 + omega * x0) * h);
        u = e * (u0 - (u0 + omega * x0) * omega * h);
    }
    // Tiny remainders are cut to zero so that the cursor comes to rest exactly on the target.
    if (std::abs(x) < 1e-9 && std::abs(u) < 1e-7)
        return { 0, 0 };
    return { x, u };
}

UVPoint CursorPathSolver::rawPosition(int seg, double t) const
{
    auto it = m_segRanges.find(seg);
    if (it != m_segRanges.end()) {
        const size_t lo = it->second.first, hi = it->second.second;
        // Times outside the segment's kept moves stick to its first or last one, so positions are
        // not blended across a boundary.
        if (t <= m_path[lo].t)
            return { m_path[lo].x, m_path[lo].y };
        if (t >= m_path[hi].t)
            return { m_path[hi].x, m_path[hi].y };
        // The checks above leave t at or after the first move and before the last, so B has a
        // predecessor and B.t is greater than A.t, which makes the division below valid.
        auto b = std::upper_bound(m_path.begin() + long(lo), m_path.begin() + long(hi) + 1, t,
            [](double value, const KeptMove& k) { return value < k.t; });
        const KeptMove& B = *b;
        const KeptMove& A = *(b - 1);
        // After a long pause the cursor is taken to have stayed at A until B. With a threshold of
        // 0.1, moves at 1.0 and 1.5 give A's position at 1.3 rather than a slow drift.
        if (B.t - A.t > m_params.idleGapThreshold)
            return { A.x, A.y };
        return lerp(A.x, A.y, B.x, B.y, (t - A.t) / (B.t - A.t));
    }
    // No kept move in this segment: where the cursor last was.
    auto earlier = m_segRanges.lower_bound(seg);
    // The ranges are ordered by segment, so the entry before this one is the nearest earlier
    // segment, and its last index is its final move.
    if (earlier != m_segRanges.begin()) {
        --earlier;
        const KeptMove& k = m_path[earlier->second.second];
        return { k.x, k.y };
    }
    if (!m_path.empty())
        return { m_path.front().x, m_path.front().y };
    return {};
}

std::optional<double> CursorPathSolver::nextPrimaryPress(int seg, double t) const
{
    // The larger of the two click reaches, each limited by the window: window 0.3, lookahead 0.1
    // and stiffening 0.2 give 0.2. step() then applies the narrower limit itself.
    const double horizon = std::max(std::min(m_params.window, m_params.clickLookahead),
        std::min(m_params.window, m_params.clickStiffenWindow));
    for (size_t i = m_clickScan; i < m_clicks.size(); ++i) {
        const CursorClick& c = m_clicks[i];
        if (!(c.t > t))
            continue;
        if (c.t > t + horizon)
            return std::nullopt;
        if (!c.down)
            continue;
        // A press beyond a boundary must not attract the cursor, because the position may jump
        // there.
        if (segmentAt(c.t) != seg)
            return std::nullopt;
        return c.t;
    }
    return std::nullopt;
}

std::vector<SolvedCursorFrame> CursorPathSolver::finish()
{
    if (m_candidate) {
        commit(*m_candidate);
        m_candidate.reset();
    }
    m_finished = true;
    m_knownTime = m_decidedTime = kInf;
    // Frames run on past the last event so that the spring has time to come to rest.
    return advance(m_lastEventT + m_params.settleOut);
}

std::vector<SolvedCursorFrame> CursorPathSolver::solve(const std::vector<CursorMove>& moves,
    const std::vector<CursorClick>& clicks, const std::vector<CursorTrackEvent>& events,
    const CursorSolverParams& params)
{
    CursorPathSolver solver(params);
    size_t m = 0, c = 0, e = 0;
    // A time that is not a number sorts last; the solver then ignores it.
    auto key = [](double t) { return std::isnan(t) ? kInf : t; };
    while (m < moves.size() || c < clicks.size() || e < events.size()) {
        const double tm = m < moves.size() ? key(moves[m].t) : kInf;
        const double tc = c < clicks.size() ? key(clicks[c].t) : kInf;
        const double te = e < events.size() ? key(events[e].t) : kInf;
        // At equal times clicks go first, then events, then moves, so a move stamped like a
        // boundary lands in the new segment. The size checks are needed because a used-up list and
        // a time that is not a number share the same key.
        if (c < clicks.size() && tc <= te && tc <= tm) {
            solver.addClick(clicks[c].down, clicks[c].t);
            ++c;
        } else if (e < events.size() && te <= tm) {
            const CursorTrackEvent& ev = events[e++];
            switch (ev.kind) {
            case CursorTrackEvent::Kind::down:
                solver.addClick(true, ev.t);
                break;
            case CursorTrackEvent::Kind::up:
                solver.addClick(false, ev.t);
                break;
            case CursorTrackEvent::Kind::exit:
                solver.markSegmentBoundary(ev.t, Boundary::hidden());
                break;
            case CursorTrackEvent::Kind::enter:
                solver.markSegmentBoundary(ev.t, Boundary::enter(ev.x, ev.y));
                break;
            case CursorTrackEvent::Kind::pause:
                solver.markSegmentBoundary(ev.t, Boundary::reset());
                break;
            }
        } else {
            // A move is left here: with the other lists used up the loop condition ensures it, and
            // otherwise tm was below another key and so finite.
            solver.addMove(moves[m].t, moves[m].x, moves[m].y);
            ++m;
        }
    }
    return solver.finish();
}

CursorRawBoundaries::CursorRawBoundaries(const std::vector<CursorTrackEvent>& events, bool sortTimes)
{
    for (const auto& e : events)
        record(e);
    // Order matters to rawPositionBetweenBoundaries(), which acts on the first listed time that
    // falls between two moves.
    if (sortTimes)
        std::sort(times.begin(), times.end());
}

void CursorRawBoundaries::record(const CursorTrackEvent& event)
{
    switch (event.kind) {
    case CursorTrackEvent::Kind::exit:
        times.push_back(event.t);
        // A second exit without an enter between them keeps the earlier start, so the hidden span
        // is not shortened.
        if (!openExit)
            openExit = event.t;
        break;
    case CursorTrackEvent::Kind::enter:
        times.push_back(event.t);
        // A span of no length, or one that would run backwards, is not stored, but the exit is
        // still closed.
        if (openExit && event.t > *openExit)
            closedSpans.push_back({ *openExit, event.t });
        openExit.reset();
        break;
    case CursorTrackEvent::Kind::pause:
        times.push_back(event.t);
        break;
    case CursorTrackEvent::Kind::down:
    case CursorTrackEvent::Kind::up:
        break;
    }
}

bool CursorRawBoundaries::isHidden(double t) const
{
    if (openExit && t >= *openExit)
        return true;
    for (const auto& s : closedSpans) {
        // The end is exclusive: exit at 2 and enter at 3 hide 2.0 but not 3.0.
        if (s.start <= t && t < s.end)
            return true;
    }
    return false;
}

std::optional<UVPoint> rawPositionBetweenBoundaries(
    const std::vector<CursorMove>& moves, const std::vector<double>& boundaryTimes, double t)
{
    if (moves.empty())
        return std::nullopt;
    if (!(t > moves.front().t))
        return UVPoint { moves.front().x, moves.front().y };
    if (t >= moves.back().t)
        return UVPoint { moves.back().x, moves.back().y };
    auto it = std::upper_bound(
        moves.begin(), moves.end(), t, [](double value, const CursorMove& m) { return value < m.t; });
    const CursorMove& b = *it;
    const CursorMove& a = *(it - 1);
    for (double h : boundaryTimes) {
        // A boundary between two moves replaces blending with a jump: for moves at 1 and 2 and a
        // boundary at 1.6, time 1.5 gives the first position and 1.6 the second.
        if (h > a.t && h <= b.t)
            return t < h ? UVPoint { a.x, a.y } : UVPoint { b.x, b.y };
    }
    const double span = b.t - a.t;
    return lerp(a.x, a.y, b.x, b.y, span > 0 ? (t - a.t) / span : 0);
}

void CursorRecentRawPositions::prune(double before)
{
    auto firstRecent
        = std::find_if(moves.begin(), moves.end(), [&](const CursorMove& m) { return m.t >= before; });
    // If all the moves are older than the limit they are kept, so a position can still be given
    // while the cursor rests.
    if (firstRecent != moves.end())
        moves.erase(moves.begin(), firstRecent);
    std::erase_if(bounds.times, [&](double t) { return t < before; });
    // A span that reaches past the limit stays whole, and an open exit is left alone, so later
    // times are still reported as hidden.
    std::erase_if(
        bounds.closedSpans, [&](const CursorRawBoundaries::HiddenSpan& s) { return s.end <= before; });
}

std::optional<UVPoint> CursorRecentRawPositions::position(double t) const
{
    if (bounds.isHidden(t))
        return std::nullopt;
    return rawPositionBetweenBoundaries(moves, bounds.times, t);
}

std::optional<UVPoint> CursorRawReplay::position(double t) const
{
    if (bounds.isHidden(t))
        return std::nullopt;
    return rawPositionBetweenBoundaries(moves, bounds.times, t);
}

} // namespace orvel
