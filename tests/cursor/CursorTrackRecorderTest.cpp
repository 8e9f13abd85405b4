/*
 * Drives the recorder through hand-made time to check what it stores and what it streams live. A
 * rig supplies the clock, pointer and bounds; a tick moves the clock and takes one sample, which
 * the recorder turns into moves or enter and exit events. Samples can wait before they are
 * emitted, so several tests tick a few extra times or compare after finish, which completes the
 * track. The last tests use the bounds mapper directly, with explicit observation times.
 */
#include "cursor/CursorTrackRecorder.h"

#include <gtest/gtest.h>

using namespace orvel;
using Kind = CursorTrackEvent::Kind;

namespace {

// A recorder driven by hand: a settable clock, pointer and window answers, no timer, no monitors.
struct Rig {
    double now = 100.0;
    std::optional<PointD> pointer = PointD { 100, 100 };
    RectD display { 0, 0, 1000, 500 };
    CursorBoundsMapper::WindowLookup window { CursorBoundsMapper::WindowLookup::Kind::bounds,
        { 100, 100, 400, 200 }, 0 };
    std::vector<CursorRecorderEvent> live;
    // The lambdas capture this and read the fields above at call time, so a test changes the world
    // by assigning to them. The recorder is declared last because it depends on those fields, and
    // for the same reason a Rig must not be copied or moved.
    CursorTrackRecorder recorder { CursorTrackRecorder::Sources { [this] { return now; },
        [this] { return pointer; }, [this](uint32_t) { return std::optional<RectD>(display); },
        [this](uint32_t) {
            auto w = window;
            // The bounds are reported as seen 8 ms before the current clock, so a sample taken now
            // is newer than its own answer and has to wait for a later one.
            w.observedAt = now - 0.008;
            return w;
        } } };

    explicit Rig(CursorCaptureMode mode = CursorCaptureMode::display(1))
    {
        recorder.setOnEvent([this](const CursorRecorderEvent& e) { live.push_back(e); });
        // The third argument equals the initial clock value. The size passed in window mode
        // matches the 400 x 200 bounds that the window lookup returns.
        recorder.start(mode, nullptr, 100.0, 1.0, mode.isWindow() ? SizeD { 400, 200 } : SizeD {}, false);
    }
    void tick(double dt = 1.0 / 60.0)
    {
        // The clock moves before the sample is taken, so the first sample lies one step after the
        // start, not at it.
        now += dt;
        recorder.tick();
    }
};

std::vector<double> times(const std::vector<CursorRecorderEvent>& events)
{
    std::vector<double> t;
    for (const auto& e : events)
        t.push_back(e.time());
    return t;
}

} // namespace

TEST(CursorTrackRecorder, StartOutsideGivesExitThenEnterWithPosition)
{
    Rig rig;
    rig.pointer = PointD { 2000, 100 }; // outside the display
    rig.tick();
    rig.tick();
    rig.pointer = PointD { 500, 250 };
    rig.tick();
    rig.tick();
    rig.tick();
    auto track = rig.recorder.finish();
    ASSERT_GE(track.trackEvents.size(), 2u);
    EXPECT_EQ(track.trackEvents[0].kind, Kind::exit);
    EXPECT_EQ(track.trackEvents[1].kind, Kind::enter);
    EXPECT_EQ(track.trackEvents[1].x, 0.5);
    EXPECT_EQ(track.trackEvents[1].y, 0.5);
    // Three ticks run inside the display. The first inside sample becomes the enter event, which
    // carries its position, and the other two become moves.
    EXPECT_EQ(track.moves.size(), 2u);
    // The live stream saw every stored event, in non-decreasing time.
    EXPECT_EQ(rig.live.size(), track.moves.size() + track.trackEvents.size());
    auto t = times(rig.live);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    // Times and positions already lie on the stored grid.
    for (const auto& m : track.moves) {
        // Exact comparison is intended: milliseconds and 1/32768 steps are the units of the packed
        // form, so storing these values later does not shift them.
        EXPECT_EQ(m.t * 1000, std::round(m.t * 1000));
        EXPECT_EQ(m.x * 32768, std::round(m.x * 32768));
    }
}

TEST(CursorTrackRecorder, ClicksAreTakenOnlyWhileInsideRunningAndInOrder)
{
    Rig rig;
    for (int i = 0; i < 4; ++i)
        rig.tick();
    // A late click (earlier than the last emitted event) is stored at that event's time; a click
    // and a move in the same millisecond come click first.
    rig.recorder.takeClick(true, 100.001);
    // The sum is the same one the next tick computes, so the release and that tick's sample fall
    // into the same millisecond. The press above, at 100.001, is earlier than the first tick at
    // about 100.017.
    rig.recorder.takeClick(false, rig.now + 1.0 / 60.0);
    rig.tick();
    rig.tick();
    rig.pointer = PointD { -5, 5 };
    rig.tick();
    rig.recorder.takeClick(true, rig.now); // outside: ignored
    rig.tick();
    auto track = rig.recorder.finish();
    ASSERT_EQ(track.clicks.size(), 2u);
    EXPECT_TRUE(track.clicks[0].down);
    EXPECT_GE(track.clicks[0].t, track.moves.front().t);
    auto t = times(rig.live);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
    // Finds the release in the live stream. The entry after it must be the move of the same time,
    // and the bound check before the lookup keeps that index valid.
    size_t clickIndex = 0;
    for (; clickIndex < rig.live.size(); ++clickIndex)
        if (rig.live[clickIndex].kind == CursorRecorderEvent::Kind::click && !rig.live[clickIndex].click.down)
            break;
    ASSERT_LT(clickIndex + 1, rig.live.size());
    EXPECT_EQ(rig.live[clickIndex + 1].kind, CursorRecorderEvent::Kind::move);
    EXPECT_EQ(rig.live[clickIndex + 1].time(), rig.live[clickIndex].time());
}

TEST(CursorTrackRecorder, PauseEmitsPendingThenStoresPauseAfterIt)
{
    Rig rig;
    for (int i = 0; i < 5; ++i)
        rig.tick();
    const size_t liveBefore = rig.live.size();
    auto pauseT = rig.recorder.setPaused(true);
    ASSERT_TRUE(pauseT);
    EXPECT_GT(rig.live.size(), liveBefore); // the pending sample was emitted
    // The pause lies at least 1 ms after the last emitted event, so the two stay distinct on the
    // millisecond grid. The tiny allowance covers floating-point error in the sum.
    EXPECT_GE(*pauseT, rig.live.back().time() + 0.001 - 1e-12);
    EXPECT_FALSE(rig.recorder.setPaused(true)); // once
    // The pause is stored in the track but not sent to the live listener, so the live count does
    // not match the stored count here.
    for (const auto& e : rig.live)
        EXPECT_FALSE(e.kind == CursorRecorderEvent::Kind::track && e.track.kind == Kind::pause);
    rig.tick(); // paused: nothing recorded
    const size_t paused = rig.live.size();
    rig.recorder.takeClick(true, rig.now);
    rig.now += 5; // five seconds paused
    // The offset is set before recording resumes, so that the next samples have the five paused
    // seconds taken off. Otherwise they would land about five seconds after the pause, not within
    // the 0.1 s checked below.
    rig.recorder.setPauseOffset(5);
    rig.recorder.setPaused(false);
    rig.tick();
    rig.tick();
    rig.tick();
    EXPECT_GT(rig.live.size(), paused);
    auto track = rig.recorder.finish();
    EXPECT_TRUE(track.clicks.empty());
    int pauses = 0;
    for (const auto& e : track.trackEvents)
        pauses += e.kind == Kind::pause;
    EXPECT_EQ(pauses, 1);
    // Recording time continues where it paused.
    EXPECT_LT(track.moves.back().t, *pauseT + 0.1);
}

TEST(CursorTrackRecorder, EndCaptureExitsOnceAndStopsRecording)
{
    Rig rig;
    rig.tick();
    rig.tick();
    auto exitT = rig.recorder.endCapture();
    ASSERT_TRUE(exitT);
    EXPECT_FALSE(rig.recorder.endCapture());
    rig.tick();
    rig.recorder.takeClick(true, rig.now);
    auto track = rig.recorder.finish();
    EXPECT_EQ(track.trackEvents.back(), CursorTrackEvent::exit(*exitT));
    EXPECT_TRUE(track.clicks.empty());

    Rig outside;
    outside.pointer.reset(); // no location counts as outside
    outside.tick();
    // The pointer is already outside, so there is no exit left to record and endCapture returns
    // nothing.
    EXPECT_FALSE(outside.recorder.endCapture());
}

TEST(CursorTrackRecorder, WindowModeWaitsForBoundsAndHandlesAGoneWindow)
{
    Rig rig(CursorCaptureMode::window(7));
    rig.pointer = PointD { 300, 200 }; // the window's centre
    for (int i = 0; i < 6; ++i)
        rig.tick();
    ASSERT_FALSE(rig.live.empty());
    // A pointer that starts inside gives a plain move with no enter before it; enter appears after
    // an exit.
    EXPECT_EQ(rig.live.front().kind, CursorRecorderEvent::Kind::move);
    EXPECT_EQ(rig.live.front().move.x, 0.5);
    EXPECT_EQ(rig.live.front().move.y, 0.5);

    rig.window.kind = CursorBoundsMapper::WindowLookup::Kind::gone;
    rig.tick();
    rig.tick();
    ASSERT_EQ(rig.live.back().kind, CursorRecorderEvent::Kind::track);
    EXPECT_EQ(rig.live.back().track.kind, Kind::exit);
    // The size now is the index of the first event after the window returns. That event has to be
    // an enter, since an exit came before it.
    const size_t afterGone = rig.live.size();
    rig.window.kind = CursorBoundsMapper::WindowLookup::Kind::bounds;
    for (int i = 0; i < 6; ++i)
        rig.tick();
    ASSERT_GT(rig.live.size(), afterGone);
    EXPECT_EQ(rig.live[afterGone].kind, CursorRecorderEvent::Kind::track);
    EXPECT_EQ(rig.live[afterGone].track.kind, Kind::enter);
    auto track = rig.recorder.finish();
    // A hold figure exists once window samples have been mapped; the recorder that was not
    // started, in the next test, reports none.
    EXPECT_TRUE(track.boundsHoldP95Ms);
    auto t = times(rig.live);
    EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
}

TEST(CursorTrackRecorder, FinishWithoutCoreAndDiscard)
{
    CursorTrackRecorder idle { CursorTrackRecorder::Sources::system() };
    auto empty = idle.finish();
    EXPECT_TRUE(empty.moves.empty());
    EXPECT_FALSE(empty.boundsHoldP95Ms);
    Rig rig;
    rig.tick();
    rig.recorder.discard();
    EXPECT_TRUE(rig.recorder.finish().moves.empty());
    EXPECT_FALSE(rig.recorder.setPauseOffset(1));
}

TEST(CursorBoundsMapper, DisplayMappingEdges)
{
    const RectD b { 100, 50, 200, 100 };
    // The rectangle includes its left and top edges and excludes the right and bottom ones: x 300
    // is 100 + 200 and y 150 is 50 + 100, so both are outside.
    EXPECT_EQ(CursorBoundsMapper::displayMapping(PointD { 100, 50 }, b), (PointD { 0, 0 }));
    EXPECT_FALSE(CursorBoundsMapper::displayMapping(PointD { 300, 60 }, b));
    EXPECT_FALSE(CursorBoundsMapper::displayMapping(PointD { 110, 150 }, b));
    EXPECT_FALSE(CursorBoundsMapper::displayMapping(std::nullopt, b));
}

TEST(CursorBoundsMapper, InterpolatesReleasesAndCountsHolds)
{
    CursorBoundsMapper::ContentGeometry g { std::nullopt, 1, { 800, 600 } };
    CursorBoundsMapper m;
    m.observe({ 0, 0, 100, 100 }, 0.0, g);
    m.enqueue(0.05, PointD { 60, 50 });
    m.enqueue(0.07, PointD { 60, 50 });
    auto out = m.observe({ 20, 0, 100, 100 }, 0.1, g); // moved 20 px between observations
    ASSERT_EQ(out.size(), 2u);
    // Halfway between the observations the left edge is at 10, so the pointer at 60 is 50 of 100
    // across.
    EXPECT_NEAR(out[0].uv->x, 0.5, 1e-12); // bounds at 0.05 start at x 10
    EXPECT_FALSE(m.observe({ 0, 0, 100, 100 }, 0.1, g).size()); // not later: ignored
    // Without answers, waiting samples go out as outside once 50 ms behind the newest.
    m.enqueue(0.2, PointD { 60, 50 });
    m.enqueue(0.26, PointD { 60, 50 });
    auto released = m.process(g);
    // The newest sample is 60 ms after the one at 0.2, which is past the limit, so that one is
    // released without a position. The sample at 0.26 keeps waiting.
    ASSERT_EQ(released.size(), 1u);
    EXPECT_FALSE(released[0].uv);
    EXPECT_TRUE(m.flush(g).empty()); // newer than the last observation: dropped, not counted

    CursorBoundsMapper::ContentGeometry scaled { RectD { 0, 0, 800, 600 }, 2, { 1600, 1200 } };
    CursorBoundsMapper w;
    w.observe({ 0, 0, 800, 600 }, 1.0, scaled);
    // This sample is older than the first observation, so there is nothing to interpolate from and
    // it takes that observation's bounds. The pointer is the centre of the content.
    w.enqueue(0.9, PointD { 400, 300 });
    auto centre = w.process(scaled);
    EXPECT_EQ(centre[0].uv, (PointD { 0.5, 0.5 }));
}

TEST(CursorBoundsMapper, HoldPercentile)
{
    CursorBoundsMapper m;
    EXPECT_FALSE(m.holdP95Ms());
    // The index is the hold in milliseconds. 95% of 20 samples is 19; the running count is 18 at 1
    // ms and reaches 19 at 9 ms, so the single 30 ms hold does not affect the result.
    m.holdHistogramMs[1] = 18;
    m.holdHistogramMs[9] = 1;
    m.holdHistogramMs[30] = 1;
    m.holdSampleCount = 20;
    EXPECT_EQ(m.holdP95Ms(), 9);
}
