/*
 * Checks how strokes are collected, aged and dropped, how the mode flags notify, and how strokes
 * are burnt into frames, all without a window or pointer input. The store and compositor fixtures
 * own a private store whose time comes from a fake clock, so a test moves a stroke through its
 * life by setting a number. The compositor reads that same store at each call, so the clock's
 * value at that moment decides what a frame shows. The mode test works on the shared singleton
 * instead and has to put it back as it found it needed: inactive and without strokes.
 */
#include "overlays/DrawingAnnotationsCompositor.h"
#include "overlays/DrawingModeManager.h"
#include "overlays/DrawingStrokeManager.h"
#include "platform/media/PixelBuffer.h"


#include <gtest/gtest.h>

#include <thread>

using namespace orvel;

namespace {

// The function reads now through a pointer to this object, so later changes are seen at once, but
// the clock must neither move nor die while a store still uses it.
struct FakeClock {
    double now = 100;
    std::function<double()> fn() { return [this] { return now; }; }
};

class StrokeStoreTest : public ::testing::Test {
protected:
    void SetUp() override { store.setClockForTesting(clock.fn()); }

    // Needs at least one point. The clock does not advance in between, so the stroke begins and
    // ends at the same time and its age counts from this call.
    void drawStroke(std::initializer_list<QPointF> points, DrawingStrokeManager::Style style = {})
    {
        auto it = points.begin();
        store.beginStroke(*it, style);
        for (++it; it != points.end(); ++it)
            store.addPoint(*it);
        store.endStroke();
    }

    // Declared before the store, so it is destroyed after it and the store's clock function never
    // dangles.
    FakeClock clock;
    DrawingStrokeManager store;
};

TEST_F(StrokeStoreTest, FinishedStrokeFadesDuringItsLastSecondAndLeavesAfterThree)
{
    drawStroke({{0, 0}, {10, 10}});
    // Opacity is 3 minus the age, capped at 1: at 2.5 s it is 0.5. At exactly 3.0 s the stroke is
    // still returned, fully transparent, and just after that it is gone.
    const struct {
        double age;
        std::optional<double> opacity;  // none: no longer in the store
    } table[] = {{1.9, 1.0}, {2.0, 1.0}, {2.5, 0.5}, {3.0, 0.0}, {3.001, std::nullopt}};
    for (const auto& row : table) {
        clock.now = 100 + row.age;
        const auto visible = store.visibleStrokes();
        if (!row.opacity) {
            EXPECT_TRUE(visible.empty()) << row.age;
            continue;
        }
        ASSERT_EQ(visible.size(), 1u) << row.age;
        EXPECT_NEAR(visible[0].opacity, *row.opacity, 1e-9) << row.age;
    }
    // Pruned for good: an earlier clock does not bring it back.
    clock.now = 101;
    // Reading has a side effect: visibleStrokes removes expired strokes, so at 101, when this one
    // would be 1 s old, there is nothing left to show.
    EXPECT_TRUE(store.visibleStrokes().empty());
}

TEST_F(StrokeStoreTest, OnlyStrokesOfTwoPointsOrMoreAreKeptOrShown)
{
    drawStroke({{5, 5}});  // a click without movement
    EXPECT_TRUE(store.visibleStrokes().empty());
    drawStroke({{5, 5}, {6, 6}});
    EXPECT_EQ(store.visibleStrokes().size(), 1u);

    // In progress: left out with one point, last at full opacity with two.
    clock.now = 102.5;
    // The finished stroke was drawn at 100, so it is now 2.5 s old and half faded while the new
    // one begins.
    store.beginStroke({1, 1}, {DrawingTool::highlighter, DrawingThickness::thick, DrawingColor::pink});
    EXPECT_EQ(store.visibleStrokes().size(), 1u);
    store.addPoint({2, 2});
    const auto visible = store.visibleStrokes();
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_NEAR(visible[0].opacity, 0.5, 1e-9);
    EXPECT_EQ(visible[1].opacity, 1.0);
    EXPECT_EQ(visible[1].stroke.tool, DrawingTool::highlighter);
    EXPECT_EQ(visible[1].stroke.lineWidth(), 24.0);
    EXPECT_EQ(visible[1].stroke.points.size(), 2u);
}

TEST_F(StrokeStoreTest, PointsOutsideAStrokeAndRestartedStrokesAreDropped)
{
    // A point without a stroke is ignored; it must not start one.
    store.addPoint({1, 1});  // before any stroke
    store.beginStroke({0, 0}, {});
    store.addPoint({1, 1});
    store.beginStroke({50, 50}, {});  // the unfinished points go
    store.addPoint({60, 60});
    store.endStroke();
    store.addPoint({70, 70});  // after the end
    auto visible = store.visibleStrokes();
    ASSERT_EQ(visible.size(), 1u);
    // Only the second begin's points up to the end remain; 1,1 and 70,70 are both missing.
    EXPECT_EQ(visible[0].stroke.points, (std::vector<QPointF>{{50, 50}, {60, 60}}));

    // Clearing mid-stroke ends it: later points are ignored until the next begin.
    store.beginStroke({0, 0}, {});
    store.addPoint({1, 1});
    store.clear();
    EXPECT_FALSE(store.isDrawing());
    store.addPoint({2, 2});
    // Ending after a clear has nothing to finish, so the cleared points must not come back as a
    // kept stroke.
    store.endStroke();
    EXPECT_TRUE(store.visibleStrokes().empty());
}

TEST(DrawingModeManagerTest, NotifiesOnlyOnChange)
{
    DrawingModeManager& mode = DrawingModeManager::shared();
    // The singleton may hold values from another test; setting them before connecting keeps these
    // changes out of the counts.
    mode.setIsActive(false);
    mode.setHasStrokes(false);
    int activeChanges = 0;
    int strokeChanges = 0;
    // The connections end with this object. It is declared after the counters, so it goes first
    // and no signal can reach a counter that no longer exists.
    QObject context;
    QObject::connect(&mode, &DrawingModeManager::isActiveChanged, &context, [&] { ++activeChanges; });
    QObject::connect(&mode, &DrawingModeManager::hasStrokesChanged, &context, [&] { ++strokeChanges; });
    // Already false, so this must not notify; of the three calls for each count only the real
    // change is reported.
    mode.setIsActive(false);
    mode.setIsActive(true);
    mode.setIsActive(true);
    mode.setHasStrokes(true);
    mode.setHasStrokes(true);
    EXPECT_EQ(activeChanges, 1);
    EXPECT_EQ(strokeChanges, 1);
    // Puts the singleton back for later tests. These calls notify as well, which is why they come
    // after the checks.
    mode.setIsActive(false);
    mode.setHasStrokes(false);
}

// ---- compositor ---------------------------------------------------------------------------

class CompositorTest : public StrokeStoreTest {
protected:
    PixelBufferRef grayFrame(int w, int h)
    {
        PixelBufferRef f = PixelBuffer::create(PixelFormat::BGRA, w, h);
        f->fill(0xFF202020);
        return f;
    }
    static QRgb pixel(const PixelBufferRef& f, int x, int y) { return f->imageView().pixel(x, y); }
    // Gray frames have equal channels, so their 0x20 blue fails the test and only stroke pixels
    // pass.
    static bool isBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 120; }

    // The store belongs to the base class, so it exists before the compositor that points to it
    // and outlives it.
    DrawingAnnotationsCompositor compositor{&store};
};

TEST_F(CompositorTest, NothingToDrawPassesTheFrameThrough)
{
    const PixelBufferRef frame = grayFrame(64, 36);
    // Compares the references: with nothing to draw the very same buffer comes back, not a copy
    // that looks alike.
    EXPECT_EQ(compositor.composite(frame, std::nullopt, QRectF(0, 0, 64, 36), 36, 1), frame);
    drawStroke({{1, 1}, {30, 30}});
    // No primary screen height: nothing is drawn even with strokes.
    EXPECT_EQ(compositor.composite(frame, std::nullopt, QRectF(0, 0, 64, 36), 0, 1), frame);
    const PixelBufferRef drawn = compositor.composite(frame, std::nullopt, QRectF(0, 0, 64, 36), 36, 1);
    EXPECT_NE(drawn, frame);
    EXPECT_EQ(pixel(frame, 15, 15), 0xFF202020u) << "the captured frame itself is never written";
}

TEST_F(CompositorTest, PointsPointsToPixelsTable)
{
    const QSize fourK(3840, 2160);
    const QRectF display(0, 0, 1920, 1080);
    // A point loses the bounds' origin, is scaled to pixels and moves by the content rect's
    // offset. With the bounds at x 1920, 2020 gives (2020 - 1920) * 2 = 200; with a content rect
    // at x 100 and scale 2, point 0 also lands at 200. A content rect only 10 wide is ignored and
    // the whole frame is used.
    const struct {
        const char* name;
        std::optional<QRectF> contentRect;
        QRectF bounds;
        double scale;
        QPointF in;
        QPointF out;
    } table[] = {
        {"whole frame, 2x", std::nullopt, display, 1, {100, 50}, {200, 100}},
        {"bounds off the origin", std::nullopt, QRectF(1920, 0, 1920, 1080), 1, {2020, 50}, {200, 100}},
        {"content rect scaled", QRectF(100, 0, 1720, 1080), QRectF(0, 0, 1720, 1080), 2, {0, 0}, {200, 0}},
        {"content rect 10 pt: whole frame", QRectF(100, 0, 10, 1080), display, 1, {100, 50}, {200, 100}},
    };
    for (const auto& row : table) {
        const auto m = DrawingAnnotationsCompositor::mapping(fourK, row.contentRect, row.bounds, row.scale);
        EXPECT_EQ(DrawingAnnotationsCompositor::framePoint(row.in, row.bounds, m), row.out) << row.name;
    }
    const auto shifted = DrawingAnnotationsCompositor::mapping(fourK, QRectF(100, 0, 1720, 1080),
                                                              QRectF(0, 0, 1720, 1080), 2);
    EXPECT_EQ(shifted.sx, 2);
    EXPECT_EQ(shifted.sy, 2);
}

TEST_F(CompositorTest, ThinPenIsFourPixelsWideInA4KFrameOfA1080pDisplay)
{
    // At two pixels per point the line stands at x 200 and runs from y 100 to y 1000.
    drawStroke({{100, 50}, {100, 500}});  // vertical: its width runs along x
    const PixelBufferRef frame = grayFrame(3840, 2160);
    const PixelBufferRef out = compositor.composite(frame, std::nullopt, QRectF(0, 0, 1920, 1080), 1080, 1);
    ASSERT_NE(out, frame);
    EXPECT_TRUE(isBlue(pixel(out, 200, 100)));
    int covered = 0;
    // Counts along row 600, which is 300 pt and so within the stroke, 10 pixels to either side of
    // its centre. The 4 pixels are 2 pt at this scale.
    for (int x = 190; x < 210; ++x)
        covered += isBlue(pixel(out, x, 600)) ? 1 : 0;
    EXPECT_EQ(covered, 4);
    EXPECT_FALSE(isBlue(pixel(out, 200, 1200))) << "the stroke ends at y 500 pt";
}

TEST_F(CompositorTest, AStrokeIsRasterisedOnceAndBlendedWithItsFade)
{
    drawStroke({{10, 10}, {10, 30}});
    const PixelBufferRef frame = grayFrame(64, 36);
    const QRectF bounds(0, 0, 64, 36);
    const QRgb full = pixel(compositor.composite(frame, std::nullopt, bounds, 36, 1), 10, 20);
    EXPECT_TRUE(isBlue(full));
    // The second call at the same place and size must reuse the first raster.
    compositor.composite(frame, std::nullopt, bounds, 36, 1);
    EXPECT_EQ(compositor.rastersMade(), 1);

    // Half faded: the same raster, half way between the frame and the stroke.
    clock.now += 2.5;
    const QRgb half = pixel(compositor.composite(frame, std::nullopt, bounds, 36, 1), 10, 20);
    EXPECT_EQ(compositor.rastersMade(), 1);
    // At 2.5 s the opacity is 0.5, so each channel is the mean of the stroke and the frame's 0x20;
    // the 3 allows for rounding.
    EXPECT_NEAR(qBlue(half), (qBlue(full) + 0x20) / 2, 3);
    EXPECT_NEAR(qRed(half), (qRed(full) + 0x20) / 2, 3);

    // The window moved: the stroke is drawn anew where the frame now shows its place.
    const PixelBufferRef moved = compositor.composite(frame, std::nullopt, QRectF(5, 0, 64, 36), 36, 1);
    // With the bounds moved 5 to the right, x 10 falls on pixel 5. The old raster no longer fits,
    // so a second one is made.
    EXPECT_EQ(compositor.rastersMade(), 2);
    // The stroke is still half faded: a blue of 200 over 0x20 gives 116, above 0x60 but too faint
    // for isBlue.
    EXPECT_GT(qBlue(pixel(moved, 5, 20)), 0x60);
    EXPECT_EQ(pixel(moved, 10, 20), 0xFF202020u);

    // A stroke still being drawn is drawn in place, not kept.
    store.beginStroke({30, 5}, {});
    store.addPoint({30, 30});
    const PixelBufferRef live = compositor.composite(frame, std::nullopt, QRectF(5, 0, 64, 36), 36, 1);
    EXPECT_TRUE(isBlue(pixel(live, 25, 20)));
    // The finished stroke reuses its raster and the live one, whose points can still change, adds
    // none.
    EXPECT_EQ(compositor.rastersMade(), 2);
    store.endStroke();
    store.clear();
    drawStroke({{10, 10}, {10, 30}});
    clock.now += 2.5;

    // Gone after 3 s, and its rasters with it.
    clock.now += 0.6;
    EXPECT_EQ(compositor.composite(frame, std::nullopt, bounds, 36, 1), frame);
    // The last stroke is 3.1 s old here. Stale rasters have to go even in a call that draws
    // nothing, or they would stay held once drawing stops.
    EXPECT_EQ(compositor.rastersHeld(), 0u);
}

TEST_F(CompositorTest, PoolFollowsTheFrameSizeAndSurvivesTwoFramePathsAtOnce)
{
    drawStroke({{1, 1}, {20, 20}});
    compositor.composite(grayFrame(64, 36), std::nullopt, QRectF(0, 0, 64, 36), 36, 1);
    compositor.composite(grayFrame(64, 36), std::nullopt, QRectF(0, 0, 64, 36), 36, 1);
    // Two frames of one size share a pool; only the new size below replaces it.
    EXPECT_EQ(compositor.poolGeneration(), 1);
    compositor.composite(grayFrame(128, 72), std::nullopt, QRectF(0, 0, 64, 36), 36, 1);
    EXPECT_EQ(compositor.poolGeneration(), 2);

    // The tick and the delay line may both composite, with different sizes, at the same time.
    auto path = [&](int w, int h) {
        for (int i = 0; i < 200; ++i) {
            const PixelBufferRef out = compositor.composite(grayFrame(w, h), std::nullopt, QRectF(0, 0, 64, 36), 36, 1);
            // A fatal check in here ends only this path, not the test. The other thread keeps
            // switching the size, so a buffer from the wrong pool would show as a wrong width.
            ASSERT_EQ(out->width(), w);
            // Point 10,10 lies on the diagonal stroke; in the 96 by 54 frame it is pixel 15,15.
            ASSERT_TRUE(isBlue(pixel(out, 10 * w / 64, 10 * h / 36)));
        }
    };
    std::thread a(path, 64, 36);
    std::thread b(path, 96, 54);
    // Both paths use the fixture's compositor and store by reference, so they must finish before
    // the test returns.
    a.join();
    b.join();
}

} // namespace
