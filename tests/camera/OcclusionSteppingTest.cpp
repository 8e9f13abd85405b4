/*
 * Drives CameraOcclusionStepper, which decides when the camera bubble fades to uncover clicks.
 * Clicks are recorded by time alone; each step looks up where the cursor was, converts the point
 * to canvas pixels and tests it against areas around the bubble. The tests read those intermediate
 * values through lastInputs() and the resulting keyframes through timeline(). A stepper keeps its
 * clicks and fades between calls, so separate scenarios use separate fixtures.
 */
#include "capture/CameraOcclusionStepper.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Sets up a 1920 x 1080 canvas recorded at the same size, with a bubble near x 1480, y 80 from the
// bottom left. The first history callback gives the cursor as fractions from the top left, the
// second tells whether it was hidden at a given time.
struct Fixture {
    CameraOcclusionStepper stepper;
    CameraOcclusionStepper::Canvas canvas { 1920, 1080, 1920, 1080, std::nullopt, QRectF(0, 0, 1920, 1080) };
    CameraOcclusionStepper::Frame frame;
    CameraOverlaySettings settings;
    // The cursor sits on the bubble (bottom right) the whole time, except a hidden span 5.0-5.1.
    CameraOcclusionStepper::CursorHistory history {
        [](double) { return std::optional<QPointF>(QPointF(0.85, 0.85)); },
        [](double c) { return c >= 5.0 && c <= 5.1; },
    };
    Fixture()
    {
        frame.layout.cameraScale = 0.25;
        frame.layout.cameraOffsetX = 0.7708333;
        frame.layout.cameraOffsetY = 0.0740741;
    }
};

} // namespace

TEST(CameraOcclusionStepping, LookaheadIsInclusiveAtTwoTenthsOfASecond)
{
    Fixture f;
    f.stepper.recordClick(1.25);
    f.stepper.step(f.settings, f.frame, std::nullopt, 1.0, f.canvas, f.history);
    EXPECT_TRUE(f.stepper.lastInputs().clicks.empty()) << "0.25 s ahead is outside the look-ahead";
    // A new stepper is needed, as the first one still holds the click at 1.25.
    Fixture g;
    g.stepper.recordClick(1.2);
    g.stepper.step(g.settings, g.frame, std::nullopt, 1.0, g.canvas, g.history);
    ASSERT_EQ(g.stepper.lastInputs().clicks.size(), 1u);
    // (0.85, 0.85) from the top left is (1632, 162) from the bottom left: inside the bubble.
    EXPECT_NEAR(g.stepper.lastInputs().clicks[0].point.x(), 1632, 1e-6);
    EXPECT_NEAR(g.stepper.lastInputs().clicks[0].point.y(), 162, 1e-6);
    EXPECT_FALSE(g.stepper.timeline().keyframes.empty()) << "the click inside the bubble starts a fade";
}

TEST(CameraOcclusionStepping, HiddenCursorClicksAndInvisibleBubblesAreLeftOut)
{
    Fixture f;
    // The click is just 0.1 s ahead, within the look-ahead, so it can be dropped only because the
    // cursor is hidden at 5.05.
    f.stepper.recordClick(5.05);
    f.stepper.step(f.settings, f.frame, std::nullopt, 4.95, f.canvas, f.history);
    EXPECT_TRUE(f.stepper.lastInputs().clicks.empty());

    Fixture hidden;
    // With the screen invisible there is nothing to uncover: the bubble stays at opacity 1,
    // although the click at 1.1 is near enough in time to start a fade.
    hidden.frame.layout.screenOpacity = 0;
    hidden.stepper.recordClick(1.1);
    EXPECT_DOUBLE_EQ(
        hidden.stepper.step(hidden.settings, hidden.frame, std::nullopt, 1.0, hidden.canvas, hidden.history),
        1);
    EXPECT_TRUE(hidden.stepper.lastInputs().clickRect.isEmpty());
    EXPECT_TRUE(hidden.stepper.timeline().keyframes.empty());

    Fixture noSettings;
    noSettings.stepper.step(
        std::nullopt, noSettings.frame, std::nullopt, 1.0, noSettings.canvas, noSettings.history);
    EXPECT_TRUE(noSettings.stepper.lastInputs().clickRect.isEmpty());
}

TEST(CameraOcclusionStepping, MarginUsesRippleRadiusGlyphAndPlacement)
{
    Fixture f;
    f.stepper.step(f.settings, f.frame, std::nullopt, 1.0, f.canvas, f.history);
    const QRectF bubble = FrameClockComposer::bubbleRect(f.frame.layout, 1920, 1080);
    // Without ripples the reach is 60; the exit area reaches 1.5 times as far.
    EXPECT_DOUBLE_EQ(f.stepper.lastInputs().clickRect.left(), bubble.left() - 60);
    EXPECT_DOUBLE_EQ(f.stepper.lastInputs().exitRect.left(), bubble.left() - 90);

    f.frame.rippleMaxRadius = 40;
    f.frame.glyphExtent = 32;
    LetterboxPlacement p;
    p.scale = 0.5;
    p.offset = QPointF(100, 50);
    f.stepper.step(f.settings, f.frame, p, 1.1, f.canvas, f.history);
    // The reach is now the ripple plus the glyph, both scaled by the placement: 40 * 0.5 + 32 *
    // 0.5 = 36. The bubble itself does not move with the screen.
    EXPECT_DOUBLE_EQ(f.stepper.lastInputs().clickRect.left(), bubble.left() - (20 + 16));
    ASSERT_TRUE(f.stepper.lastInputs().cursor);
    // The cursor lies on the screen, so it follows the placement: 1632 * 0.5 + 100 = 916.
    EXPECT_NEAR(f.stepper.lastInputs().cursor->x(), 1632 * 0.5 + 100, 1e-6);

    // Points to ring pixels: the ripple scale wins, else ring width over recorded width.
    CameraOcclusionStepper::Canvas c = f.canvas;
    c.recordingBounds = QRectF(0, 0, 960, 540);
    // 1920 / 960 = 2 ring pixels per point, so 10 becomes 20; the explicit scale of 3 below
    // overrides this ratio.
    EXPECT_DOUBLE_EQ(CameraOcclusionStepper::pointsToRingPixels(10, c), 20);
    c.cursorRippleScale = 3;
    EXPECT_DOUBLE_EQ(CameraOcclusionStepper::pointsToRingPixels(10, c), 30);
    c.cursorRippleScale.reset();
    // Bounds this small would give a ratio of 240. They are ignored, and points count as pixels.
    c.recordingBounds = QRectF(0, 0, 8, 8);
    EXPECT_DOUBLE_EQ(CameraOcclusionStepper::pointsToRingPixels(10, c), 10);
}

TEST(CameraOcclusionStepping, ClicksAreKeptForTwoSeconds)
{
    CameraOcclusionStepper s;
    s.recordClick(1.0);
    s.recordClick(2.5);
    s.recordClick(3.2);
    // When 3.2 is recorded, the click at 1.0 is 2.2 s old and drops out, while 2.5 stays. No step
    // has run, so there are no keyframes yet.
    EXPECT_EQ(s.clicks(), (std::vector<double> { 2.5, 3.2 }));
    EXPECT_TRUE(s.timeline().keyframes.empty());
}
