#include "cursor/CursorPathSolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvel;

namespace {

// Fine RK4 integration of m x'' + c x' + k x = 0, the reference for the closed form.
std::pair<double, double> integrate(double x, double u, const SpringConfig& s, double h)
{
    const int n = 20000;
    const double dt = h / n;
    auto acc = [&](double px, double pu) { return (-s.tension * px - s.friction * pu) / s.mass; };
    for (int i = 0; i < n; ++i) {
        const double k1x = u, k1u = acc(x, u);
        const double k2x = u + 0.5 * dt * k1u, k2u = acc(x + 0.5 * dt * k1x, u + 0.5 * dt * k1u);
        const double k3x = u + 0.5 * dt * k2u, k3u = acc(x + 0.5 * dt * k2x, u + 0.5 * dt * k2u);
        const double k4x = u + dt * k3u, k4u = acc(x + dt * k3x, u + dt * k3u);
        x += dt / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
        u += dt / 6 * (k1u + 2 * k2u + 2 * k3u + k4u);
    }
    return { x, u };
}

} // namespace

TEST(CursorPathSolver, SpringStepMatchesReferenceIntegration)
{
    struct Case {
        const char* name;
        SpringConfig spring;
        double x0, u0, h;
    };
    const CursorSolverParams p;
    for (const Case& c : { Case { "base underdamped", p.base, 0.3, -1.0, 1.0 / 60 },
             Case { "snap critical", p.snap, -0.2, 2.0, 1.0 / 60 },
             Case { "drag underdamped", p.drag, 0.1, 0.0, 0.05 },
             Case { "overdamped", { 100, 40, 1 }, 0.5, 0.3, 0.1 },
             Case { "heavy", { 530, 40, 3 }, 0.25, 0.5, 0.2 } }) {
        auto [x, u] = CursorPathSolver::springStep(c.x0, c.u0, c.spring, c.h);
        auto [rx, ru] = integrate(c.x0, c.u0, c.spring, c.h);
        // The critically damped branch is exact only at zeta 1; the others to rounding.
        EXPECT_NEAR(x, rx, 1e-6) << c.name;
        EXPECT_NEAR(u, ru, 1e-5) << c.name;
    }
    EXPECT_EQ(CursorPathSolver::springStep(0.5, 1, { 0, 40, 1 }, 0.1), std::make_pair(0.5, 1.0));
    EXPECT_EQ(CursorPathSolver::springStep(1e-10, 1e-8, { 530, 40, 1 }, 0.016), std::make_pair(0.0, 0.0));
}

TEST(CursorPathSolver, ThinningKeepsOneMoveEvery10ms)
{
    // Moves every 4 ms along x: only those at least 10 ms after the last kept one stay, so the
    // target jumps in 12 ms steps; the solved path is the same as solving the thinned list.
    std::vector<CursorMove> all, thinned;
    for (int i = 0; i < 30; ++i)
        all.push_back({ i * 0.004, 0.1 + i * 0.004, 0.5 });
    for (int i = 0; i < 30; i += 3)
        thinned.push_back(all[size_t(i)]);
    const CursorSolverParams p;
    EXPECT_EQ(CursorPathSolver::solve(all, {}, {}, p), CursorPathSolver::solve(thinned, {}, {}, p));
    EXPECT_NE(CursorPathSolver::solve(all, {}, {}, p), CursorPathSolver::solve(all, {}, {}, [] {
        CursorSolverParams q;
        q.minSampleInterval = 0;
        return q;
    }()));
}

TEST(CursorPathSolver, ShakeDropTable)
{
    struct Case {
        const char* name;
        std::vector<CursorMove> moves;
        bool middleDropped;
    };
    const std::vector<Case> cases {
        { "small reversal within 0.1 s", { { 0, 0.5, 0.5 }, { 0.05, 0.505, 0.5 }, { 0.09, 0.5, 0.5 } },
            true },
        { "reversal after more than 0.1 s", { { 0, 0.5, 0.5 }, { 0.06, 0.505, 0.5 }, { 0.12, 0.5, 0.5 } },
            false },
        { "legs of 0.015 UV", { { 0, 0.5, 0.5 }, { 0.05, 0.515, 0.5 }, { 0.09, 0.5, 0.5 } }, false },
        { "no reversal", { { 0, 0.5, 0.5 }, { 0.05, 0.505, 0.5 }, { 0.09, 0.51, 0.5 } }, false },
    };
    const CursorSolverParams p;
    for (const Case& c : cases) {
        std::vector<CursorMove> without { c.moves[0], c.moves[2] };
        const bool sameAsWithout
            = CursorPathSolver::solve(c.moves, {}, {}, p) == CursorPathSolver::solve(without, {}, {}, p);
        EXPECT_EQ(sameAsWithout, c.middleDropped) << c.name;
    }
}

TEST(CursorPathSolver, IdleGapHoldsThenGlides)
{
    const CursorSolverParams p;
    auto frameAt
        = [](const std::vector<SolvedCursorFrame>& f, double t) { return *SolvedCursorFrame::sample(f, t); };
    // 0.3 s apart: the target rests at the first move until the second's time.
    auto held = CursorPathSolver::solve({ { 0, 0.2, 0.5 }, { 0.3, 0.8, 0.5 } }, {}, {}, p);
    EXPECT_NEAR(frameAt(held, 0.2).x, 0.2, 1e-9);
    // 0.2 s apart: it glides, so the cursor is already well on its way at 0.15 s.
    auto glide = CursorPathSolver::solve({ { 0, 0.2, 0.5 }, { 0.2, 0.8, 0.5 } }, {}, {}, p);
    EXPECT_GT(frameAt(glide, 0.15).x, 0.3);
    // Settling continues 0.3 s after the last input, on the step grid.
    EXPECT_NEAR(held.back().t, 0.6, 1.0 / 60 + 1e-9);
    EXPECT_LE(held.back().t, 0.6 + 1e-9);
    EXPECT_NEAR(held.back().x, 0.8, 0.01);
}

TEST(CursorPathSolver, ClickSnapReachesThePressPosition)
{
    const CursorSolverParams p;
    // The cursor sweeps right; the press at 0.5 s is at x 0.5. The snap spring aims at the press
    // position ahead of time, so the smoothed cursor is near it at the press.
    std::vector<CursorMove> moves;
    for (int i = 0; i <= 50; ++i)
        moves.push_back({ i * 0.02, 0.1 + i * 0.016, 0.5 });
    auto withClick = CursorPathSolver::solve(moves, { { 0.5, true }, { 0.6, false } }, {}, p);
    auto without = CursorPathSolver::solve(moves, {}, {}, p);
    const double pressX = 0.1 + 25 * 0.016;
    const double errWith = std::abs(SolvedCursorFrame::sample(withClick, 0.5)->x - pressX);
    const double errWithout = std::abs(SolvedCursorFrame::sample(without, 0.5)->x - pressX);
    EXPECT_LT(errWith, 0.01);
    EXPECT_LT(errWith, errWithout);

    // A press in the next segment never pulls the cursor across the boundary.
    auto acrossBoundary = CursorPathSolver::solve({ { 0, 0.2, 0.5 }, { 0.2, 0.2, 0.5 } }, { { 0.45, true } },
        { CursorTrackEvent::exit(0.3), CursorTrackEvent::enter(0.4, 0.9, 0.9) }, p);
    EXPECT_NEAR(SolvedCursorFrame::sample(acrossBoundary, 0.28)->x, 0.2, 1e-6);
}

TEST(CursorPathSolver, BoundariesHideAndReset)
{
    const CursorSolverParams p;
    // First event an exit: no frames before the enter, which starts the spring at rest there.
    auto frames = CursorPathSolver::solve(
        {}, {}, { CursorTrackEvent::exit(0), CursorTrackEvent::enter(1, 0.3, 0.4) }, p);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().t, 1);
    EXPECT_EQ(frames.front().x, 0.3);
    EXPECT_TRUE(frames.front().visible);

    // Exit hides the frames after it; a pause resets the spring to the new segment's position.
    auto hidden = CursorPathSolver::solve(
        { { 0, 0.5, 0.5 }, { 0.5, 0.5, 0.5 } }, {}, { CursorTrackEvent::exit(0.6) }, p);
    EXPECT_TRUE(SolvedCursorFrame::sample(hidden, 0.55)->visible);
    EXPECT_FALSE(hidden.back().visible);
    auto paused = CursorPathSolver::solve(
        { { 0, 0.1, 0.5 }, { 0.05, 0.1, 0.5 }, { 1.0, 0.9, 0.5 } }, {}, { CursorTrackEvent::pause(0.5) }, p);
    auto atReset = SolvedCursorFrame::sample(paused, 0.5 + 1e-9);
    EXPECT_NEAR(SolvedCursorFrame::sample(paused, 1.0)->x, 0.9, 0.2);
    EXPECT_LE(atReset->x, 0.9);
}

TEST(CursorPathSolver, OutOfOrderAndBadInputNeverBreakThePath)
{
    const CursorSolverParams p;
    CursorPathSolver solver(p);
    solver.addMove(1.0, 0.5, 0.5);
    solver.addMove(0.5, 0.6, 0.5); // earlier: taken at 1.0
    solver.addClick(true, 0.2); // earlier: taken at 1.0
    solver.markSegmentBoundary(0.1, CursorPathSolver::Boundary::hidden());
    solver.addMove(std::numeric_limits<double>::quiet_NaN(), 0.1, 0.1);
    EXPECT_EQ(solver.lastEventT(), 1.0);
    auto frames = solver.finish();
    ASSERT_FALSE(frames.empty());
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(frames[i].t, frames[i - 1].t);
    solver.addMove(5, 0.1, 0.1); // after finish: ignored
    EXPECT_EQ(solver.lastEventT(), 1.0);
    EXPECT_TRUE(solver.advance(std::numeric_limits<double>::infinity()).empty());

    CursorSolverParams zeroStep;
    zeroStep.dt = 0;
    CursorPathSolver stuck(zeroStep);
    stuck.addMove(0, 0.5, 0.5);
    EXPECT_TRUE(stuck.finish().empty());
}

TEST(CursorPathSolver, LiveFeedTrailsByTheWindow)
{
    const CursorSolverParams p;
    CursorPathSolver solver(p);
    std::vector<SolvedCursorFrame> timeline;
    for (int i = 0; i < 60; ++i) {
        solver.addMove(i / 60.0, 0.5, 0.5);
        auto f = solver.advance(solver.liveHorizon());
        timeline.insert(timeline.end(), f.begin(), f.end());
    }
    ASSERT_FALSE(timeline.empty());
    EXPECT_LE(timeline.back().t, 59 / 60.0 - p.window + 1e-9);
    EXPECT_GT(timeline.back().t, 59 / 60.0 - p.window - 2 * p.dt);
}

TEST(CursorRawReplay, HiddenSpansAndNoInterpolationAcrossBoundaries)
{
    CursorRawReplay replay;
    replay.moves = { { 2.0, 0.2, 0.2 }, { 5.0, 0.8, 0.8 } };
    replay.bounds
        = CursorRawBoundaries({ CursorTrackEvent::exit(3.0), CursorTrackEvent::enter(4.0, 0.8, 0.8) }, true);
    EXPECT_TRUE(replay.isHidden(3.0));
    EXPECT_TRUE(replay.isHidden(3.99));
    EXPECT_FALSE(replay.isHidden(4.0));
    EXPECT_EQ(replay.position(2.5), (UVPoint { 0.2, 0.2 }));
    EXPECT_EQ(replay.position(4.5), (UVPoint { 0.8, 0.8 }));
    replay.bounds.record(CursorTrackEvent::exit(6));
    EXPECT_TRUE(replay.isHidden(100));

    CursorRecentRawPositions recent;
    recent.moves = { { 0, 0, 0 }, { 1, 1, 1 }, { 2, 0.5, 0.5 } };
    recent.prune(1.5);
    ASSERT_EQ(recent.moves.size(), 1u);
    recent.prune(10);
    EXPECT_EQ(recent.moves.size(), 1u); // the newest move always stays
}

TEST(CursorPathSolver, OfflineSolveSkipsTimesThatAreNotNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CursorSolverParams p;
    const auto clean
        = CursorPathSolver::solve({ { 0, 0.2, 0.5 }, { 0.5, 0.6, 0.5 } }, { { 0.4, true } }, {}, p);
    const auto dirty = CursorPathSolver::solve({ { 0, 0.2, 0.5 }, { nan, 0.9, 0.9 }, { 0.5, 0.6, 0.5 } },
        { { 0.4, true } }, { CursorTrackEvent::exit(nan) }, p);
    EXPECT_EQ(clean, dirty);
}
