/*
 * Covers the camera bubble from its numbers to its pixels and its fading. Size, margin and corner
 * radius are computed from CameraOverlaySettings and the target rectangle; OverlayCompositor then
 * crops, mirrors, rounds and shadows the camera picture with them. CameraOcclusionPlanner turns
 * clicks and cursor positions into opacity keyframes, which CameraOcclusionTimeline interpolates
 * and stores as JSON. Geometry is measured from the bottom left, image pixels from the top left.
 * The settings store is shared by the process, so the test that changes it sets its values again
 * at the end.
 */
#include "camera/CameraOcclusionPlanner.h"
#include "camera/CameraOverlaySettings.h"
#include "camera/OverlayCompositor.h"

#include "core/SettingsManager.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <gtest/gtest.h>

#include <tuple>

using namespace orvel;

namespace {
// Scaling filters may round a channel by a step or two.
::testing::AssertionResult near(QRgb actual, QColor expected, int tolerance = 3)
{
    // fromRgba keeps the alpha, which is compared too; the QColor constructor taking a QRgb would
    // make the colour opaque.
    const QColor a = QColor::fromRgba(actual);
    if (std::abs(a.red() - expected.red()) <= tolerance && std::abs(a.green() - expected.green()) <= tolerance
        && std::abs(a.blue() - expected.blue()) <= tolerance
        && std::abs(a.alpha() - expected.alpha()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << a.name(QColor::HexArgb).toStdString() << " vs " << expected.name(QColor::HexArgb).toStdString();
}
} // namespace

TEST(CameraBubbleGeometry, SizesAreMultiplesOfFourWithSeparateFloors)
{
    EXPECT_EQ(cameraBubbleSize(0), QSizeF(4, 4));
    EXPECT_EQ(cameraBubbleSize(7), QSizeF(8, 4));
    // Width and height are rounded down separately from the unrounded height: 270 * 4 / 3 = 360,
    // whereas starting from the rounded 268 would give 356.
    EXPECT_EQ(cameraBubbleSize(270), QSizeF(360, 268));
    EXPECT_EQ(cameraBubbleSize(540), QSizeF(720, 540));
    // Screen height times relative size gives the wanted height, held within limits: 2160 * 0.25 =
    // 540 comes down to 600 x 448, and both 100 and 10 are raised to 148 x 108.
    const std::vector<std::tuple<double, double, QSizeF>> targets = {
        { 1080, 0.25, { 360, 268 } },
        { 1440, 0.25, { 480, 360 } },
        { 2160, 0.25, { 600, 448 } },
        { 400, 0.25, { 148, 108 } },
        { 100, 0.1, { 148, 108 } },
        { 4000, 1, { 600, 448 } },
    };
    for (auto [H, r, expected] : targets)
        EXPECT_EQ(cameraCaptureTargetSize(H, r), expected) << H << " " << r;
}

TEST(CameraBubbleGeometry, PlacementFollowsAnchorMarginAndOrientation)
{
    CameraOverlaySettings s; // 360 x 268, margin 80, relative size 0.25
    // Without a rectangle, or with an empty one, the size stored in the settings is used.
    EXPECT_EQ(s.bubblePixelSize(std::nullopt), QSizeF(360, 268));
    EXPECT_EQ(s.bubblePixelSize(QRectF(0, 0, 0, 100)), QSizeF(360, 268));
    // 1920 - 360 - 80 = 1480 puts the bubble one margin from the right edge, and y = 80 is the
    // same margin from the bottom.
    EXPECT_EQ(s.bubbleOrigin(QRectF(0, 0, 1920, 1080), 0, 0), QPointF(1480, 80));
    auto p = s.normalizedPlacement(1920, 1080);
    EXPECT_DOUBLE_EQ(p.relativeSize, 0.25);
    EXPECT_NEAR(p.x, 0.7708333, 1e-6);
    EXPECT_NEAR(p.y, 0.0740740, 1e-6);
    auto portrait = s.normalizedPlacement(1080, 1920);
    // In portrait the size follows the width: 0.25 * 1080 = 270, which is 0.140625 of the height
    // of 1920. The bubble therefore keeps the 360 x 268 it has in landscape.
    EXPECT_DOUBLE_EQ(portrait.relativeSize, 0.140625);
    EXPECT_EQ(s.bubblePixelSize(QRectF(0, 0, 1080, 1920)), QSizeF(360, 268));
    EXPECT_EQ(s.bubblePixelSize(QRectF(0, 0, 1000, 1000)), cameraBubbleSize(250)); // square is not portrait

    s.anchor = OverlayAnchor::bottomLeft;
    EXPECT_EQ(s.bubbleOrigin(QRectF(0, 0, 1920, 1080), 0, 0), QPointF(80, 80));
    // A 4K frame scales the margin with the bubble.
    const double k = 540.0 / 268.0;
    EXPECT_EQ(s.bubbleOrigin(QRectF(0, 0, 3840, 2160), 0, 0), QPointF(80 * k, 80 * k));
    // A height of 0 gives no ratio to scale by.
    s.height = 0; // margin left unscaled
    EXPECT_EQ(s.bubbleOrigin(QRectF(0, 0, 3840, 2160), 0, 0), QPointF(80, 80));
}

TEST(CameraBubbleGeometry, CornerRadiusIsScaledAndClampedToHalfTheShortSide)
{
    CameraOverlaySettings s;
    // The default radius of 28 doubles with the height, 536 / 268 = 2.
    EXPECT_DOUBLE_EQ(s.scaledCornerRadius(720, 536), 56);
    s.cornerRadius = 10000;
    // Half of the shorter side, 268 / 2 = 134, is the largest radius that a rounded rectangle can
    // use.
    EXPECT_DOUBLE_EQ(s.scaledCornerRadius(360, 268), 134);
    s.height = 0;
    s.cornerRadius = 20;
    // With no height to scale from, the radius is taken as it stands.
    EXPECT_DOUBLE_EQ(s.scaledCornerRadius(360, 268), 20);
}

TEST(OverlayCompositorTest, CropsSymmetricallyMirrorsAndDrawsTheShadowOffset)
{
    // Left half red, right half blue camera, 1920 x 1080.
    QImage camera(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    camera.fill(Qt::red);
    QPainter(&camera).fillRect(960, 0, 960, 1080, Qt::blue);
    // The camera is wider than the bubble, so about 235 px go from either side and the colour
    // boundary stays in the middle. Columns 5 and 354 mirror each other in a width of 360.
    const QImage plain = OverlayCompositor::bubbleContent(camera, 360, 268, false);
    const QImage mirrored = OverlayCompositor::bubbleContent(camera, 360, 268, true);
    ASSERT_EQ(plain.size(), QSize(360, 268));
    EXPECT_TRUE(near(plain.pixel(5, 100), QColor(Qt::red)));
    EXPECT_TRUE(near(plain.pixel(354, 100), QColor(Qt::blue)));
    EXPECT_TRUE(near(mirrored.pixel(5, 100), QColor(Qt::blue)));
    EXPECT_TRUE(near(mirrored.pixel(354, 100), QColor(Qt::red)));

    OverlayCompositor compositor;
    QImage screen(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    screen.fill(Qt::white);
    EXPECT_EQ(
        compositor.compose(screen, QImage(), CameraOverlaySettings {}, QRectF(0, 0, 1920, 1080)).constBits(),
        screen.constBits())
        << "without a camera frame the very screen buffer comes back";

    CameraOverlaySettings s;
    // Mirroring is switched off so that red is expected on the left in the composed picture.
    s.mirrored = false;
    const QImage out = compositor.compose(screen, camera, s, QRectF(0, 0, 1920, 1080));
    ASSERT_EQ(out.size(), screen.size());
    // Bubble at x 1480..1840, y (top-left) 1080-80-268 = 732..1000.
    EXPECT_TRUE(near(out.pixel(1500, 860), QColor(Qt::red)));
    EXPECT_TRUE(near(out.pixel(1820, 860), QColor(Qt::blue)));
    // Rounded corner: the very corner pixel shows the shadowed screen, not the camera.
    EXPECT_FALSE(near(out.pixel(1480, 732), QColor(Qt::red), 60));
    // The shadow darkens below and to the right of the bubble, not far above it.
    EXPECT_LT(qGray(out.pixel(1850, 1010)), 250);
    // This point lies 92 px above the bubble's upper edge, beyond the reach of the shadow.
    EXPECT_EQ(QColor(out.pixel(1600, 640)), QColor(Qt::white));
    s.shadowEnabled = false;
    const QImage noShadow = compositor.compose(screen, camera, s, QRectF(0, 0, 1920, 1080));
    // The same pixel that was darkened above must be pure white again, which ties the darkening to
    // the shadow alone.
    EXPECT_EQ(QColor(noShadow.pixel(1850, 1010)), QColor(Qt::white));
}

TEST(OverlayCompositorTest, TheBubbleIsClippedAsTheRoundedShapeDrawsItAtEverySizeAndRadius)
{
    // A noisy, partly translucent camera picture: every channel and alpha level takes the mask.
    auto content = [](int w, int h) {
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        // The seed restarts in each call and unsigned overflow wraps, so the same size always
        // gives the same picture. The last check in this test relies on that.
        uint32_t seed = 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int a = (x + y) % 3 == 0 ? 255 : int(seed >> 24);
                // The image format stores premultiplied colours, in which no channel may exceed
                // the alpha.
                img.setPixel(x, y, qPremultiply(qRgba(int(seed >> 8) & 255, int(seed >> 16) & 255, x & 255, a)));
            }
        return img;
    };
    OverlayCompositor compositor;
    CameraOverlaySettings s;
    // Sizes change between frames (the radius with them), and back: the cached mask follows.
    for (auto [w, h, radius] : {std::tuple {360, 268, 40.0}, {120, 96, 200.0}, {360, 268, 0.0}, {360, 268, 40.0}}) {
        s.cornerRadius = radius;
        s.height = 0; // the radius as given
        const QImage camera = content(w, h);
        // The reference draws the rounded shape directly, without the compositor's state.
        const QImage expected = OverlayCompositor::roundedImage(camera, w, h, s.scaledCornerRadius(w, h));
        const LayeredImage rounded = compositor.roundedCameraImage(camera, s, w, h, 10, 20, 1080);
        ASSERT_EQ(rounded.layers().size(), 1u);
        const QImage& got = rounded.layers()[0].image;
        // The bubble's lower edge is 20 px above the bottom, so for h = 268 its top is at 1080 -
        // 20 - 268 = 792.
        EXPECT_EQ(rounded.layers()[0].position, QPoint(10, 1080 - 20 - h));
        ASSERT_EQ(got.size(), expected.size());
        // Tracks the largest difference over the four 8-bit channels, alpha included; one step is
        // allowed for rounding.
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int shift : {0, 8, 16, 24})
                    worst = std::max(worst, std::abs(int((got.pixel(x, y) >> shift) & 255)
                                                     - int((expected.pixel(x, y) >> shift) & 255)));
        EXPECT_LE(worst, 1) << w << "x" << h << " radius " << radius;
        // The first pixel is opaque and lies in a corner that a rounding mask clears, so masking
        // the caller's image in place would show here.
        EXPECT_EQ(camera.pixel(0, 0), content(w, h).pixel(0, 0)) << "the caller's picture is left as it was";
    }
}

TEST(OverlayCompositorTest, CrossFadeRows)
{
    QImage f(4, 4, QImage::Format_ARGB32_Premultiplied), s(4, 4, QImage::Format_ARGB32_Premultiplied);
    f.fill(Qt::red);
    s.fill(Qt::blue);
    QImage out(4, 4, QImage::Format_ARGB32_Premultiplied);
    // The output image is reused, so render has to replace its pixels: blending over the opaque
    // result before it would spoil the half-transparent case.
    auto px = [&](const LayeredImage& img) {
        img.render(out);
        return QColor::fromRgba(out.pixel(1, 1));
    };
    EXPECT_EQ(px(OverlayCompositor::crossFade(&f, s, 1, 0)), QColor(Qt::red));
    EXPECT_EQ(px(OverlayCompositor::crossFade(&f, s, 0, 1)), QColor(Qt::blue));
    EXPECT_EQ(px(OverlayCompositor::crossFade(nullptr, s, 1, 1)), QColor(Qt::blue));
    // Without a first image the last argument alone sets the opacity.
    EXPECT_NEAR(px(OverlayCompositor::crossFade(nullptr, s, 1, 0.5)).alphaF(), 0.5, 0.01);
    // With both images the third argument is the share of the first, and the second fills the
    // rest. The 0.2 has no effect, and the result stays opaque, where plain layering would reach
    // an alpha of just 0.6.
    const QColor half = px(OverlayCompositor::crossFade(&f, s, 0.5, 0.2));
    EXPECT_NEAR(half.redF(), 0.5, 0.01);
    EXPECT_NEAR(half.blueF(), 0.5, 0.01);
    EXPECT_EQ(half.alpha(), 255);
}

TEST(CameraOcclusionPlannerTest, FadesOutBeforeAClickHoldsAndReturns)
{
    CameraOcclusionPlanner planner;
    const QRectF bubble(100, 100, 200, 150);
    const QRectF exit = bubble.adjusted(-50, -50, 50, 50);
    const QPointF inside(150, 150), outside(900, 900);
    // An idle step with nothing near the bubble leaves it fully visible.
    EXPECT_DOUBLE_EQ(planner.step(outside, {}, bubble, exit, 10.0 - 0.033), 1);
    EXPECT_DOUBLE_EQ(planner.step(outside, { { 10.18, inside } }, bubble, exit, 10.0), 1);
    ASSERT_EQ(planner.frames().size(), 2u);
    // The fade lasts 0.15 s and ends at the click: 10.18 - 0.15 = 10.03. At 10.0 it is planned but
    // has not begun, so the step still returned 1.
    EXPECT_NEAR(planner.frames()[0].t, 10.03, 1e-9);
    EXPECT_DOUBLE_EQ(planner.frames()[1].opacity, 0);
    auto t = planner.timeline();
    // 10.105 is halfway between 10.03 and 10.18.
    EXPECT_NEAR(t.opacity(10.105), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(t.opacity(10.18), 0);
    // While fading out a second click is ignored.
    planner.step(inside, { { 10.3, inside } }, bubble, exit, 10.1);
    EXPECT_EQ(planner.frames().size(), 2u);
    planner.step(inside, {}, bubble, exit, 10.2); // held from 10.18
    // The cursor resting inside the exit area keeps it hidden past the minimum hold.
    EXPECT_DOUBLE_EQ(planner.step(inside, {}, bubble, exit, 11.0), 0);
    // Leaving starts the fade in.
    EXPECT_DOUBLE_EQ(planner.step(outside, {}, bubble, exit, 11.1), 0);
    // The fade in runs from 11.1 to 11.25, so its middle is 11.175.
    EXPECT_NEAR(planner.timeline().opacity(11.175), 0.5, 1e-9);
    // A click during the fade in reverses from the opacity reached.
    const double o = planner.step(outside, { { 11.3, inside } }, bubble, exit, 11.2);
    // 0.1 s of the 0.15 s fade in has passed, which gives 2 / 3. From there the opacity falls to 0
    // at the click without a jump.
    EXPECT_NEAR(o, 2.0 / 3.0, 1e-9);
    EXPECT_DOUBLE_EQ(planner.timeline().opacity(11.3), 0);

    // Degrading ends the fades for good: the bubble returns to full opacity almost at once, later
    // clicks have no effect, and a second call adds no keyframes.
    planner.degrade(11.25);
    EXPECT_TRUE(planner.isDegraded());
    EXPECT_DOUBLE_EQ(planner.timeline().opacity(11.25 + 1e-5), 1);
    const size_t frames = planner.frames().size();
    EXPECT_DOUBLE_EQ(planner.step(inside, { { 11.4, inside } }, bubble, exit, 11.3), 1);
    planner.degrade(12);
    EXPECT_EQ(planner.frames().size(), frames);
}

TEST(CameraOcclusionPlannerTest, NullRectangleIsNeverHitAndLateClickStartsBeforeNow)
{
    CameraOcclusionPlanner planner;
    // The click lies at the origin, the one point where a null rectangle could be mistaken for a
    // hit.
    planner.step(std::nullopt, { { 5.1, QPointF(0, 0) } }, QRectF(), QRectF(), 5.0);
    EXPECT_TRUE(planner.frames().empty());
    // A click seen less than 0.15 s ahead: the fade started before now.
    const double o
        = planner.step(std::nullopt, { { 5.1, QPointF(10, 10) } }, QRectF(0, 0, 50, 50), QRectF(), 5.03);
    // The fade belongs to 4.95..5.10, so at 5.03 it has run for 0.08 s and the step returns about
    // 0.47 instead of starting at 1.
    EXPECT_NEAR(o, 1 - (0.08 / 0.15), 1e-9);
}

TEST(CameraOcclusionTimelineTest, JsonRoundTripAndRejections)
{
    CameraOcclusionTimeline t { { { 12.35, 1 }, { 12.5, 0 } } };
    auto json = t.jsonObject();
    ASSERT_TRUE(json);
    // The keys come out in alphabetical order, since nlohmann::json sorts them, and whole doubles
    // keep their decimal point.
    EXPECT_EQ(json->dump(), R"({"keyframes":[{"opacity":1.0,"t":12.35},{"opacity":0.0,"t":12.5}]})");
    EXPECT_EQ(CameraOcclusionTimeline::fromJSONObject(&*json), t);
    const auto shuffled = nlohmann::json::parse(R"({"keyframes":[{"t":3,"opacity":0},{"t":1,"opacity":1}]})");
    // Reading sorts the keyframes by time, so the one at 1 comes first although it was written
    // last.
    EXPECT_EQ(CameraOcclusionTimeline::fromJSONObject(&shuffled)->keyframes.front().t, 1);
    // A missing list, a top level that is no object, a keyframe without opacity and a time given
    // as text each reject the whole timeline.
    for (const char* bad :
        { R"({})", R"([1])", R"({"keyframes":[{"t":1}]})", R"({"keyframes":[{"t":"1","opacity":1}]})" }) {
        const auto j = nlohmann::json::parse(bad);
        EXPECT_FALSE(CameraOcclusionTimeline::fromJSONObject(&j)) << bad;
    }
    EXPECT_FALSE(CameraOcclusionTimeline::fromJSONObject(nullptr));
    const auto empty = nlohmann::json::parse(R"({"keyframes":[]})");
    // An empty list is valid and means a bubble that is fully visible.
    EXPECT_DOUBLE_EQ(CameraOcclusionTimeline::fromJSONObject(&empty)->opacity(3), 1);
    // JSON has no number for NaN, so such a timeline yields no object at all.
    EXPECT_FALSE((CameraOcclusionTimeline { { { std::nan(""), 1 } } }.jsonObject()));
}

TEST(CameraBubbleGeometry, CurrentSnapshotFollowsTheSettingsStoreAndTheMainScreen)
{
    auto& settings = SettingsManager::shared();
    settings.setOverlayAnchor(OverlayAnchor::bottomLeft);
    settings.setOverlayMirrored(false);
    settings.setOverlayRelativeSize(0.3);
    // The snapshot must be taken after the setters, as it is a plain value that does not follow
    // later changes.
    const CameraOverlaySettings s = CameraOverlaySettings::current();
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, 1080 is assumed; 1080 * 0.3 = 324 then gives a bubble of 432 x 324.
    const double H = screen ? screen->geometry().height() : 1080;
    EXPECT_EQ(QSizeF(double(s.width), double(s.height)), cameraCaptureTargetSize(H, 0.3));
    EXPECT_EQ(s.anchor, OverlayAnchor::bottomLeft);
    EXPECT_FALSE(s.mirrored);
    EXPECT_DOUBLE_EQ(s.relativeSize, 0.3);
    EXPECT_DOUBLE_EQ(s.margin, settings.overlayMargin());
    EXPECT_EQ(s.shadowEnabled, settings.overlayShadowEnabled());
    // Other tests in this process read the same store, so the three changed values are set again
    // before leaving.
    settings.setOverlayAnchor(OverlayAnchor::bottomRight);
    settings.setOverlayMirrored(true);
    settings.setOverlayRelativeSize(0.25);
}
