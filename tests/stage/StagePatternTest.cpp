/*
 * Checks the stage pattern drawing from the bottom up: first the colour, random and noise helpers,
 * then the reader of SVG path data, then whole images. Images are compared with stored goldens,
 * with a second drawing of the same arguments, and at single pixels. The drawing has to depend on
 * its arguments alone, or the golden and repeat comparisons break.
 */
#include "stage/StagePatternPainter.h"

#include "GoldenImage.h"

using namespace orvel;
using namespace orvel::StagePatternPainter;

namespace {
// The golden test loops over this list, so a kind left out here gets no golden comparison.
const StagePatternKind kAllKinds[] = {
    StagePatternKind::colorBand,
    StagePatternKind::waves,
    StagePatternKind::whimsical,
    StagePatternKind::brandPop,
    StagePatternKind::gridlines,
    StagePatternKind::rings,
    StagePatternKind::marble,
    StagePatternKind::lightLeak,
    StagePatternKind::tvSignalOff,
};
}

TEST(StagePatternSupport, ColourHelpersAndSeededRandomness)
{
    EXPECT_EQ(hexComponents("#FF8000"), (std::array<int, 3> { 255, 128, 0 }));
    EXPECT_EQ(hexComponents("red"), (std::array<int, 3> { 0, 0, 0 }));
    // Components are clamped before they are written: -5 becomes 00, 300 becomes FF, and 171 is
    // AB.
    EXPECT_EQ(hexFromComponents(-5, 300, 171), "#00FFAB");
    // C8, 64 and 32 are 200, 100 and 50; the halves 100, 50 and 25 are written 64, 32 and 19.
    EXPECT_EQ(darkenedHex("#C86432", 0.5), "#643219");
    EXPECT_EQ(darkenedHex("nonsense", 0.5), "nonsense");
    EXPECT_EQ(hueRotatedHex("#808080", 90), "#808080"); // a grey has no hue
    EXPECT_EQ(hueRotatedHex("#FF0000", 120), "#00FF00");
    // Hue wraps round the circle: red is at 0, so -120 lands on 240, which is blue.
    EXPECT_EQ(hueRotatedHex("#FF0000", -120), "#0000FF");
    const double r = seededUnitRandom("offset-3-4");
    EXPECT_EQ(r, seededUnitRandom("offset-3-4"));
    EXPECT_NE(r, seededUnitRandom("offset-3-5"));
    EXPECT_GE(r, 0);
    EXPECT_LE(r, 1);
    for (double x : { 0.0, 0.3, 1.7, 12.5 }) {
        const double v = valueNoise(4, x, x * 0.5);
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 1);
        EXPECT_EQ(v, valueNoise(4, x, x * 0.5));
    }
    // Lattice points give the lattice value; between them the noise is continuous.
    EXPECT_NEAR(valueNoise(5, 2.0, 3.0), valueNoise(5, 1.99999999, 2.99999999), 1e-6);
}

TEST(StagePatternSupport, SvgPathDataSubset)
{
    // The curve ends at x -45.5 with its control points to the right of that, so its end point is
    // the left edge of the box.
    auto path = pathFromSVGPathData("M0 90.9C-18.6 90.1 -37.3 89.3 -45.5 78.7L0 0Z");
    ASSERT_TRUE(path);
    EXPECT_NEAR(path->boundingRect().left(), -45.5, 0.5);
    EXPECT_FALSE(pathFromSVGPathData("M0 0Q1 1 2 2")); // Q is not supported
    EXPECT_FALSE(pathFromSVGPathData("M0 0 5L1 1")); // a left-over number fails the command
    auto dashes = pathFromSVGPathData("M10-20L-5-6"); // a minus starts a new number
    ASSERT_TRUE(dashes);
    EXPECT_EQ(dashes->elementAt(0).x, 10);
    EXPECT_EQ(dashes->elementAt(0).y, -20);
    EXPECT_EQ(dashes->elementAt(1).x, -5);
}

TEST(StagePatternPainterTest, EveryKindMatchesItsGoldenAndIsDeterministic)
{
    for (StagePatternKind kind : kAllKinds) {
        const QString name = QStringLiteral("pattern-") + rawValue(kind);
        const QImage a = makePatternImage(kind, "#3A7BD5", 192, 108);
        const QImage b = makePatternImage(kind, "#3A7BD5", 192, 108);
        ASSERT_FALSE(a.isNull()) << name.toStdString();
        EXPECT_TRUE(test::sameBytes(a, b)) << name.toStdString();
        EXPECT_TRUE(test::matchesGolden(a, name)) << name.toStdString();
    }
    EXPECT_TRUE(makePatternImage(StagePatternKind::rings, "#3A7BD5", 0, 10).isNull());
}

TEST(StagePatternPainterTest, GeometryFollowsTheCanvasSize)
{
    const auto pal = StagePatternPalette::derived(StagePatternKind::gridlines, "#3A7BD5");
    const QImage grid = makePatternImage(StagePatternKind::gridlines, "#3A7BD5", 1920, 1080);
    const QColor line = colorFromHex(pal.primary), ground = colorFromHex(pal.background);
    // Lines are two pixels wide at this size: columns 64 and 65, but not 66. Row 500 lies between
    // 448 and 512, multiples of 64, so no horizontal line crosses these samples.
    EXPECT_EQ(test::colorAt(grid, 64, 500), line);
    EXPECT_EQ(test::colorAt(grid, 65, 500), line);
    EXPECT_EQ(test::colorAt(grid, 66, 500), ground);
    EXPECT_EQ(test::colorAt(grid, 500, 128), line);
    const QImage small = makePatternImage(StagePatternKind::gridlines, "#3A7BD5", 256, 144);
    EXPECT_EQ(test::colorAt(small, 9, 70), line); // spacing 9 at thumbnail size
    EXPECT_EQ(test::colorAt(small, 12, 70), ground);

    const auto popPal = StagePatternPalette::derived(StagePatternKind::brandPop, "#3A7BD5");
    // The middle of the right edge is background on a 100 x 200 canvas but primary on a square
    // one, so the layout depends on the aspect ratio and not just on scale.
    const QImage portrait = makePatternImage(StagePatternKind::brandPop, "#3A7BD5", 100, 200);
    EXPECT_EQ(test::colorAt(portrait, 50, 2), colorFromHex(popPal.primary));
    EXPECT_EQ(test::colorAt(portrait, 98, 100), colorFromHex(popPal.background));
    const QImage square = makePatternImage(StagePatternKind::brandPop, "#3A7BD5", 200, 200);
    EXPECT_EQ(test::colorAt(square, 198, 100), colorFromHex(popPal.primary));

    // This kind ignores the base colour.
    EXPECT_TRUE(test::sameBytes(makePatternImage(StagePatternKind::tvSignalOff, "#112233", 140, 80),
        makePatternImage(StagePatternKind::tvSignalOff, "#FFEEDD", 140, 80)));
    // The letter case of the base colour must not change the marbling.
    EXPECT_TRUE(test::sameBytes(makePatternImage(StagePatternKind::marble, "#3a7bd5", 140, 80),
        makePatternImage(StagePatternKind::marble, "#3A7BD5", 140, 80)));
    const QImage tv = makePatternImage(StagePatternKind::tvSignalOff, "", 700, 1000);
    EXPECT_EQ(test::colorAt(tv, 50, 900), QColor("#BFBFBF"));
    EXPECT_EQ(test::colorAt(tv, 650, 900), QColor("#0000FF"));
    EXPECT_EQ(test::colorAt(tv, 10, 180), QColor("#FFFFFF"));
}
