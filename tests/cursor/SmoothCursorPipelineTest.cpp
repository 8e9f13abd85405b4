#include "capture/CursorDelayLine.h"
#include "capture/CursorOverlayRenderer.h"
#include "capture/SmoothCursorFeed.h"
#include "cursor/CursorEffectsCompositor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

using namespace orvel;
using Reason = CursorDegradeDecision::Reason;

TEST(CursorDelayLine, HoldsCapacityTicks)
{
    CursorDelayLine<int> line;
    line.capacity = CursorDelayLine<int>::capacityFor(CursorCaptureMode::display(1));
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(line.push(i));
    EXPECT_EQ(line.push(9), 0);
    EXPECT_EQ(line.size(), 9u);
    EXPECT_EQ(CursorDelayLine<int>::capacityFor(CursorCaptureMode::window(3)), 11);
    EXPECT_EQ(line.takeAll().size(), 9u);
    EXPECT_EQ(line.size(), 0u);
}

namespace {

// Counts the heap blocks this thread asks for while counting is on.
thread_local bool countingAllocations = false;
thread_local int64_t countedAllocations = 0;

// About the size of the composite's delayed-frame record.
struct LineFrame {
    int id = -1;
    std::array<char, 320> rest{};
};

}  // namespace

// Not under the thread sanitizer: with these in place the blocks Qt allocates and frees (its thread
// pool's tasks) are asked for from here instead of from Qt, so Qt's hand-overs of them, made with
// locks the sanitizer cannot see, read as races in this file.
#ifndef __SANITIZE_THREAD__
void* operator new(size_t size)
{
    if (countingAllocations)
        ++countedAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The library's temporary buffers (std::stable_sort) come from the no-throw form: every form whose
// memory the plain delete frees is replaced, or a sanitizer's own allocator would hand out blocks
// that free() here.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    if (countingAllocations)
        ++countedAllocations;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

// A steady line hands the frames on in their order without asking for memory per tick, also
// across a capacity lowered while frames of the old one still wait.
TEST(CursorDelayLine, ASteadyLineKeepsItsOrderWithoutAllocating)
{
    CursorDelayLine<LineFrame> line;
    line.capacity = 9;
    std::vector<int> released;
    released.reserve(256);
    auto push = [&](int id) {
        if (std::optional<LineFrame> out = line.push(LineFrame{id}))
            released.push_back(out->id);
    };
    for (int i = 0; i < 9; ++i)
        push(i);
    countingAllocations = true;
    for (int i = 9; i < 109; ++i)
        push(i);
    countingAllocations = false;
    EXPECT_EQ(countedAllocations, 0);
    ASSERT_EQ(released.size(), 100u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(released[size_t(i)], i);

    line.capacity = 4;  // nine still wait: each push lets the oldest go, the line keeps its order
    push(109);
    EXPECT_EQ(released.back(), 100);
    EXPECT_EQ(line.size(), 9u);
    const std::vector<LineFrame> rest = line.takeAll();
    ASSERT_EQ(rest.size(), 9u);
    for (size_t i = 0; i < rest.size(); ++i)
        EXPECT_EQ(rest[i].id, 101 + int(i));
    for (int i = 0; i < 6; ++i)
        push(200 + i);
    EXPECT_EQ(line.size(), 4u);
    EXPECT_EQ(released.back(), 201);
}

// The line driven as the composite's tick drives it, on the frames' own times: overdue frames
// leave first, then the new one goes in and the oldest leaves when the line is full.
TEST(CursorDelayLine, FramesOverdueAfterLateAndSkippedTicksLeaveWithTheNextTick)
{
    constexpr double kTick = 1.0 / 30;
    CursorDelayLine<int> line;
    line.capacity = 9;
    line.span = 9.5 * kTick;
    std::vector<std::pair<int, int>> left;  // (frame, tick it left with)
    bool encoderHasRoom = true;
    auto tick = [&](int id, double at) {
        line.releaseOverdue(at, [&] { return encoderHasRoom; }, [&](int f) { left.emplace_back(f, id); });
        if (std::optional<int> oldest = line.push(id, at))
            left.emplace_back(*oldest, id);
    };
    auto leftWith = [&](int t) {
        std::vector<int> frames;
        for (auto [f, with] : left)
            if (with == t)
                frames.push_back(f);
        return frames;
    };

    // The first ticks come late (frames keep their grid times), then the clock skips to 20.
    for (int i = 0; i < 4; ++i)
        tick(i, i * kTick + 0.004 * (i % 2));
    EXPECT_TRUE(left.empty());
    tick(20, 20 * kTick);
    EXPECT_EQ(leftWith(20), (std::vector<int>{0, 1, 2, 3})) << "all four are older than the span";
    EXPECT_EQ(line.size(), 1u);

    // Steady ticks with jitter below half a tick behave as a plain capacity line.
    for (int i = 21; i < 40; ++i)
        tick(i, i * kTick + ((i % 3) - 1) * 0.008);
    for (int i = 21; i < 29; ++i)
        EXPECT_TRUE(leftWith(i).empty()) << i;
    for (int i = 29; i < 40; ++i)
        EXPECT_EQ(leftWith(i), (std::vector<int>{i - 9})) << i;

    // Skipped again while the encoder is full: the overdue frames wait and leave with the next
    // tick that finds room, still in order, each once.
    encoderHasRoom = false;
    tick(46, 46 * kTick);
    EXPECT_EQ(leftWith(46), (std::vector<int>{31})) << "only what the full line pushes out";
    encoderHasRoom = true;
    tick(47, 47 * kTick);
    EXPECT_EQ(leftWith(47), (std::vector<int>{32, 33, 34, 35, 36, 37}));
    for (size_t k = 1; k < left.size(); ++k)
        EXPECT_LT(left[k - 1].first, left[k].first) << "in order, never twice";
}

TEST(CursorDelayLine, DrainBudgetRunsOutAfterAQuarterSecond)
{
    DrainReadinessBudget budget;
    double slept = 0;
    int dropped = 0;
    for (int frame = 0; frame < 9; ++frame)
        dropped += !budget.waitUntilReady([] { return false; }, [&](double s) { slept += s; });
    EXPECT_EQ(dropped, 9);
    EXPECT_NEAR(slept, 0.25, 0.0021);
    DrainReadinessBudget fresh;
    EXPECT_TRUE(fresh.waitUntilReady([] { return true; }, [](double) { FAIL(); }));
}

namespace {

SmoothCursorFeed feedWithMovesUntil(double until)
{
    SmoothCursorFeed feed;
    feed.configure(true, CursorSolverParams::recording());
    for (double t = 0; t <= until + 1e-9; t += 1.0 / 60.0)
        feed.handleEvent(CursorRecorderEvent::ofMove({ t, 0.5, 0.5 }));
    return feed;
}

} // namespace

TEST(SmoothCursorFeed, SolvedBehindAndSolverStarvation)
{
    SmoothCursorFeed feed = feedWithMovesUntil(0.35);
    ASSERT_FALSE(feed.solvedTimeline().empty());
    const double covered = feed.solvedTimeline().back().t;
    auto solved = feed.decide(covered, 0);
    EXPECT_TRUE(solved.cursor);
    EXPECT_FALSE(solved.reason);
    // No new solved frames: the cursor holds its last position while the grace runs.
    auto behind = feed.decide(covered + 0.1, 0);
    ASSERT_TRUE(behind.cursor);
    EXPECT_EQ(*behind.cursor, feed.solvedTimeline().back());
    EXPECT_FALSE(feed.decide(covered + 0.6, 0).reason); // exactly 0.5 s of grace
    auto starved = feed.decide(covered + 0.61, 0);
    EXPECT_EQ(starved.reason, Reason::solverStarvation);
    EXPECT_EQ(feed.degradeState()->first, Reason::solverStarvation);
    EXPECT_NEAR(*feed.degradeState()->second, covered, 1e-12);
}

TEST(SmoothCursorFeed, HiddenCursorNeverStarvesAndStaleRecorderDegrades)
{
    SmoothCursorFeed feed = feedWithMovesUntil(0.2);
    feed.handleEvent(CursorRecorderEvent::ofTrack(CursorTrackEvent::exit(0.25)));
    for (double t = 0.3; t < 3; t += 0.1)
        EXPECT_FALSE(feed.decide(t, 0).cursor);
    EXPECT_FALSE(feed.degradeState());

    SmoothCursorFeed probed = feedWithMovesUntil(0.35);
    probed.setLivenessProbe([] { return std::optional<double>(); });
    EXPECT_FALSE(probed.decide(0.05, 1000).reason); // no answer: never stale
    probed.setLivenessProbe([] { return std::optional<double>(10.0); });
    EXPECT_FALSE(probed.decide(0.06, 12.0).reason);
    EXPECT_EQ(probed.decide(0.07, 12.01).reason, Reason::samplerStarvation);
}

TEST(SmoothCursorFeed, DegradeFirstReasonWinsAndFlipIsNotReentrant)
{
    SmoothCursorFeed feed = feedWithMovesUntil(0.3);
    EXPECT_FALSE(feed.degradeState());
    EXPECT_TRUE(feed.requestDegrade(Reason::fullscreenEntered));
    EXPECT_FALSE(feed.requestDegrade(Reason::filterSwapped));
    int flushes = 0, reports = 0;
    SmoothCursorFeed::DegradeHooks hooks;
    hooks.flushDelayLine = [&] {
        ++flushes;
        feed.degrade(Reason::bufferUnavailable, std::nullopt, hooks); // from a flushed frame: ignored
        return 3;
    };
    hooks.onCursorPolishDegraded = [&](Reason r, std::optional<double> last) {
        ++reports;
        EXPECT_EQ(r, Reason::fullscreenEntered);
        EXPECT_FALSE(last); // no frame was authoritative yet
    };
    feed.degrade(Reason::fullscreenEntered, std::nullopt, hooks);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(feed.isActive());
    EXPECT_EQ(feed.degradeState()->first, Reason::fullscreenEntered);
    EXPECT_FALSE(feed.degradeState()->second);
    // Later events are ignored.
    feed.handleEvent(CursorRecorderEvent::ofMove({ 1, 0.1, 0.1 }));
    EXPECT_TRUE(feed.solvedTimeline().empty());
}

TEST(SmoothCursorFeed, OutOfOrderEventsKeepTheTimelineOrdered)
{
    SmoothCursorFeed feed;
    feed.configure(true, CursorSolverParams::recording());
    for (double t : { 0.0, 0.1, 0.5, 0.3, 0.2, 0.9, 0.8, 1.5, 1.2 }) {
        feed.handleEvent(CursorRecorderEvent::ofMove({ t, t / 2, 0.5 }));
        feed.handleEvent(CursorRecorderEvent::ofTrack(CursorTrackEvent::down(t - 0.5)));
    }
    feed.markPause(0.4);
    feed.finishSolver();
    const auto& tl = feed.solvedTimeline();
    ASSERT_FALSE(tl.empty());
    for (size_t i = 1; i < tl.size(); ++i)
        EXPECT_GT(tl[i].t, tl[i - 1].t);
    for (const auto& f : tl)
        EXPECT_TRUE(std::isfinite(f.x) && std::isfinite(f.y));
}

TEST(CursorEffectsCompositor, RippleImageTable)
{
    auto start = CursorEffectsCompositor::makeRippleImage(0, 60, 2);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->image.width(), 60);
    auto half = CursorEffectsCompositor::makeRippleImage(0.5, 60, 2);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->side, 180);
    // Peak white at the ring's centre line (radius 60 px from the centre at 90).
    const QColor peak = half->image.pixelColor(150, 90);
    EXPECT_NEAR(peak.alphaF(), 0.425, 0.03);
    EXPECT_GT(peak.redF(), 0.9);
    EXPECT_EQ(half->image.pixelColor(90, 90).alpha(), 0); // inside the inner circle
    EXPECT_FALSE(CursorEffectsCompositor::makeRippleImage(0, 0, 0));
}

TEST(CursorEffectsCompositor, ProcessFrameEdgesAndAge)
{
    CursorEffectsCompositor compositor;
    QImage frame(400, 300, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    const RectD bounds { 100, 100, 400, 300 };
    auto run = [&](PointD at, double age) {
        return compositor.processFrame(
            frame, { { at, 10.0 - age } }, true, std::nullopt, 0.4, 60, bounds, 1, 10.0);
    };
    EXPECT_EQ(run({ 500, 200 }, 0.1).constBits(), frame.constBits()); // right edge: outside
    EXPECT_EQ(run({ 200, 400 }, 0.1).constBits(), frame.constBits()); // bottom edge: outside
    EXPECT_NE(run({ 100, 100 }, 0.1).constBits(), frame.constBits()); // left and top edges: inside
    EXPECT_EQ(run({ 200, 200 }, 0.4).constBits(), frame.constBits()); // as old as the duration
    EXPECT_EQ(
        compositor.processFrame(frame, { { { 200, 200 }, 9.9 } }, false, std::nullopt, 0.4, 60, bounds, 1, 10)
            .constBits(),
        frame.constBits());
    QImage drawn = run({ 300, 250 }, 0.2);
    EXPECT_GT(qRed(drawn.pixel(200, 150 - 30)), 60); // halfway: the ring passes 30 px above the click
}

// Where a fresh ripple (p = 0, its white line 7 px out at scale 1) lands for a click in the middle
// of the recording bounds, by content rectangle and display scale.
TEST(CursorEffectsCompositor, ContentRectangleBelowElevenPixelsIsIgnored)
{
    CursorEffectsCompositor compositor;
    QImage frame(400, 300, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    const RectD bounds { 100, 100, 400, 300 };
    struct Case {
        const char* name;
        RectD content;
        double scale;
        QPoint lit, dark;
    };
    const Case cases[] = {
        // 5 points at scale 2 are 10 pixels: the whole frame is used, the ripple is at its centre.
        { "5 pt wide", { 20, 20, 5, 100 }, 2, { 207, 149 }, { 60, 60 } },
        { "5 pt high", { 20, 20, 100, 5 }, 2, { 207, 149 }, { 60, 60 } },
        // 6 points are 12 pixels: the rectangle is used, so nothing lands at the frame's centre.
        { "6 pt wide", { 20, 20, 6, 100 }, 2, { -1, -1 }, { 207, 150 } },
        // Scale 1: the rectangle is taken as pixels; s = 300 / 400, the line 5 px out.
        { "scale 1", { 40, 40, 300, 200 }, 1, { 194, 139 }, { 207, 150 } },
    };
    for (const Case& c : cases) {
        const QImage out = compositor.processFrame(
            frame, { { { 300, 250 }, 10.0 } }, true, c.content, 0.4, 60, bounds, c.scale, 10.0);
        EXPECT_NE(out.constBits(), frame.constBits()) << c.name;
        if (c.lit.x() >= 0)
            EXPECT_GT(qRed(out.pixel(c.lit)), 120) << c.name;
        EXPECT_EQ(qRed(out.pixel(c.dark)), 0) << c.name;
    }
}

// Output frames come from a pool of the frame's size: a frame let go of is drawn into again, one
// still held is not, and a new frame size gets buffers of that size.
TEST(CursorEffectsCompositor, OutputFramesComeFromAPoolOfTheFrameSize)
{
    CursorEffectsCompositor compositor;
    const RectD bounds { 0, 0, 400, 300 };
    auto ripple = [&](const QImage& frame) {
        return compositor.processFrame(frame, { { { 200, 150 }, 10.0 } }, true, std::nullopt, 0.4, 60, bounds, 1, 10.0);
    };
    QImage frame(400, 300, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    QImage held = ripple(frame);
    const uchar* heldBits = held.constBits();
    QImage next = ripple(frame);
    EXPECT_NE(next.constBits(), heldBits) << "a frame still held is not reused";
    next = QImage();
    held = QImage();
    EXPECT_EQ(ripple(frame).constBits(), heldBits) << "a frame let go of is reused";

    QImage larger(800, 600, QImage::Format_ARGB32_Premultiplied);
    larger.fill(Qt::black);
    EXPECT_EQ(ripple(larger).size(), QSize(800, 600));
    EXPECT_EQ(ripple(frame).size(), QSize(400, 300));
}

TEST(CursorOverlayRenderer, GlyphHotSpotLandsOnTheCursor)
{
    CapturedGlyph glyph;
    glyph.image = QImage(30, 30, QImage::Format_ARGB32_Premultiplied);
    glyph.image.fill(Qt::red);
    glyph.hotspotNorm = { 0, 0 };
    glyph.oversample = 3;
    auto render = [&](bool visible, double userSize) {
        QImage frame(200, 200, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        CursorOverlayRenderer::draw(frame, std::nullopt, std::nullopt,
            SolvedCursorFrame { 0, 0.5, 0.5, 0, 0, visible }, &glyph, userSize, 0);
        return frame;
    };
    QImage shown = render(true, 1);
    EXPECT_EQ(shown.pixelColor(105, 105), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(95, 95).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(112, 112).alpha(), 0); // drawn 10 x 10
    EXPECT_EQ(render(false, 1).pixelColor(105, 105).alpha(), 0);
    EXPECT_EQ(render(true, 0).pixelColor(105, 105).alpha(), 0);
    EXPECT_EQ(render(true, std::nan("")).pixelColor(105, 105).alpha(), 0);

    // Ripples of a display recording: clicks outside the recording bounds are not drawn.
    auto mapper = CursorOverlayRenderer::displayMapper(200, 200, { 0, 0, 200, 200 });
    ASSERT_TRUE(mapper);
    QImage frame(200, 200, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    CursorOverlayRenderer::Ripples ripples { { { { 250, 100 }, 9.8 } }, 0.4, 60 };
    CursorOverlayRenderer::draw(frame, ripples, mapper, std::nullopt, nullptr, 1, 10.0);
    for (int x = 0; x < 200; x += 7)
        EXPECT_EQ(frame.pixelColor(x, 100), QColor(Qt::black));
}
