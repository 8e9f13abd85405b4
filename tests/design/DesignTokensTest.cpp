// Colour, size, motion and shadow tokens and the light/dark decision.

#include "design/OrvelAppearance.h"
#include "design/OrvelButtonSize.h"
#include "design/OrvelColors.h"
#include "design/OrvelShadows.h"
#include "design/OrvelTokens.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace orvel;

namespace {

// Pins the values of the design tokens, the rules that tie some of them together, and the choice
// of the light or dark scheme. Much of it is tables whose rows a loop compares with the tokens.
// Colours that vary are asked for with an explicit scheme, so those checks don't lean on the
// shared appearance object; the test that overrides that object clears the override again. The
// painted shadow is judged by its direction and softness, not by exact pixel values.
struct Rgba {
    double r, g, b, a;
};

// The tolerance fits 8-bit colours: rounding to 8 bits costs at most 1/510, about 0.00196, and
// passes, while a value a whole step of 1/255, about 0.0039, away fails. For example 0.42 may be
// stored as 107/255 = 0.4196.
void expectColour(const QColor& c, Rgba want, const char* what)
{
    EXPECT_NEAR(c.redF(), want.r, 0.002) << what;
    EXPECT_NEAR(c.greenF(), want.g, 0.002) << what;
    EXPECT_NEAR(c.blueF(), want.b, 0.002) << what;
    EXPECT_NEAR(c.alphaF(), want.a, 0.002) << what;
}

struct DynamicCase {
    const char* name;
    // Held as a function and not as a colour, so that one row can ask for both variants.
    std::function<QColor(OrvelScheme)> token;
    Rgba light, dark;
};

TEST(ColourTokens, DynamicColoursTakeTheSchemesVariant)
{
    // Some tokens change their alpha as well as their colour. surfaceRaised is black at 0.04 on
    // light and white at 0.06 on dark, and layoutFill is opaque on light but 0.28 on dark, so what
    // lies beneath it shows through.
    const DynamicCase cases[] = {
        {"layoutAccent", [](OrvelScheme s) { return OrvelColors::layoutAccent(s); }, {0.42, 0.31, 0.90, 1}, {0.68, 0.58, 0.98, 1}},
        {"layoutFill", [](OrvelScheme s) { return OrvelColors::layoutFill(s); }, {0.92, 0.90, 0.99, 1}, {0.55, 0.45, 0.95, 0.28}},
        {"layoutFillSelected", [](OrvelScheme s) { return OrvelColors::layoutFillSelected(s); }, {0.839, 0.808, 0.976, 1}, {0.60, 0.50, 0.97, 0.52}},
        {"zoomAccent", [](OrvelScheme s) { return OrvelColors::zoomAccent(s); }, {0.161, 0.286, 0.898, 1}, {0.55, 0.65, 1.0, 1}},
        {"success", [](OrvelScheme s) { return OrvelColors::success(s); }, {16 / 255., 88 / 255., 31 / 255., 1}, {94 / 255., 232 / 255., 120 / 255., 1}},
        {"successIndicator", [](OrvelScheme s) { return OrvelColors::successIndicator(s); }, {52 / 255., 199 / 255., 89 / 255., 1}, {94 / 255., 232 / 255., 120 / 255., 1}},
        {"warning", [](OrvelScheme s) { return OrvelColors::warning(s); }, {184 / 255., 92 / 255., 0, 1}, {1, 159 / 255., 10 / 255., 1}},
        {"error", [](OrvelScheme s) { return OrvelColors::error(s); }, {155 / 255., 25 / 255., 16 / 255., 1}, {1, 179 / 255., 171 / 255., 1}},
        {"scriptCardFill", [](OrvelScheme s) { return OrvelColors::scriptCardFill(s); }, {0.07, 0.08, 0.10, 1}, {0.16, 0.17, 0.19, 1}},
        {"surfaceRaised", [](OrvelScheme s) { return OrvelColors::surfaceRaised(s); }, {0, 0, 0, 0.04}, {1, 1, 1, 0.06}},
        {"surfaceInactive", [](OrvelScheme s) { return OrvelColors::surfaceInactive(s); }, {0, 0, 0, 0.14}, {1, 1, 1, 0.18}},
        {"cardBorder", [](OrvelScheme s) { return OrvelColors::cardBorder(s); }, {0, 0, 0, 0.06}, {1, 1, 1, 0.08}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectColour(c.token(OrvelScheme::light), c.light, "light");
        expectColour(c.token(OrvelScheme::dark), c.dark, "dark");
    }
}

TEST(ColourTokens, FixedAndDerivedColoursIgnoreTheScheme)
{
    expectColour(OrvelColors::tavimoBlue(), {0.161, 0.286, 0.898, 1}, "tavimoBlue");
    expectColour(OrvelColors::recordCoral(), {0.957, 0.349, 0.235, 1}, "recordCoral");
    expectColour(OrvelColors::orvelBorder(), {1, 1, 1, 0.15}, "orvelBorder");
    // The same three channels as tavimoBlue, at 0.04 alpha.
    expectColour(OrvelColors::cardHover(), {0.161, 0.286, 0.898, 0.04}, "cardHover");
}

TEST(ColourTokens, SemanticColoursFollowTheSchemeWhateverTheApplicationPalette)
{
    // The offscreen platform's palette is light; the dark scheme must still give light text on a
    // dark window, not the palette's dark text.
    for (OrvelScheme s : {OrvelScheme::light, OrvelScheme::dark}) {
        const bool dark = s == OrvelScheme::dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        // Comparing the result with dark tests both directions in one line: below 128 in the dark
        // scheme, 128 or more in the light one.
        EXPECT_EQ(OrvelColors::windowBackground(s).lightness() < 128, dark);
        EXPECT_EQ(OrvelColors::textPrimary(s).lightness() > 128, dark);
        // The label ladder keeps the primary colour and lowers only its opacity.
        EXPECT_EQ(OrvelColors::textSecondary(s).rgb(), OrvelColors::textPrimary(s).rgb());
        // rgb() above leaves the alpha out, so the order of the opacities needs checks of its own.
        // It is strict: two equal steps would fail.
        EXPECT_GT(OrvelColors::textPrimary(s).alphaF(), OrvelColors::textSecondary(s).alphaF());
        EXPECT_GT(OrvelColors::textSecondary(s).alphaF(), OrvelColors::textTertiary(s).alphaF());
    }
}

// A preference of 1 gives dark even over a light palette, and 2 gives light even over a dark one.
// With 0, no answer or an unknown number such as 7, the window colour decides: 240 is light and 30
// is dark.
TEST(Appearance, PortalPreferenceDecidesElseThePalettesLightness)
{
    QPalette lightPalette, darkPalette;
    lightPalette.setColor(QPalette::Window, QColor(240, 240, 240));
    darkPalette.setColor(QPalette::Window, QColor(30, 30, 30));
    struct Case {
        std::optional<uint> portal;
        const QPalette* palette;
        OrvelScheme want;
    } cases[] = {
        {1u, &lightPalette, OrvelScheme::dark},
        {2u, &darkPalette, OrvelScheme::light},
        {0u, &darkPalette, OrvelScheme::dark},
        {0u, &lightPalette, OrvelScheme::light},
        {std::nullopt, &darkPalette, OrvelScheme::dark},
        {7u, &lightPalette, OrvelScheme::light},
    };
    // 99 stands for "no answer" in the failure message; no row uses it as a real value.
    for (const auto& c : cases)
        EXPECT_EQ(OrvelAppearance::schemeFor(c.portal, *c.palette), c.want) << c.portal.value_or(99);
}

TEST(Appearance, OverrideSwitchesAndSignalsOnce)
{
    auto& a = OrvelAppearance::shared();
    const OrvelScheme before = a.scheme();
    // Taking the opposite of the present scheme makes the first override a real change on whatever
    // desktop the test runs.
    const OrvelScheme other = before == OrvelScheme::dark ? OrvelScheme::light : OrvelScheme::dark;
    int signals = 0;
    auto c = QObject::connect(&a, &OrvelAppearance::schemeChanged, [&] { ++signals; });
    a.setOverride(other);
    a.setOverride(other);
    EXPECT_EQ(a.scheme(), other);
    a.setOverride(std::nullopt);
    EXPECT_EQ(a.scheme(), before);
    // Three calls but two changes: to the other scheme, the same again without a signal, and back.
    EXPECT_EQ(signals, 2);
    // The lambda refers to a local counter while the sender is shared and lives on, so the
    // connection must go before the test returns.
    QObject::disconnect(c);
}

TEST(SizeTokens, ButtonSizesAndScales)
{
    // From md to lg the padding stays at 16; the height grows from 34 to 36 and the icon from 12
    // to 13.
    struct Case {
        OrvelButtonSize size;
        double height, padding, icon;
    } cases[] = {{OrvelButtonSize::sm, 24, 8, 10}, {OrvelButtonSize::md, 34, 16, 12}, {OrvelButtonSize::lg, 36, 16, 13}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.size.height(), c.height);
        EXPECT_EQ(c.size.horizontalPadding(), c.padding);
        EXPECT_EQ(c.size.iconSize(), c.icon);
    }
    // Ties the button's height to the general control height, so changing one without the other
    // fails.
    EXPECT_EQ(OrvelButtonSize(OrvelButtonSize::md).height(), OrvelControlHeight::md);
    EXPECT_EQ(OrvelCornerRadius::lg, 16);
    EXPECT_EQ(OrvelSpacing::xxl, 24);
    EXPECT_EQ(OrvelHighlight::disabledOpacity, 0.4);
}

TEST(MotionTokens, EaseInOutDurationsAndASettlingSpring)
{
    EXPECT_EQ(OrvelHighlight::transition().durationMs, 100);
    EXPECT_EQ(OrvelAnimations::hover().durationMs, 150);
    EXPECT_EQ(OrvelAnimations::fade().durationMs, 200);
    EXPECT_EQ(OrvelAnimations::hover().curve.type(), QEasingCurve::InOutQuad);

    const OrvelAnimation& spring = OrvelAnimations::cardAppear();
    // The spring's duration is held to a range, unlike the fixed times above.
    EXPECT_GT(spring.durationMs, 400);
    EXPECT_LT(spring.durationMs, 1000);
    // The ends must be exact, so an animation starts at its given value and finishes on its target
    // without a last small jump.
    EXPECT_DOUBLE_EQ(spring.curve.valueForProgress(0), 0.0);
    EXPECT_DOUBLE_EQ(spring.curve.valueForProgress(1), 1.0);
    // Damping 0.8 overshoots a little and comes back: never more than a few per cent.
    double peak = 0;
    // Samples 101 points, from 0.00 to 1.00 in steps of 0.01.
    for (int i = 0; i <= 100; ++i)
        peak = std::max(peak, spring.curve.valueForProgress(i / 100.0));
    // A damping of 0.8 overshoots by exp(-π · 0.8 / 0.6), about 1.5 %, so the peak should lie near
    // 1.015, inside these bounds.
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.05);
    EXPECT_NEAR(spring.curve.valueForProgress(0.95), 1.0, 0.005);
}

// The addresses are compared, so both threads must be given the same object and not two equal
// ones. Each thread writes its own pointer, and join() makes those writes visible before they are
// read.
TEST(MotionTokens, FirstReadFromTwoThreadsGivesOneValue)
{
    const OrvelAnimation* a = nullptr;
    const OrvelAnimation* b = nullptr;
    std::thread t1([&] { a = &OrvelAnimations::fade(); });
    std::thread t2([&] { b = &OrvelAnimations::fade(); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, b);
}

TEST(Shadows, NamedStyles)
{
    struct Case {
        const ShadowStyle& s;
        double alpha, radius, y;
    } cases[] = {{OrvelShadows::card(), 0.08, 8, 4}, {OrvelShadows::elevated(), 0.12, 6, 2},
                 {OrvelShadows::inner(), 0.1, 4, 2}, {OrvelShadows::orvelFloat(), 0.08, 12, 6}};
    for (const auto& c : cases) {
        EXPECT_NEAR(c.s.color.alphaF(), c.alpha, 0.002);
        // The mask drops the alpha byte, which rgb() sets to full; what remains must be pure
        // black.
        EXPECT_EQ(c.s.color.rgb() & 0xffffff, 0u);
        EXPECT_EQ(c.s.radius, c.radius);
        EXPECT_EQ(c.s.x, 0);
        EXPECT_EQ(c.s.y, c.y);
    }
}

TEST(Shadows, PaintedShadowFallsDownwardsAndSoftens)
{
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined memory, so it has to be cleared before alpha can be measured.
    image.fill(Qt::transparent);
    QPainterPath shape;
    shape.addRect(30, 30, 40, 40);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&image);
        // Radius 8, moved 0 across and 6 down: the square from 30 to 70 casts its shadow from 36
        // to 76.
        OrvelShadows::paint(p, shape, ShadowStyle{Qt::black, 8, 0, 6});
    }
    // Rows 73 and 27 both lie about 3 px outside the shape, so without the offset they would be
    // about equal. With it, 73 is inside the shadow's edge at 76 and 27 is 9 px above its top at
    // 36.
    const int below = qAlpha(image.pixel(50, 73));
    const int above = qAlpha(image.pixel(50, 27));
    EXPECT_GT(below, above);
    EXPECT_GT(qAlpha(image.pixel(50, 50)), 200); // under the shape it is solid
    EXPECT_GT(qAlpha(image.pixel(50, 80)), 0); // blurred beyond the offset edge
    // The far corner must stay clear, so the blur may not spread over the whole image.
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
}

} // namespace
