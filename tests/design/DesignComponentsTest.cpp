// Typography, button looks, the interactive highlight, icons and containers.

#include "TestSupport.h"
#include "design/ConfirmationCard.h"
#include "design/OrvelAppearance.h"
#include "design/DisabledFade.h"
#include "design/InteractiveHighlight.h"
#include "design/LiquidOrvelCard.h"
#include "design/LiquidOrvelHeader.h"
#include "design/OrvelButton.h"
#include "design/OrvelColors.h"
#include "design/OrvelDivider.h"
#include "design/OrvelIcons.h"
#include "design/OrvelMotion.h"
#include "design/OrvelSectionHeader.h"
#include "design/OrvelStatusChip.h"
#include "design/OrvelTypography.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Checks the looks and motion of the design system, through plain functions where a look can be
// computed, and through real widgets, hand-made events and grabbed pixels where it has to be seen.
// Font tests pass in a predicate for the installed families, so their results don't depend on the
// machine. Motion tests swap the shared clock for one they step by hand and read an ease at an
// exact instant. The scheme override, the clock and the stored defaults outlive a single test, so
// the tests that change them restore or clear them at their end.
FontAvailability only(QStringList families)
{
    // The list is captured by value because the returned predicate outlives this call. Matching is
    // exact, so "Inter" does not answer for "Inter Display".
    return [families](const QString& f) { return families.contains(f); };
}

// The checks are non-fatal, so a font wrong in family and size reports both. Sizes are compared in
// pixels: QFont::pixelSize() is -1 for a font set in points, so a token built that way fails here.
void expectFont(const QFont& f, const QString& family, int px, QFont::Weight weight)
{
    EXPECT_EQ(f.family(), family);
    EXPECT_EQ(f.pixelSize(), px);
    EXPECT_EQ(f.weight(), weight);
}

TEST(Typography, WithTheFacesInstalled)
{
    const auto s = OrvelTypography::make(only({"Inter", "Inter Display"}));
    // Medium titles take the display face's regular cut; bold ones its bold cut.
    expectFont(s.largeTitle, "Inter Display", 28, QFont::Bold);
    expectFont(s.title, "Inter Display", 22, QFont::Normal);
    expectFont(s.headline, "Inter", 16, QFont::DemiBold);
    expectFont(s.headlineLarge, "Inter", 18, QFont::Bold);
    expectFont(s.body, "Inter", 15, QFont::Normal);
    expectFont(s.callout, "Inter", 14, QFont::Normal);
    expectFont(s.caption, "Inter", 12, QFont::Normal);
    expectFont(s.captionSmall, "Inter", 11, QFont::Normal);
    expectFont(s.sectionHeader, "Inter", 11, QFont::DemiBold);
    // The editor's set picks its faces by the same rules but is smaller: title 20 against 22,
    // smallest caption 10 against 11.
    const auto e = OrvelTypography::makeEditor(only({"Inter", "Inter Display"}));
    expectFont(e.title, "Inter Display", 20, QFont::Normal);
    expectFont(e.captionSmall, "Inter", 10, QFont::Normal);
}

TEST(Typography, WithoutTheFacesEveryTokenIsTheSystemFont)
{
    // Read at run time, since the system family differs between platforms.
    const QString system = QApplication::font().family();
    const auto none = OrvelTypography::make(only({}));
    expectFont(none.largeTitle, system, 28, QFont::Bold);
    // On the system font the title keeps Medium; the step down to the regular cut belongs to the
    // display face.
    expectFont(none.title, system, 22, QFont::Medium);
    expectFont(none.headline, system, 16, QFont::DemiBold);
    expectFont(none.body, system, 15, QFont::Normal);
    // The text face alone: titles fall back, text does not.
    const auto textOnly = OrvelTypography::make(only({"Inter"}));
    expectFont(textOnly.title, system, 22, QFont::Medium);
    expectFont(textOnly.caption, "Inter", 12, QFont::Normal);
}

// Without the family, a face found under its weight's file name serves that weight alone.
TEST(Typography, AFaceByFileNameServesItsWeightOnly)
{
    const QString system = QApplication::font().family();
    // The headline is DemiBold and so takes this face. Body (Normal) and the large headline (Bold)
    // must not borrow it, even though it is the nearest thing to Inter available.
    const auto semibold = OrvelTypography::make(only({"Inter_Semi-Bold"}));
    EXPECT_EQ(semibold.headline.family(), "Inter_Semi-Bold");
    EXPECT_EQ(semibold.headline.pixelSize(), 16);
    expectFont(semibold.body, system, 15, QFont::Normal);
    expectFont(semibold.headlineLarge, system, 18, QFont::Bold);
    // The same rule from the other side: the Bold large headline finds its file, and the DemiBold
    // headline stays on the system font instead of taking the bolder cut.
    const auto files = OrvelTypography::make(only({"Inter_Bold"}));
    EXPECT_EQ(files.headlineLarge.family(), "Inter_Bold");
    EXPECT_EQ(files.headlineLarge.pixelSize(), 18);
    expectFont(files.headline, system, 16, QFont::DemiBold);
}

TEST(Typography, SectionHeaderLook)
{
    OrvelSectionHeader header("screens");
    // The capitals come from the font, which alters drawing and not the text, so "screens" is
    // passed in lower case.
    EXPECT_EQ(header.font().capitalization(), QFont::AllUppercase);
    EXPECT_DOUBLE_EQ(header.font().letterSpacing(), 0.5);
    EXPECT_EQ(header.font().pixelSize(), 11);
    // A QLabel guesses the format from its content by default; plain text keeps a title containing
    // tags from being read as markup.
    EXPECT_EQ(header.textFormat(), Qt::PlainText);
    EXPECT_EQ(header.palette().color(QPalette::WindowText), OrvelColors::textSecondary());
}

using Style = OrvelButton::Style;
using State = OrvelButton::State;

// Each row gives the expected look for one style and state. Disabled shows in two ways:
// softPrimary halves the alpha of its fill and keeps opacity 1, while the prominent and pill
// styles keep their fill and drop the whole control to 0.4.
TEST(ButtonLooks, StylesByState)
{
    const auto light = OrvelScheme::light;
    const QColor blue = OrvelColors::tavimoBlue();
    // The flags are enabled, hovered and pressed, in that order. The disabled state keeps hovered
    // set on purpose of the table: the prominent row must then show plain blue and not the 0.85
    // hover fill, and the pill row a highlight of 0 and not 0.08.
    const State rest{true, false, false}, hover{true, true, false}, pressed{true, true, true}, disabled{false, true, false};
    struct Case {
        const char* name;
        Style style;
        State state;
        std::optional<QColor> fill;
        // Highlight is the strength of the hover or press overlay, opacity fades the whole
        // control, and scale shrinks it. A pressed softPrimary answers with scale 0.98 and no
        // overlay; a pressed pill answers with overlay 0.12 at full size.
        double highlight, opacity, scale;
    } cases[] = {
        {"primary rest", Style::softPrimary, rest, blue, 0, 1, 1},
        {"primary hover has no look", Style::softPrimary, hover, blue, 0, 1, 1},
        {"primary pressed", Style::softPrimary, pressed, blue, 0, 1, 0.98},
        {"primary disabled fades only its fill", Style::softPrimary, disabled, OrvelColors::withOpacity(blue, 0.5), 0, 1, 1},
        {"prominent hover", Style::tavimoProminent, hover, OrvelColors::withOpacity(blue, 0.85), 0, 1, 1},
        {"prominent disabled ignores hover", Style::tavimoProminent, disabled, blue, 0, 0.4, 1},
        {"bordered rest is a plain capsule", Style::tavimoBordered, rest, OrvelColors::surfaceSecondary(light), 0, 1, 1},
        {"bordered hover", Style::tavimoBordered, hover, OrvelColors::surfaceSecondary(light), 0.08, 1, 1},
        {"pill hover", Style::pill, hover, OrvelColors::surfaceInactive(light), 0.08, 1, 1},
        {"pill pressed wins over hover", Style::pill, pressed, OrvelColors::surfaceInactive(light), 0.12, 1, 1},
        {"pill disabled", Style::pill, disabled, OrvelColors::surfaceInactive(light), 0, 0.4, 1},
        {"icon without fill", Style::icon, hover, std::nullopt, 0.08, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A pill is given its fill by the caller, so the loop passes one. The other styles get
        // none: the primary, prominent and bordered ones bring their own, and the icon must come
        // back without a fill.
        const std::optional<QColor> given = c.style == Style::pill ? std::optional<QColor>(OrvelColors::surfaceInactive(light)) : std::nullopt;
        const auto l = OrvelButton::look(c.style, c.state, given, std::nullopt, light);
        // This has to be fatal: if a look lacked a fill that the row expects, the comparison below
        // would dereference an empty optional.
        ASSERT_EQ(l.fill.has_value(), c.fill.has_value());
        if (c.fill) {
            // Compared as 8-bit ARGB, so the alpha of a faded fill counts while tiny differences
            // in QColor's 16-bit channels don't.
            EXPECT_EQ(l.fill->rgba(), c.fill->rgba());
        }
        EXPECT_DOUBLE_EQ(l.highlight, c.highlight);
        EXPECT_DOUBLE_EQ(l.opacity, c.opacity);
        EXPECT_DOUBLE_EQ(l.scale, c.scale);
    }
}

TEST(ButtonLooks, LabelsShadowsAndOutlines)
{
    for (OrvelScheme s : {OrvelScheme::light, OrvelScheme::dark}) {
        const auto primaryDisabled = OrvelButton::look(Style::softPrimary, {false, false, false}, {}, {}, s);
        EXPECT_EQ(primaryDisabled.label, QColor(Qt::white));
        // softPrimary keeps its raised shadow while disabled and swaps it for the inner one while
        // pressed, so it seems to sink.
        EXPECT_EQ(*primaryDisabled.shadow, OrvelShadows::elevated());
        EXPECT_EQ(*OrvelButton::look(Style::softPrimary, {true, false, true}, {}, {}, s).shadow, OrvelShadows::inner());

        const auto secondary = OrvelButton::look(Style::softSecondary, {true, false, false}, {}, {}, s);
        EXPECT_EQ(secondary.label, OrvelColors::interactiveText(s));
        // The outline takes the label's colour, so the two can't drift apart when the link colour
        // changes.
        EXPECT_EQ(*secondary.outline, secondary.label);
        EXPECT_DOUBLE_EQ(secondary.outlineWidth, 1.5);
        const auto secondaryOff = OrvelButton::look(Style::softSecondary, {false, false, false}, {}, {}, s);
        // Disabled softSecondary shows by its paler label. Its opacity stays 1, otherwise the
        // tertiary colour would be dimmed a second time.
        EXPECT_EQ(secondaryOff.label, OrvelColors::textTertiary(s));
        EXPECT_DOUBLE_EQ(secondaryOff.opacity, 1.0);

        EXPECT_EQ(OrvelButton::look(Style::icon, {}, {}, std::nullopt, s).label, OrvelColors::textPrimary(s));
        // A tint passed by the caller replaces the icon's label colour; without one the scheme's
        // primary text colour is used.
        EXPECT_EQ(OrvelButton::look(Style::icon, {}, {}, QColor(Qt::red), s).label, QColor(Qt::red));
        EXPECT_EQ(OrvelButton::look(Style::tavimoBordered, {false, false, false}, {}, {}, s).label, OrvelColors::textTertiary(s));
    }
}

TEST(ButtonLooks, BrandMetricsByControlSize)
{
    using CS = OrvelButton::ControlSize;
    // The padding stops growing at large: extraLarge raises the font from 14 to 15 but keeps 20
    // and 10.
    struct Case {
        CS size;
        double font, h, v;
    } cases[] = {{CS::mini, 11, 8, 4}, {CS::small, 12, 12, 6}, {CS::regular, 13, 16, 8}, {CS::large, 14, 20, 10}, {CS::extraLarge, 15, 20, 10}};
    for (const auto& c : cases) {
        const auto m = OrvelButton::brandMetrics(c.size);
        EXPECT_EQ(m.fontSize, c.font);
        EXPECT_EQ(m.horizontalPadding, c.h);
        EXPECT_EQ(m.verticalPadding, c.v);
    }
}

TEST(ButtonWidget, DisabledButtonNeverTurnsHovered)
{
    OrvelButton button(Style::tavimoProminent, "Open");
    button.resize(button.sizeHint());
    button.setEnabled(false);
    // Qt holds back mouse presses and keys from a disabled widget but still delivers Enter to it,
    // so the button has to refuse the hover itself. Sending the event directly spares the test a
    // real pointer.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_FALSE(button.isHovered());
    button.setEnabled(true);
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isHovered());
    button.setEnabled(false); // disabling under the pointer drops the hover
    EXPECT_FALSE(button.isHovered());
}

// The motion clock under the test's hand for one test.
struct FakeMotionClock {
    // In seconds, so tests add durationMs / 1000.0. Time moves by plain assignment, because the
    // installed function reads this field when it is called.
    double now = 100;
    // Field initialisers run before the constructor's body, so this copies the real clock before
    // the body replaces it.
    std::function<double()> saved = OrvelMotionClock::now();
    // The lambda holds this object's address: the object must not be copied or moved while it is
    // installed.
    FakeMotionClock() { OrvelMotionClock::now() = [this] { return now; }; }
    // Runs also when a failed ASSERT leaves the test early, so no later test calls a function
    // whose object is gone.
    ~FakeMotionClock() { OrvelMotionClock::now() = saved; }
};

// The design system's hover eases 0.15 s in and out (ease-in-out: half way at half time), reversing
// from where it stands; a disabled control never hovers.
TEST(Motion, HoverEasesInAndOutOverTheTokensTime)
{
    // Declared first and so destroyed last: the widget and its motion can still ask for the time
    // while they are torn down.
    FakeMotionClock clock;
    QWidget control;
    control.resize(40, 40);
    HoverMotion hover(&control);
    EXPECT_EQ(HoverMotion::of(&control), &hover);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&control, &enter);
    EXPECT_TRUE(hover.isHovered());
    // Half way through, the quadratic ease turns round. With p = time / 0.15, the first half is
    // 2p² and the second 1 - 2(1 - p)². At 0.0375 s p is 0.25, giving 0.125; at 0.1125 s p is
    // 0.75, giving 0.875. The last pair, at twice the duration, checks that the value stays at 1.
    const std::pair<double, double> path[] = {{0, 0}, {0.0375, 0.125}, {0.075, 0.5}, {0.1125, 0.875}, {0.15, 1}, {0.3, 1}};
    const double start = clock.now;
    for (const auto& [at, value] : path) {
        clock.now = start + at;
        EXPECT_NEAR(hover.value(), value, 1e-6) << at;
    }
    // Left half way in: it goes back from there, over the whole time again.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&control, &leave);
    clock.now += 0.15;
    // Compared exactly: a finished ease must land on 0, not merely near it.
    EXPECT_EQ(hover.value(), 0);
    QApplication::sendEvent(&control, &enter);
    clock.now += 0.075;
    const double midway = hover.value();
    QApplication::sendEvent(&control, &leave);
    // The clock stands still between the two reads, so the way back must begin at midway, about
    // 0.5, and not at 1.
    EXPECT_NEAR(hover.value(), midway, 1e-6) << "a jump when the pointer left";
    // A full 0.15 s again, although there is half the distance to cover.
    clock.now += 0.15;
    EXPECT_EQ(hover.value(), 0);
    control.setEnabled(false);
    QApplication::sendEvent(&control, &enter);
    EXPECT_FALSE(hover.isHovered());
}

// The header's back button: hovered, its chevron eases from the primary colour to the link colour
// over the design system's hover (0.15 s, half way at half time); the title keeps its colour.
TEST(Motion, TheHeadersChevronEasesToTheLinkColour)
{
    FakeMotionClock clock;
    // Pins the scheme so that the colours read below don't depend on the desktop's setting.
    OrvelAppearance::shared().setOverride(OrvelScheme::light);
    LiquidOrvelHeader header(QStringLiteral("Back"), [] {});
    header.resize(header.sizeHint());
    OrvelButton* back = header.backButton();
    back->resize(back->sizeHint());
    // The mean colour of the inked pixels (those far from the background of the top left corner)
    // of the chevron (its 13 px at the button's left) or of the title.
    const auto ink = [&](double from, double to) {
        // grab() paints the button afresh, so each call shows its look at the clock's present time
        // without waiting for a repaint.
        const QImage image = back->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor background = image.pixelColor(0, 0);
        double r = 0, g = 0, b = 0, n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = int(from); x < std::min(image.width(), int(to)); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A pixel counts as ink if its lightness is 90 or more from the background's, or
                // its blue 40 or more. Lightness off by 50 and blue by 50 is ink; 50 and 20 is
                // skipped. Faint edge pixels thus stay out and don't wash out the mean.
                if (std::abs(c.lightness() - background.lightness()) < 90 && std::abs(c.blue() - background.blue()) < 40)
                    continue;
                r += c.redF();
                g += c.greenF();
                b += c.blueF();
                ++n;
            }
        // With no ink the colour is invalid, which spares a division by zero and is what the
        // ASSERT on atRest catches.
        return n > 0 ? QColor::fromRgbF(float(r / n), float(g / n), float(b / n)) : QColor();
    };
    // The sum of the three channel differences, from 0 for equal colours to 3 for black against
    // white.
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) + std::abs(a.blueF() - b.blueF());
    };
    // The label is padded 8 after the title: the last inked column stands 8 in from the edge, and
    // the glyph's own side bearing.
    {
        const QImage image = back->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor background = image.pixelColor(0, 0);
        // Columns are scanned left to right, so the last match is the rightmost inked one. With no
        // ink it stays -1, and the gap comes out as the whole width.
        int last = -1;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (std::abs(image.pixelColor(x, y).lightness() - background.lightness()) >= 90)
                    last = x;
        // In a button 80 wide whose last ink is in column 71, 80 - 1 - 71 = 8 clear columns. The
        // upper bound of 11 leaves up to 3 for the side bearing.
        EXPECT_GE(image.width() - 1 - last, 8);
        EXPECT_LE(image.width() - 1 - last, 11);
    }
    const QColor primary = OrvelColors::textPrimary(), link = OrvelColors::interactiveText();
    // Starts at 30, well clear of the chevron's 13 px, and is measured before the hover as the
    // reference for the last check.
    const QColor title = ink(30, back->width());
    const QColor atRest = ink(0, 13);
    ASSERT_TRUE(atRest.isValid());
    // Asks which colour is nearer instead of asking for equality, since antialiased edges pull the
    // mean off the exact token.
    EXPECT_LT(distance(atRest, primary), distance(atRest, link));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(back, &enter);
    const QColor atOnce = ink(0, 13);
    // The clock has not moved since the pointer entered, so the ease still stands at its start.
    EXPECT_LT(distance(atOnce, atRest), 0.05) << "the chevron jumped to its hover colour";
    const double start = clock.now;
    clock.now = start + 0.075;
    const QColor halfway = ink(0, 13);
    // Half way, the colour must be clearly apart from both ends; an immediate switch would fail
    // one of these two checks.
    EXPECT_GT(distance(halfway, atRest), 0.1);
    EXPECT_GT(distance(halfway, link), 0.1);
    clock.now = start + 0.15;
    const QColor hovered = ink(0, 13);
    EXPECT_LT(distance(hovered, link), distance(hovered, primary));
    EXPECT_LT(distance(ink(30, back->width()), title), 0.05) << "the title changed colour";
    // The appearance object is shared, so a scheme left pinned would reach later tests.
    OrvelAppearance::shared().setOverride(std::nullopt);
}

// A card or row comes in from 0.95 and transparent and leaves to 0.9 and transparent, timed by
// cardAppear; the widget keeps no effect once it is done.
TEST(Motion, AppearAndLeaveScaleAndFadeWithCardAppear)
{
    FakeMotionClock clock;
    QWidget card;
    card.resize(100, 60);
    const OrvelAnimation& spring = OrvelAnimations::cardAppear();
    bool appeared = false;
    OrvelTransition::appear(&card, 0.95, spring, [&] { appeared = true; });
    ScaleFadeEffect* effect = OrvelTransition::running(&card);
    // Fatal, because the lines below dereference the effect.
    ASSERT_NE(effect, nullptr);
    // The start values hold before the event loop has run, so a full-size, opaque card isn't
    // painted first.
    EXPECT_DOUBLE_EQ(effect->scale(), 0.95);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0);
    // Two times are at work. The fake clock says how far the animation is, here 30 % of its
    // duration; the real 40 ms let the event loop carry that to the effect.
    clock.now += spring.durationMs / 1000.0 * 0.3;
    test::processEvents(std::chrono::milliseconds(40));
    EXPECT_GT(effect->opacity(), 0.3);
    EXPECT_GT(effect->scale(), 0.95);
    // Brings the total to 1.3 durations, past the end, so the next tick can finish the animation
    // and call back.
    clock.now += spring.durationMs / 1000.0;
    EXPECT_TRUE(test::waitUntil([&] { return appeared; }, std::chrono::seconds(2)));
    EXPECT_EQ(card.graphicsEffect(), nullptr);

    bool left = false;
    OrvelTransition::leave(&card, 0.9, spring, [&] { left = true; });
    // QWidget deletes an effect that is removed or replaced, so the pointer from the first half is
    // dead and must be fetched anew.
    effect = OrvelTransition::running(&card);
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->scale(), 1);
    EXPECT_DOUBLE_EQ(effect->opacity(), 1);
    // The extra 10 ms keep rounding in the sum from leaving the clock just short of the end.
    clock.now += spring.durationMs / 1000.0 + 0.01;
    EXPECT_TRUE(test::waitUntil([&] { return left; }, std::chrono::seconds(2)));
    EXPECT_EQ(card.graphicsEffect(), nullptr);
}

// Disabled fades a control once: a button disabled with a container that fades as a whole stands at
// the container's 0.4, not at 0.4 of 0.4; disabled by itself it fades itself.
TEST(ButtonWidget, DisabledWithItsFadingContainerFadesOnce)
{
    QWidget window;
    window.setAutoFillBackground(true);
    window.resize(200, 80);
    auto* container = new QWidget(&window);
    container->setGeometry(0, 0, 200, 80);
    DisabledFade::install(container);
    // The empty label matters: text over the middle of the pill would spoil the sampled pixel.
    auto* button = new OrvelButton(Style::pill, QString(), container);
    button->setFill(QColor(0, 0, 255));
    button->setGeometry(20, 20, 120, 36);
    // How strongly the blue fill stands over the window's background, 0 … 1.
    const auto strength = [&] {
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor background = image.pixelColor(5, 5);
        // The button covers x 20 to 139 and y 20 to 55, so this is its middle, while (5, 5) above
        // lies outside it.
        const QColor fill = image.pixelColor(80, 38);
        // The fill has no red, so the red lost from the background measures its cover. A
        // background red of 0.94 seen as 0.564 gives 0.376 / 0.94 = 0.4; faded twice it would give
        // 0.16.
        return (background.redF() - fill.redF()) / background.redF();
    };
    EXPECT_NEAR(strength(), 1, 0.02);
    container->setEnabled(false);
    // This is the state the look is drawn from. QWidget::isEnabled() is false here, because
    // children are disabled along with their parent.
    EXPECT_TRUE(button->state().enabled) << "the container's fade stands for the button's";
    EXPECT_NEAR(strength(), 0.4, 0.02);
    container->setEnabled(true);
    button->setEnabled(false);
    EXPECT_FALSE(button->state().enabled);
    // (after the look's 0.1 s transition)
    EXPECT_TRUE(test::waitUntil([&] { return std::abs(strength() - 0.4) < 0.02; }, std::chrono::seconds(2))) << strength();
    // Now both are disabled, and the button must give up its own fade in favour of the
    // container's.
    container->setEnabled(false);
    EXPECT_TRUE(button->state().enabled);
    EXPECT_TRUE(test::waitUntil([&] { return std::abs(strength() - 0.4) < 0.02; }, std::chrono::seconds(2)))
        << "a button disabled by itself inside a disabled container: faded twice, " << strength();
    // Qt remembers that the button was disabled by itself, so enabling the container leaves it
    // disabled and its own fade has to return.
    container->setEnabled(true);
    EXPECT_FALSE(button->state().enabled);
    EXPECT_TRUE(test::waitUntil([&] { return std::abs(strength() - 0.4) < 0.02; }, std::chrono::seconds(2))) << strength();
}

TEST(ButtonWidget, PillSizesFromButtonSizeAndPaddingOverride)
{
    OrvelButton pill(Style::pill);
    pill.setButtonSize(OrvelButtonSize::sm);
    EXPECT_EQ(pill.sizeHint(), QSize(16, 24)); // 8 on each side of nothing
    pill.setHorizontalPadding(0);
    // The override replaces the size's padding of 8 a side and leaves the height at 24.
    EXPECT_EQ(pill.sizeHint(), QSize(0, 24));
    OrvelButton icon(Style::icon);
    icon.setButtonSize(OrvelButtonSize::lg);
    // An icon button is a square of the size's height; the horizontal padding of lg plays no part.
    EXPECT_EQ(icon.sizeHint(), QSize(36, 36));
}

TEST(InteractiveHighlightTest, PressedWinsAndNeverAdds)
{
    EXPECT_DOUBLE_EQ(InteractiveHighlight::opacity(false, false), 0.0);
    EXPECT_DOUBLE_EQ(InteractiveHighlight::opacity(false, true), 0.08);
    // Both at once give 0.12, not 0.08 + 0.12 = 0.20.
    EXPECT_DOUBLE_EQ(InteractiveHighlight::opacity(true, true), 0.12);
    EXPECT_DOUBLE_EQ(InteractiveHighlight::opacity(true, false), 0.12);
}

// Counts pixels close to colour.
int pixelsOf(const QImage& image, QColor colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // QImage::pixel() undoes premultiplied alpha, so a faint edge pixel keeps its colour;
            // the alpha floor of 200 is what leaves it out.
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 200 && std::abs(qRed(p) - colour.red()) < 40 && std::abs(qGreen(p) - colour.green()) < 40
                && std::abs(qBlue(p) - colour.blue()) < 40)
                ++n;
        }
    return n;
}

TEST(Icons, EverySymbolTheWindowsUseDrawsInItsColour)
{
    const QStringList symbols = {"record.circle", "stop.fill", "pause.fill", "play.fill", "tv", "tv.slash", "display",
                                 "video.fill", "video.slash.fill", "video.slash", "mic.fill", "mic.slash.fill",
                                 "chevron.down", "xmark", "gear", "film.stack", "arrow.counterclockwise", "trash",
                                 "pencil.tip", "macwindow", "rectangle.dashed", "exclamationmark.triangle.fill",
                                 "lock.shield", "keyboard", "menubar.arrow.up.rectangle", "circle.dashed", "circle.fill"};
    for (const QString& s : symbols) {
        SCOPED_TRACE(s.toStdString());
        EXPECT_TRUE(OrvelIcons::isKnown(s));
        const QImage image = OrvelIcons::pixmap(s, 32, QColor(200, 30, 30)).toImage();
        // More than 15 pixels is a low bar that a thin chevron can meet too, but a blank or
        // wrongly coloured pixmap can't.
        EXPECT_GT(pixelsOf(image, QColor(200, 30, 30)), 15);
    }
    EXPECT_FALSE(OrvelIcons::isKnown("no.such.symbol"));
    // 0 is fully transparent, whereas an opaque black pixel would read 0xff000000, so an unknown
    // name must leave the middle empty.
    EXPECT_TRUE(OrvelIcons::pixmap("no.such.symbol", 16, Qt::black).toImage().pixel(8, 8) == 0u);
    // The slash variant is its base crossed out, not the base itself.
    EXPECT_NE(OrvelIcons::pixmap("mic.fill", 32, Qt::black).toImage(), OrvelIcons::pixmap("mic.slash.fill", 32, Qt::black).toImage());
}

TEST(Containers, StatusChipTonesAndPlainLabel)
{
    using Tone = OrvelStatusChip::Tone;
    EXPECT_EQ(OrvelStatusChip::toneColor(Tone::success), OrvelColors::successIndicator());
    EXPECT_EQ(OrvelStatusChip::toneColor(Tone::info), OrvelColors::interactiveText());
    EXPECT_EQ(OrvelStatusChip::toneColor(Tone::neutral), OrvelColors::textTertiary());
    // The tags have to come back untouched, as a label is text to show and not markup.
    OrvelStatusChip chip("<b>Uploading</b>", Tone::info, false, OrvelTypography::caption(), std::nullopt);
    EXPECT_EQ(chip.label(), "<b>Uploading</b>");
}

// The plain divider is the desktop's separator line; the subtle one a 0.4 share of it, past its inset.
TEST(Containers, DividersDrawTheirLineInTheirColour)
{
    const auto lineOf = [](OrvelDivider::Kind kind) {
        QWidget back;
        back.setAutoFillBackground(true);
        QPalette palette = back.palette();
        palette.setColor(QPalette::Window, Qt::white);
        back.setPalette(palette);
        back.resize(60, 1);
        // The parent owns the divider and deletes it when it goes out of scope at the end of the
        // lambda.
        auto* line = new OrvelDivider(10, &back, kind);
        line->setGeometry(0, 0, 60, 1);
        return back.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // Blends the colour over white with QPainter, as the divider's own drawing does, so the
    // results can be compared exactly, rounding included.
    const auto over = [](QColor c) {
        QImage one(1, 1, QImage::Format_ARGB32);
        one.fill(Qt::white);
        QPainter p(&one);
        p.fillRect(0, 0, 1, 1, c);
        p.end();
        return one.pixel(0, 0);
    };
    const QImage plain = lineOf(OrvelDivider::Kind::plain);
    const QImage subtle = lineOf(OrvelDivider::Kind::subtle);
    EXPECT_EQ(plain.pixel(5, 0), qRgb(255, 255, 255)) << "the inset is left clear";
    EXPECT_EQ(plain.pixel(30, 0), over(OrvelColors::separator()));
    EXPECT_EQ(subtle.pixel(30, 0), over(OrvelColors::dividerSubtle()));
    EXPECT_NE(plain.pixel(30, 0), subtle.pixel(30, 0));
    EXPECT_NEAR(OrvelColors::dividerSubtle().alphaF(), OrvelColors::separator().alphaF() * 0.4, 1e-3);
}

TEST(Containers, CardHoverOnlyWhenEnabled)
{
    // The second argument switches hovering on. Both cards get the same event, so the flag alone
    // explains the difference.
    LiquidOrvelCard still(OrvelMaterial::regular, false, 12);
    LiquidOrvelCard lively(OrvelMaterial::regular, true, 12);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&still, &enter);
    QApplication::sendEvent(&lively, &enter);
    EXPECT_FALSE(still.isHovered());
    EXPECT_TRUE(lively.isHovered());
}

} // namespace

// One order for every question, whatever order its asker lists the choices in: Cancel first, the
// choices that act to its right; Cancel stays the default of a destructive question.
TEST(ConfirmationCardOrder, CancelLeadsWhateverTheAskersOrder)
{
    using Role = ConfirmationCard::Role;
    // Cancel is given last, first and last of three, so its leading place can't simply come from
    // the list's order.
    const struct {
        const char* name;
        std::vector<std::pair<QString, Role>> given;
    } cases[] = {
        {"timeline (Delete, Cancel)", {{"Delete", Role::destructive}, {"Cancel", Role::cancel}}},
        {"library (Cancel, Delete)", {{"Cancel", Role::cancel}, {"Delete", Role::destructive}}},
        {"three (Apply, Other, Cancel)", {{"Apply", Role::confirm}, {"Other", Role::confirm}, {"Cancel", Role::cancel}}},
    };
    for (const auto& c : cases) {
        QWidget window;
        window.resize(640, 400);
        window.show();
        std::vector<ConfirmationCard::Button> buttons;
        for (const auto& [text, role] : c.given)
            buttons.push_back({text, role, {}});
        ConfirmationCard* card = ConfirmationCard::ask(&window, "Question?", "Detail.", std::move(buttons));
        // Lets the pending layout run; before that the buttons' positions mean nothing.
        QApplication::processEvents();
        QAbstractButton* cancel = nullptr;
        for (QAbstractButton* b : card->buttons())
            if (b->text() == "Cancel")
                cancel = b;
        // Fatal, since the comparisons below use the pointer.
        ASSERT_NE(cancel, nullptr) << c.name;
        // mapTo() puts the buttons in the card's coordinates, so their x can be compared even if
        // they sit in different child widgets.
        for (QAbstractButton* b : card->buttons())
            if (b != cancel)
                EXPECT_LT(cancel->mapTo(card, QPoint()).x(), b->mapTo(card, QPoint()).x()) << c.name << ": " << b->text().toStdString();
        // Looks at the ends of the list, which finds Delete in both two-button cases. The
        // three-way case has no destructive choice, and its default is left open.
        if (c.given.front().second == Role::destructive || c.given.back().second == Role::destructive)
            EXPECT_EQ(card->defaultButton(), cancel) << c.name;
        card->close();
    }
}


// Every tool-tip of the program waits the delay the start-up stores ("NSInitialToolTipDelay",
// 500 ms), not the toolkit's own; without the key the toolkit's delay stands.
TEST(ToolTips, WaitTheStoredDelay)
{
    OrvelAppearance::shared();  // the program's style, as every window gets it
    // The factory hands over ownership. This untouched Fusion style tells what the toolkit's own
    // delay is.
    const std::unique_ptr<QStyle> stock(QStyleFactory::create(QStringLiteral("Fusion")));
    const int toolkit = stock->styleHint(QStyle::SH_ToolTip_WakeUpDelay);
    // If the toolkit's delay were 500 too, the stored value and the fallback could not be told
    // apart.
    ASSERT_NE(toolkit, 500);
    UserDefaults& defaults = UserDefaults::standard();
    struct Case {
        std::optional<int64_t> stored;
        int expected;
    };
    // A stored 0 counts as no value and gives the toolkit's delay, not a tip that appears at once.
    for (const Case& c : {Case{500, 500}, Case{std::nullopt, toolkit}, Case{0, toolkit}}) {
        // -1 marks the missing key in the trace, so that it doesn't read like the stored 0.
        SCOPED_TRACE(c.stored.value_or(-1));
        if (c.stored)
            defaults.setInteger("NSInitialToolTipDelay", *c.stored);
        else
            defaults.remove("NSInitialToolTipDelay");
        QWidget hovered;
        hovered.setToolTip(QStringLiteral("Tip"));
        // One application style answers in all three cases, so a delay remembered from the first
        // would fail the second.
        EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, &hovered), c.expected);
    }
    defaults.remove("NSInitialToolTipDelay");
}
