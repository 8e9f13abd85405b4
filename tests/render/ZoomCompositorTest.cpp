#include "render/ZoomCompositor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;

namespace {

ZoomKeyframe key(std::string id, double start, double end, double scale, NormalizedPoint target, double in = 0, double out = 0,
                 ZoomMotionPreset preset = ZoomMotionPreset::focused)
{
    ZoomKeyframe k;
    k.id = std::move(id);
    k.startTime = start;
    k.endTime = end;
    k.scale = scale;
    k.target = target;
    k.inDuration = in;
    k.outDuration = out;
    k.preset = preset;
    return k;
}

} // namespace

TEST(ZoomCompositor, EaseCurvesTheirEndsTheSmoothOvershootAndNaN)
{
    EXPECT_DOUBLE_EQ(ZoomCompositor::ease(0, ZoomMotionPreset::focused), 0);
    EXPECT_NEAR(ZoomCompositor::ease(1, ZoomMotionPreset::focused), 1, 1e-12);
    EXPECT_NEAR(ZoomCompositor::ease(0.5, ZoomMotionPreset::focused), 0.5, 1e-4);
    EXPECT_DOUBLE_EQ(ZoomCompositor::ease(-3, ZoomMotionPreset::smooth), 0);
    EXPECT_NEAR(ZoomCompositor::ease(7, ZoomMotionPreset::smooth), 1, 4e-7);
    double peak = 0;
    double at = 0;
    for (int i = 0; i <= 10000; ++i) {
        const double u = i / 10000.0;
        const double v = ZoomCompositor::ease(u, ZoomMotionPreset::smooth);
        if (v > peak) {
            peak = v;
            at = u;
        }
    }
    EXPECT_NEAR(peak, 1.0199, 5e-4);
    EXPECT_NEAR(at, 0.36, 0.02);
    EXPECT_EQ(ZoomCompositor::ease(std::nan(""), ZoomMotionPreset::smooth), 0);
    EXPECT_EQ(ZoomCompositor::ease(std::nan(""), ZoomMotionPreset::focused), 0);
}

TEST(ZoomCompositor, ChainsJoinTouchingKeyframesAndCompareOnlyTheLastAppended)
{
    const auto chains = ZoomCompositor::chains({key("c", 10, 12, 2, {}), key("a", 0, 2, 2, {}), key("b", 2, 4, 2, {}),
                                                key("long", 20, 30, 2, {}), key("short", 21, 22, 2, {}),
                                                key("late", 25, 26, 2, {})});
    ASSERT_EQ(chains.size(), 4u);
    EXPECT_EQ(chains[0].keyframes.size(), 2u);  // touching: one zoom
    EXPECT_EQ(chains[0].keyframes[1].id, "b");
    EXPECT_EQ(chains[1].keyframes[0].id, "c");
    EXPECT_EQ(chains[2].keyframes.size(), 2u);  // the short one ends the chain early
    EXPECT_EQ(chains[3].keyframes[0].id, "late");
    EXPECT_TRUE(ZoomCompositor::chains({}).empty());
    ASSERT_TRUE(ZoomCompositor::chain("b", {key("a", 0, 2, 2, {}), key("b", 2, 4, 2, {})}));
    EXPECT_FALSE(ZoomCompositor::chain("x", {key("a", 0, 2, 2, {})}));
}

TEST(ZoomCompositor, StateRampsBlendsAndKeepsTheViewInside)
{
    const std::vector<ZoomKeyframe> one{key("a", 1, 5, 2, {0.1, 0.95}, 1, 1)};
    struct Case {
        double t;
        double scale;
        double weight;
    };
    for (const Case& c : {Case{0.5, 1, 0}, Case{1, 1, 0}, Case{3, 2, 1}, Case{5, 1, 0}, Case{1.5, 1.5, 0.5}}) {
        const ZoomState s = ZoomCompositor::state(one, c.t);
        EXPECT_NEAR(s.scale, c.scale, 1e-3) << c.t;
        EXPECT_NEAR(s.weight, c.weight, 1e-3) << c.t;
    }
    // (0.1, 0.95) at scale 2 is pulled in to (0.25, 0.75); at scale 1 every target is the centre.
    const ZoomState full = ZoomCompositor::state(one, 3);
    EXPECT_NEAR(full.target.x, 0.25, 1e-12);
    EXPECT_NEAR(full.target.y, 0.75, 1e-12);
    const ZoomState none = ZoomCompositor::state(one, 9);
    EXPECT_EQ(none.target, (NormalizedPoint{0.5, 0.5}));

    // No ramps: full weight over the whole span, ends included.
    const std::vector<ZoomKeyframe> flat{key("f", 2, 4, 3, {0.5, 0.5})};
    EXPECT_DOUBLE_EQ(ZoomCompositor::state(flat, 2).scale, 3);
    EXPECT_DOUBLE_EQ(ZoomCompositor::state(flat, 4).scale, 3);

    // Touching keyframes jump to the second focus at its start (overlap floored at 1e-6 s).
    const std::vector<ZoomKeyframe> jump{key("a", 0, 2, 2, {0.3, 0.5}), key("b", 2, 4, 2, {0.7, 0.5})};
    EXPECT_NEAR(ZoomCompositor::state(jump, 1.999).target.x, 0.3, 1e-9);
    EXPECT_NEAR(ZoomCompositor::state(jump, 2.0 + 1e-5).target.x, 0.7, 1e-9);

    // Overlapping keyframes move across the overlap with the later keyframe's preset.
    const std::vector<ZoomKeyframe> move{key("a", 0, 4, 2, {0.3, 0.5}), key("b", 2, 6, 2, {0.7, 0.5})};
    EXPECT_NEAR(ZoomCompositor::state(move, 3).target.x, 0.5, 1e-3);

    // A mapping is applied before clamping.
    const ZoomState mapped = ZoomCompositor::state(flat, 3, RectD{100, 0, 800, 1080}, SizeD{1000, 1080});
    EXPECT_NEAR(mapped.target.x, 0.5, 1e-12);
    EXPECT_EQ(ZoomCompositor::canvasPoint({0.2, 0.2}, RectD{}, SizeD{0, 10}), (NormalizedPoint{0.5, 0.5}));
}

TEST(ZoomCompositor, VisibleRectStaysInsideTheBounds)
{
    const RectD v = ZoomCompositor::visibleRect(2, {0.0, 1.0}, RectD{0, 0, 1920, 1080});
    EXPECT_DOUBLE_EQ(v.x, 0);
    EXPECT_DOUBLE_EQ(v.y, 540);
    EXPECT_DOUBLE_EQ(v.width, 960);
    EXPECT_DOUBLE_EQ(v.height, 540);
    const RectD c = ZoomCompositor::visibleRect(4, {0.5, 0.5}, RectD{10, 20, 400, 200});
    EXPECT_DOUBLE_EQ(c.x, 10 + 150);
    EXPECT_DOUBLE_EQ(c.y, 20 + 75);
}

TEST(ZoomCompositor, MotionBlurRadiusFollowsSpeedAndIsCappedPerPreset)
{
    const ZoomGeneratorParams params;
    // Two keyframes overlapping for one second: the target crosses the width, fastest mid-way.
    auto moving = [](ZoomMotionPreset preset) {
        return std::vector<ZoomKeyframe>{key("a", 0, 5, 2, {0.0, 0.5}, 0, 0, preset),
                                         key("b", 4, 12, 2, {1.0, 0.5}, 0, 0, preset)};
    };
    // At least a content width a second: a raw radius above 1920 / 60 x 0.3 = 9.6.
    // (Each at a moment where the target moves inside the range that scale 2 leaves it.)
    struct Case {
        ZoomMotionPreset preset;
        double t;
        double cap;
    };
    for (const Case& c : {Case{ZoomMotionPreset::focused, 4.5, 3.0}, Case{ZoomMotionPreset::smooth, 4.1, 6.0}}) {
        const auto blur = ZoomCompositor::motionBlur(moving(c.preset), c.t, RectD{0, 0, 1920, 1080}, params);
        EXPECT_DOUBLE_EQ(blur.radius, c.cap);
    }
    const auto still = ZoomCompositor::motionBlur({key("a", 0, 10, 2, {0.3, 0.5})}, 5, RectD{0, 0, 1920, 1080}, params);
    EXPECT_DOUBLE_EQ(still.radius, 0);
    EXPECT_DOUBLE_EQ(ZoomCompositor::motionBlur({}, 5, RectD{0, 0, 1920, 1080}, params).radius, 0);
}

TEST(ZoomCompositor, MasksAndBordersRoundTheirSizeAndClampTheirRadius)
{
    EXPECT_TRUE(ZoomCompositor::roundedRectMask(RectD{0, 0, 0.4, 100}, 5).isNull());
    const QImage mask = ZoomCompositor::roundedRectMask(RectD{0, 0, 40.5, 20}, 1000);
    ASSERT_EQ(mask.size(), QSize(41, 20));
    // The radius is held to half the short side: a capsule, its middle filled, its corners empty.
    EXPECT_EQ(qAlpha(mask.pixel(20, 10)), 255);
    EXPECT_EQ(qAlpha(mask.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(mask.pixel(20, 0)), 255);
    EXPECT_FALSE(ZoomCompositor::roundedRectBorder(40, 20, 4, 0, 1, 1, 1, 1));
    EXPECT_FALSE(ZoomCompositor::roundedRectBorder(4, 4, 0, 5, 1, 1, 1, 1));
    const auto border = ZoomCompositor::roundedRectBorder(40, 20, 0, 2, 1, 0, 0, 1);
    ASSERT_TRUE(border);
    EXPECT_EQ(border->pixel(0, 10), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(border->pixel(20, 10)), 0);
}

TEST(ZoomCompositor, ComposeFrameCropsTheZoomedViewAndInsetsOverTheBackground)
{
    // Left half red, right half blue; a zoom of 2 on the left edge shows only red.
    QImage screen(200, 100, QImage::Format_ARGB32_Premultiplied);
    screen.fill(Qt::blue);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            screen.setPixel(x, y, qRgb(255, 0, 0));
    const std::vector<ZoomKeyframe> keys{key("a", 0, 10, 2, {0.0, 0.5})};
    const ZoomState zs = ZoomCompositor::state(keys, 5);
    const QImage zoomed = ZoomCompositor::composeFrame(screen, nullptr, false, std::nullopt, keys, ZoomGeneratorParams{}, 200, 100, zs, 5);
    ASSERT_EQ(zoomed.size(), QSize(200, 100));
    EXPECT_EQ(zoomed.pixel(5, 50), qRgb(255, 0, 0));
    EXPECT_EQ(zoomed.pixel(190, 50), qRgb(255, 0, 0));

    // Inset without zoom: the screen shrinks by 0.92 about the centre over the background.
    QImage background(50, 25, QImage::Format_ARGB32_Premultiplied);
    background.fill(Qt::green);
    const QImage inset = ZoomCompositor::composeFrame(screen, &background, true, std::nullopt, {}, ZoomGeneratorParams{}, 200, 100,
                                                      ZoomState{}, 0);
    EXPECT_EQ(inset.pixel(2, 2), qRgb(0, 255, 0));
    EXPECT_EQ(inset.pixel(10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(inset.pixel(190, 90), qRgb(0, 0, 255));
    EXPECT_EQ(inset.pixel(197, 50), qRgb(0, 255, 0));
}

// A zoomed screen with transparent parts shows the background through them as if drawn over it:
// every pixel is the screen alone (composed over a clear background) plus the background times
// what the screen leaves uncovered. Screens opaque, with fully clear rows between opaque ones and
// half transparent all over; zoom steady and ramping (blurred); with and without the inset.
TEST(ZoomCompositor, ZoomedScreenShowsTheBackgroundWhereverItIsNotOpaque)
{
    constexpr int W = 160, H = 90;
    auto screenOf = [](int kind) {
        QImage s(120, 80, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x) {
                const int a = kind == 0 ? 255 : kind == 1 ? ((y / 8) % 2 ? 255 : 0) : 128;
                s.setPixel(x, y, qRgba((x * 2) * a / 255, (y * 3) * a / 255, 90 * a / 255, a));
            }
        return s;
    };
    QImage clear(40, 30, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    QImage solid(40, 30, QImage::Format_ARGB32_Premultiplied);
    solid.fill(qRgb(10, 200, 60));
    const std::vector<ZoomKeyframe> keys{key("a", 0, 10, 1.8, {0.4, 0.6}, 1, 1)};
    for (int kind = 0; kind < 3; ++kind)
        for (bool inset : {false, true})
            for (double t : {0.5, 5.0}) {
                const QImage screen = screenOf(kind);
                const ZoomState zs = ZoomCompositor::state(keys, t);
                ASSERT_GT(zs.scale, 1.01);
                const QImage alone = ZoomCompositor::composeFrame(screen, &clear, inset, std::nullopt, keys, {}, W, H, zs, t);
                const QImage over = ZoomCompositor::composeFrame(screen, &solid, inset, std::nullopt, keys, {}, W, H, zs, t);
                int wrong = 0;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const QRgb z = alone.pixel(x, y);
                        const QRgb o = over.pixel(x, y);
                        const int left = 255 - qAlpha(z);
                        const auto near = [&](int got, int screenPart, int bg) {
                            return std::abs(got - (screenPart + (bg * left + 127) / 255)) <= 1;
                        };
                        if (!near(qRed(o), qRed(z), 10) || !near(qGreen(o), qGreen(z), 200) || !near(qBlue(o), qBlue(z), 60)
                            || !near(qAlpha(o), qAlpha(z), 255))
                            ++wrong;
                    }
                EXPECT_EQ(wrong, 0) << "kind " << kind << " inset " << inset << " t " << t;
            }
    // Without a background the whole screen, stretched, lies under the zoomed one.
    const QImage half = screenOf(2);
    const ZoomState zs = ZoomCompositor::state(keys, 5);
    const QImage none = ZoomCompositor::composeFrame(half, nullptr, false, std::nullopt, keys, {}, W, H, zs, 5);
    EXPECT_NEAR(qAlpha(none.pixel(W / 2, H / 2)), 255 - (127 * 127 + 127) / 255, 1);
}

// The blur is the mean of evenly spaced taps along the motion, edge pixels repeated: checked
// against that definition straight from a copy of the source, across angles whose taps reach up,
// down and past the picture's edges.
TEST(ZoomCompositor, MotionBlurIsTheMeanOfTapsAlongTheMotion)
{
    QImage source(37, 23, QImage::Format_ARGB32_Premultiplied);
    uint32_t seed = 12345;
    for (int y = 0; y < source.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t a = seed >> 24;
            row[x] = (a << 24) | ((((seed >> 16) & 0xFF) * a / 255) << 16) | ((((seed >> 8) & 0xFF) * a / 255) << 8) |
                     ((seed & 0xFF) * a / 255);
        }
    }
    const struct {
        double radius, angle;
    } cases[] = {{3, 0}, {6, 0.5}, {2.4, M_PI / 2}, {6, -M_PI / 2}, {5, 2.5}, {40, 1.0}, {0.4, 0}};
    for (const auto& c : cases) {
        QImage blurred = source.copy();
        ZoomCompositor::applyMotionBlur(blurred, c.radius, c.angle);
        const int taps = c.radius > 0.5 ? 2 * int(std::ceil(c.radius)) + 1 : 1;
        for (int y = 0; y < source.height(); ++y) {
            for (int x = 0; x < source.width(); ++x) {
                for (int ch = 0; ch < 4; ++ch) {
                    int sum = 0;
                    for (int k = 0; k < taps; ++k) {
                        const double off = taps == 1 ? 0 : -c.radius + 2 * c.radius * k / (taps - 1);
                        const int sx = std::clamp(x + int(std::lround(off * std::cos(c.angle))), 0, source.width() - 1);
                        const int sy = std::clamp(y - int(std::lround(off * std::sin(c.angle))), 0, source.height() - 1);
                        sum += source.constScanLine(sy)[sx * 4 + ch];
                    }
                    ASSERT_EQ(int(blurred.constScanLine(y)[x * 4 + ch]), (sum + taps / 2) / taps)
                        << "radius " << c.radius << " angle " << c.angle << " at " << x << "," << y << " channel " << ch;
                }
            }
        }
    }
}
