/*
 * Checks how a single layout segment becomes concrete frames for screen and camera on a canvas. A
 * segment supplies the type and optional styles, the context supplies the canvas size and what is
 * known of the recording, and resolveSlots combines them. The tests change one context field at a
 * time and reuse the same context, so later checks in a test depend on the fields set before them.
 * The pixel values are worked out for a 1920 x 1080 canvas.
 */
#include "edit/LayoutTimeline.h"

#include <gtest/gtest.h>

using namespace orvel;
using T = EditorLayoutType;

namespace {

const SizeD hd { 1920, 1080 };

// Without styles the slots follow the rules for plain or placed content. With styled set, both
// slots get the defaults of the type, which moves them to the styled rules.
EditorLayoutSegment segment(T type, bool styled = false)
{
    EditorLayoutSegment s { "seg00001", 0, type, 0, std::nullopt, std::nullopt };
    if (styled) {
        s.screenStyle = LayoutSlotStyle::defaultStyle(type, false);
        s.cameraStyle = LayoutSlotStyle::defaultStyle(type, true);
    }
    return s;
}

LayoutTimelineContext context(SizeD size = hd)
{
    LayoutTimelineContext c;
    c.outputSize = size;
    return c;
}

// Frames are products such as 1920 * 0.92, so they are compared with a tiny tolerance instead of
// exactly.
void expectFrame(const RectD& r, double x, double y, double w, double h, const char* what)
{
    EXPECT_NEAR(r.x, x, 1e-9) << what;
    EXPECT_NEAR(r.y, y, 1e-9) << what;
    EXPECT_NEAR(r.width, w, 1e-9) << what;
    EXPECT_NEAR(r.height, h, 1e-9) << what;
}

} // namespace

TEST(LayoutResolution, LetterboxAndPlacement)
{
    // 1600 x 1000 has a ratio of 1.6 against 1.778 for the canvas. 1918 x 1080 differs by only
    // about 0.002 and counts as filling it. An empty size answers no instead of dividing by zero.
    EXPECT_TRUE(needsLetterbox({ 1600, 1000 }, hd));
    EXPECT_FALSE(needsLetterbox({ 1918, 1080 }, hd));
    EXPECT_FALSE(needsLetterbox({ 0, 0 }, hd));

    auto c = context();
    auto placed = resolvedContentPlacement(c, { 1600, 1000 });
    ASSERT_TRUE(placed);
    // k = 1.08: the fitted 1728 x 1080 shrunk to 92 %.
    expectFrame(*placed, (1920 - 1728 * 0.92) / 2, (1080 - 1080 * 0.92) / 2, 1728 * 0.92, 1080 * 0.92, "computed");
    // A source 8 wide gives no placement, although its shape is nothing like the canvas. The next
    // source has the canvas's own shape and needs none.
    EXPECT_FALSE(resolvedContentPlacement(c, { 8, 600 }));
    EXPECT_FALSE(resolvedContentPlacement(c, { 1920, 1080 }));
    // A placement given in the context is returned as it is, even for a source that needs no
    // letterbox.
    c.contentPlacement = RectD { 1, 2, 3, 4 };
    EXPECT_EQ(resolvedContentPlacement(c, { 1920, 1080 }), (RectD { 1, 2, 3, 4 }));
}

TEST(LayoutResolution, UnstyledScreenRules)
{
    auto c = context();
    // No source size: the whole canvas, styled or not.
    auto plain = LayoutTimeline::resolveSlots(segment(T::spotlightScreenFull), c);
    ASSERT_TRUE(plain.screen);
    EXPECT_EQ(plain.screen->frame, (RectD { 0, 0, 1920, 1080 }));
    EXPECT_EQ(plain.screen->kind, LayoutSlotKind::plain);
    EXPECT_FALSE(plain.camera);
    auto styled = LayoutTimeline::resolveSlots(segment(T::spotlightScreenFull, true), c);
    EXPECT_EQ(styled.screen->frame, (RectD { 0, 0, 1920, 1080 }));
    EXPECT_EQ(styled.screen->kind, LayoutSlotKind::styled);

    // A window recording without a placement: the 92 % inset, whatever the type.
    c.isWindowRecording = true;
    // Close enough to the canvas shape that no placement is computed, so the window rule decides.
    c.screenSourceSize = SizeD { 1918, 1080 };
    for (T t : { T::spotlightScreenFull, T::gridCameraRight, T::pipTopLeft }) {
        auto r = LayoutTimeline::resolveSlots(segment(t), c);
        // 92 % of the canvas, centred: 1920 * 0.92 = 1766.4 wide, with (1920 - 1766.4) / 2 = 76.8
        // on either side.
        expectFrame(r.screen->frame, 76.8, 43.2, 1766.4, 993.6, "window inset");
        EXPECT_EQ(r.screen->cornerRadius, 0);
    }

    // A letterboxed display source sits at its placement with rounded corners.
    c.isWindowRecording = false;
    // Needs a letterbox, so a placement is computed and the slot becomes placed instead of plain.
    c.screenSourceSize = SizeD { 1600, 1000 };
    auto placed = LayoutTimeline::resolveSlots(segment(T::pipBottomRight), c);
    EXPECT_EQ(placed.screen->kind, LayoutSlotKind::placed);
    EXPECT_EQ(placed.screen->cornerRadius, 28);
    // Too narrow to compute a placement: back to the rules for a plain slot.
    c.screenSourceSize = SizeD { 8, 600 };
    auto narrow = LayoutTimeline::resolveSlots(segment(T::framedBottomLeft), c);
    EXPECT_EQ(narrow.screen->kind, LayoutSlotKind::plain);
    expectFrame(narrow.screen->frame, 76.8, 43.2, 1766.4, 993.6, "framed plain");
}

TEST(LayoutResolution, CameraSlotsAndFlags)
{
    auto c = context();
    auto spot = LayoutTimeline::resolveSlots(segment(T::spotlightCameraFull), c);
    EXPECT_FALSE(spot.screen);
    ASSERT_TRUE(spot.camera);
    // 85 % of the canvas height, 918, at 4:3, which makes it 1224 wide; centred both ways.
    expectFrame(spot.camera->frame, 348, 81, 1224, 918, "camera spotlight");
    EXPECT_TRUE(spot.cameraFillsSlot);
    // Styling the segment clears the flag, and so does the inset type. The audio layout further
    // down sets it although it has no camera slot.
    EXPECT_FALSE(LayoutTimeline::resolveSlots(segment(T::spotlightCameraFull, true), c).cameraFillsSlot);
    EXPECT_FALSE(LayoutTimeline::resolveSlots(segment(T::spotlightCameraInset), c).cameraFillsSlot);

    auto grid = LayoutTimeline::resolveSlots(segment(T::gridCameraRight), c);
    // A 3:4 portrait frame, 48 from the right edge (1551 + 321 = 1872) and centred vertically. Its
    // radius below is a fifth of the height, 428 * 0.2 = 85.6.
    expectFrame(grid.camera->frame, 1551, 326, 321, 428, "grid camera");
    EXPECT_NEAR(grid.camera->cornerRadius, 85.6, 1e-9);
    EXPECT_FALSE(grid.camera->shadow);
    EXPECT_FALSE(grid.cameraIsPip);
    // The grid type names no corner, so the fallback is bottomRight; audioOnly gets the same.
    EXPECT_EQ(grid.pipCorner, LayoutPipCorner::bottomRight);

    // From here on the context carries the look of the recorded camera, and an unstyled slot takes
    // its radius and shadow from it.
    c.recordedCameraCornerRadiusPx = 12;
    c.recordedCameraShadowEnabled = true;
    auto pip = LayoutTimeline::resolveSlots(segment(T::pipTopLeft), c);
    EXPECT_EQ(pip.camera->cornerRadius, 12);
    ASSERT_TRUE(pip.camera->shadow);
    EXPECT_EQ(*pip.camera->shadow, (LayoutResolvedShadow { 12, 8, 15, 0.5, parseHexColor("#151515"), 1 }));
    EXPECT_TRUE(pip.cameraIsPip);
    EXPECT_EQ(pip.pipCorner, LayoutPipCorner::topLeft);
    EXPECT_EQ(LayoutTimeline::resolveSlots(segment(T::framedBottomLeft), c).pipCorner, LayoutPipCorner::bottomLeft);

    auto circle = segment(T::pipBottomRight, true);
    circle.cameraStyle->shape = LayoutCameraShape::circle;
    // Resolved in a fresh context, so the recorded radius of 12 plays no part. The circle is a 270
    // square, 48 from the right and bottom edges, with half its side as the radius.
    auto round = LayoutTimeline::resolveSlots(circle, context());
    expectFrame(round.camera->frame, 1602, 762, 270, 270, "circle");
    EXPECT_EQ(round.camera->cornerRadius, 135);
    auto rect = segment(T::pipBottomRight, true);
    rect.cameraStyle->shape = LayoutCameraShape::rectangle;
    // Same height and same centre as the circle (1602 + 135 = 1557 + 180 = 1737), widened to 4:3.
    // It grows to both sides, so the right margin shrinks from 48 to 3.
    expectFrame(LayoutTimeline::resolveSlots(rect, context()).camera->frame, 1557, 762, 360, 270, "rectangle");

    auto audio = LayoutTimeline::resolveSlots(segment(T::audioOnly), c);
    EXPECT_FALSE(audio.screen);
    EXPECT_FALSE(audio.camera);
    EXPECT_TRUE(audio.cameraFillsSlot);
    EXPECT_FALSE(audio.cameraIsPip);
    EXPECT_EQ(audio.pipCorner, LayoutPipCorner::bottomRight);
}

TEST(LayoutResolution, StylesScaleWithTheCanvasHeight)
{
    auto seg = segment(T::gridCameraLeft, true);
    seg.screenStyle->borderWidth = 3;
    seg.screenStyle->borderColorHex = "#ff0000";
    const auto small = LayoutTimeline::resolveSlots(seg, context());
    // Twice the height of the small canvas, so lengths double: the border of 3 becomes 6, and
    // radius, shadow offsets and blur follow.
    const auto large = LayoutTimeline::resolveSlots(seg, context({ 3840, 2160 }));
    EXPECT_EQ(large.screen->cornerRadius, 2 * small.screen->cornerRadius);
    EXPECT_EQ(large.screen->borderWidth, 6);
    EXPECT_EQ(large.screen->borderColor, (ColorComponents { 1, 0, 0, 1 }));
    ASSERT_TRUE(small.screen->shadow && large.screen->shadow);
    EXPECT_EQ(large.screen->shadow->offsetX, 2 * small.screen->shadow->offsetX);
    EXPECT_EQ(large.screen->shadow->offsetY, 2 * small.screen->shadow->offsetY);
    EXPECT_EQ(large.screen->shadow->blur, 2 * small.screen->shadow->blur);
    // Opacity and the shadow's scale are ratios, not lengths, and must stay the same on both
    // canvases.
    EXPECT_EQ(large.screen->shadow->opacity, small.screen->shadow->opacity);
    EXPECT_EQ(large.screen->shadow->scale, 1.001);

    // A fully transparent shadow is left out altogether, so callers need only test whether one is
    // present.
    seg.screenStyle->shadow.opacity = 0;
    EXPECT_FALSE(LayoutTimeline::resolveSlots(seg, context()).screen->shadow);
}
