// The panel's pure rules: placement and clamping, the level bar, source labels, quick-settings
// cycles, the teleprompter glyph, the notice's place and shortcut, and window icons.

#include "core/SettingsManager.h"
#include "menubar/MenuBarOcclusionHelperPanel.h"
#include "menubar/MenuBarPanel.h"
#include "menubar/MenuBarPanelPlacement.h"
#include "design/OrvelColors.h"
#include "menubar/MicLevelBar.h"
#include "menubar/PanelPopover.h"
#include "menubar/PillSegmentButton.h"
#include "menubar/ScreenSourcePickerView.h"
#include "menubar/ScreenSourceTile.h"
#include "menubar/QuickSettingsCycle.h"
#include "menubar/RecordButton.h"
#include "menubar/ScreenSourceLabel.h"
#include "menubar/TeleprompterGlyph.h"
#include "platform/x11/WindowIcon.h"

#include "FakeMotionClock.h"
#include "TestSupport.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>

#include <gtest/gtest.h>

#include <optional>

using namespace orvel;
using Screen = MenuBarPanelPlacement::ScreenInfo;

namespace {

const QSizeF panel(340, 480);

TEST(PanelPlacement, OpensAtTheMainScreensTopRightOrTheRememberedPoint)
{
    const Screen laptop{QRectF(0, 0, 1440, 875), true};
    const Screen left{QRectF(-1920, 0, 1920, 1080), false};
    struct Case {
        const char* name;
        std::optional<QPointF> remembered;
        std::vector<Screen> screens;
        std::optional<QPointF> want;
    } cases[] = {
        {"default corner, 16 in from the top-right", std::nullopt, {laptop}, QPointF(1084, 16)},
        {"main screen wins over the first", std::nullopt, {left, laptop}, QPointF(1084, 16)},
        {"no main screen: the first", std::nullopt, {left, {QRectF(0, 0, 1440, 875), false}}, QPointF(-356, 16)},
        {"remembered point kept", QPointF(200, 100), {laptop}, QPointF(200, 100)},
        {"remembered on another screen", QPointF(-1000, 50), {laptop, left}, QPointF(-1000, 50)},
        {"remembered on the right edge counts as inside, pulled in", QPointF(1440, 100), {laptop}, QPointF(1100, 100)},
        {"remembered near the bottom is lifted to fit", QPointF(100, 800), {laptop}, QPointF(100, 395)},
        {"remembered off every screen: default corner", QPointF(5000, 5000), {laptop}, QPointF(1084, 16)},
        {"no screens", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = MenuBarPanelPlacement::origin(c.remembered, c.screens, panel);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (c.want) {
            EXPECT_EQ(*got, *c.want);
        }
    }
}

TEST(PanelPlacement, ClampKeepsOversizedPanelsAtTheTopLeft)
{
    const QRectF small(0, 30, 300, 400);
    EXPECT_EQ(MenuBarPanelPlacement::clamp(QPointF(50, 200), small, panel), QPointF(0, 30));
    EXPECT_EQ(MenuBarPanelPlacement::clamp(QPointF(-40, 10), QRectF(0, 30, 1000, 800), panel), QPointF(0, 30));
}

TEST(PanelPlacement, DraggedPointGoesToTheNearestScreenEarlierOnTie)
{
    const std::vector<Screen> two{{QRectF(0, 0, 1000, 800), true}, {QRectF(1200, 0, 1000, 800), false}};
    struct Case {
        QPointF point;
        QPointF want;
    } cases[] = {
        {QPointF(100, 100), QPointF(100, 100)},   // on a screen
        {QPointF(1100, 100), QPointF(660, 100)},  // in the gap, equally near: the first
        {QPointF(1150, 100), QPointF(1200, 100)}, // nearer the second
        {QPointF(500, -300), QPointF(500, 0)},    // above the first
        {QPointF(2500, 700), QPointF(1860, 320)}, // beyond the second's corner
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuBarPanelPlacement::clampToNearestScreen(c.point, two, panel), c.want) << c.point.x();
    EXPECT_EQ(MenuBarPanelPlacement::clampToNearestScreen(QPointF(7, 9), {}, panel), QPointF(7, 9));
}

// The panel keeps clear of the camera bubble's window: where it is when they do not overlap, else
// the nearest side of the bubble where the whole panel fits, else nowhere.
TEST(PanelPlacement, ClearOfTheBubbleAtTheNearestSideThatFits)
{
    const QRectF frame(0, 0, 1920, 1048);
    const QRectF bubble(1480, 732, 360, 268);  // bottom right, 80 in
    const QSizeF panel(340, 800);
    const struct {
        QPointF topLeft;
        std::optional<QPointF> want;
    } cases[] = {
        {{1564, 16}, QPointF(1124, 16)},   // over the bubble's left part: to its left
        {{1000, 16}, QPointF(1000, 16)},   // clear: stays
        {{1140, 16}, QPointF(1140, 16)},   // touching it only: clear
        {{1500, 300}, QPointF(1124, 248)}, // to its left, kept on the frame
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuBarPanelPlacement::clearOf(c.topLeft, panel, bubble, frame), c.want) << c.topLeft.x();
    // Above the bubble when beside it there is no room, the panel short enough.
    EXPECT_EQ(MenuBarPanelPlacement::clearOf(QPointF(40, 600), QSizeF(1800, 300), QRectF(100, 700, 300, 200), frame),
              QPointF(40, 384));
    // A panel that fits nowhere beside it: none.
    EXPECT_EQ(MenuBarPanelPlacement::clearOf(QPointF(0, 0), QSizeF(1900, 1000), bubble, frame), std::nullopt);
}

TEST(PanelPlacement, BesideATrayIconBelowOrAbove)
{
    const QRectF screen(0, 0, 1920, 1080);
    // A tray at the top: below the icon, centred on it, kept 16 px in from the screen's edge.
    EXPECT_EQ(MenuBarPanel::besideTrayIcon(QRect(1800, 0, 24, 24), screen, panel), QPointF(1564, 30));
    EXPECT_EQ(MenuBarPanel::besideTrayIcon(QRect(0, 0, 24, 24), screen, panel), QPointF(16, 30));
    // A tray at the bottom: above the icon.
    EXPECT_EQ(MenuBarPanel::besideTrayIcon(QRect(900, 1050, 24, 24), screen, panel), QPointF(742, 564));
}

// A popover touches its anchor (its arrow bridges the gap), stays inside the panel's width where
// it fits, hangs over a narrower panel evenly, and keeps its arrow on the anchor.
TEST(PanelPopoverPlacement, AttachedToItsAnchorWithinThePanel)
{
    const QRect screen(0, 0, 1920, 1080);
    const QRect panel(1000, 30, 340, 600);
    const struct {
        const char* name;
        QRect anchor;
        QSize size;
        QRect within;
        QPoint topLeft;
        bool below;
        int arrowX;
    } cases[] = {
        {"centred on a middle anchor", {1155, 100, 30, 30}, {250, 200}, panel, {1045, 130}, true, 124},
        {"kept inside on the right", {1300, 100, 30, 30}, {250, 200}, panel, {1090, 130}, true, 224},
        {"kept inside on the left", {1010, 100, 30, 30}, {220, 200}, panel, {1000, 130}, true, 24},
        {"wider than the panel: even overhang", {1290, 300, 30, 30}, {408, 300}, panel, {966, 330}, true, 338},
        {"no room below: above", {1155, 1000, 30, 30}, {200, 300}, panel, {1070, 700}, false, 99},
        {"the screen's edge wins", {0, 100, 30, 30}, {250, 200}, QRect(), {0, 130}, true, 21},
    };
    for (const auto& c : cases) {
        const PanelPopover::Placement p = PanelPopover::place(c.anchor, c.size, c.within, screen);
        EXPECT_EQ(p.topLeft, c.topLeft) << c.name;
        EXPECT_EQ(p.below, c.below) << c.name;
        EXPECT_EQ(p.arrowX, c.arrowX) << c.name;
    }
}

TEST(MicLevelBarTest, HeightFromLevel)
{
    struct Case {
        double level, barHeight;
        bool live;
        double want;
    } cases[] = {
        {0.03, 20, true, 3}, {0.5, 20, true, 10}, {0.01, 20, true, 0.2}, {0.02, 20, true, 0.4}, {0, 20, true, 0},
        {1.0, 18, true, 18}, {0.5, 20, false, 0}, {0.1, 20, true, 3}, {0.2, 20, true, 4},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(MicLevelBar::levelHeight(c.level, c.barHeight, c.live), c.want) << c.level;
}

TEST(ScreenSourceLabelTest, LabelsAndHelp)
{
    const std::vector<ShareableDisplayInfo> one{{11, "Built-in"}};
    const std::vector<ShareableDisplayInfo> two{{11, "Built-in"}, {12, "DELL U2720Q"}};
    const ShareableWindowInfo window{77, "notes.txt", "Editor", 4242};
    const auto area = ScreenShareSelection::areaSelection({11, QRectF(10, 10, 1280.9, 720.4)});
    struct Case {
        ScreenShareSelection selection;
        std::vector<ShareableDisplayInfo> displays;
        uint32_t main;
        QString label;
        QString help;
    } cases[] = {
        {ScreenShareSelection::activeDisplay(), one, 11, "Entire screen", "Recording the entire screen"},
        {ScreenShareSelection::activeDisplay(), two, 12, "DELL U2720Q", "Recording the entire screen"},
        {ScreenShareSelection::activeDisplay(), two, 99, "Entire screen", "Recording the entire screen"},
        {ScreenShareSelection::display(12), two, 11, "DELL U2720Q", "Recording DELL U2720Q"},
        {ScreenShareSelection::display(5), two, 11, "Screen", "Recording display"},
        {ScreenShareSelection::windowSelection(window), one, 11, "Editor \u2014 notes.txt", "Recording Editor \u2014 notes.txt"},
        {area, one, 11, "Selected area (1280 \u00d7 720)", "Recording a selected area (1280 \u00d7 720)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenSourceLabel::label(c.selection, c.displays, c.main), c.label);
        EXPECT_EQ(ScreenSourceLabel::help(c.selection, c.displays, true, false), c.help);
    }
    EXPECT_EQ(ScreenSourceLabel::help(area, one, false, true), "Screen off \u2014 click to choose what to record");
    EXPECT_EQ(ScreenSourceLabel::help(area, one, true, true),
              "Screen capture isn't working \u2014 click to check the display");
}

TEST(QuickSettings, EachRowCyclesThroughItsValues)
{
    EXPECT_EQ(QuickSettingsCycle::next(CountdownDuration::threeSeconds), CountdownDuration::fiveSeconds);
    EXPECT_EQ(QuickSettingsCycle::next(CountdownDuration::fiveSeconds), CountdownDuration::off);
    EXPECT_EQ(QuickSettingsCycle::next(CountdownDuration::off), CountdownDuration::threeSeconds);
    EXPECT_EQ(QuickSettingsCycle::next(RecordingQuality::hd1080), RecordingQuality::hd4k);
    EXPECT_EQ(QuickSettingsCycle::next(RecordingQuality::hd4k), RecordingQuality::hd720);
    EXPECT_EQ(QuickSettingsCycle::next(RecordingQuality::hd720), RecordingQuality::hd1080);
    EXPECT_EQ(QuickSettingsCycle::next(CanvasAspectRatio::wide16x9), CanvasAspectRatio::tall9x16);
    EXPECT_EQ(QuickSettingsCycle::next(CanvasAspectRatio::tall9x16), CanvasAspectRatio::square1x1);
    EXPECT_EQ(QuickSettingsCycle::next(CanvasAspectRatio::square1x1), CanvasAspectRatio::wide16x9);
    EXPECT_EQ(QuickSettingsCycle::countdownText(CountdownDuration::off), "Off");
    EXPECT_EQ(QuickSettingsCycle::countdownText(CountdownDuration::threeSeconds), "3s");
    EXPECT_EQ(QuickSettingsCycle::countdownText(CountdownDuration::fiveSeconds), "5s");
}

TEST(TeleprompterGlyphTest, SquareAndCentredInAWideRectangle)
{
    const QRectF bounds = TeleprompterGlyph::path(QRectF(0, 0, 48, 24)).boundingRect();
    // The glyph's ink spans x 2.67...21.34 and y 4...20.04 of its 24-unit grid, offset by 12.
    EXPECT_NEAR(bounds.left(), 12 + 2.67, 0.01);
    EXPECT_NEAR(bounds.right(), 12 + 21.34, 0.01);
    EXPECT_NEAR(bounds.top(), 4, 0.01);
    EXPECT_NEAR(bounds.bottom(), 20.04, 0.01);
}

TEST(NoticePlacement, TenBelowTheTopAtTheRightEdge)
{
    EXPECT_EQ(MenuBarOcclusionHelperPanel::placement(QRect(0, 32, 1920, 1048), QSize(260, 120)), QPoint(1660, 42));
    EXPECT_EQ(MenuBarOcclusionHelperPanel::placement(QRect(1920, 0, 1280, 1024), QSize(260, 140)), QPoint(2940, 10));
}

TEST(NoticeShortcut, NamedAsX11NamesTheKeys)
{
    using S = SettingsManager;
    EXPECT_EQ(S::hotkeyDisplayString(25, S::shiftModifier | S::commandModifier), "Ctrl+Shift+9");
    EXPECT_EQ(S::hotkeyDisplayString(25, S::controlModifier | S::optionModifier), "Alt+Super+9");
}

TEST(WindowIconTest, PicksTheBestSizeAndRefusesLyingLengths)
{
    // Two images: 2 × 2 red, 4 × 4 green.
    std::vector<uint32_t> cards{2, 2};
    cards.insert(cards.end(), 4, 0xffff0000u);
    cards.insert(cards.end(), {4, 4});
    cards.insert(cards.end(), 16, 0xff00ff00u);
    const QImage big = WindowIcon::parse(cards, 64);
    ASSERT_EQ(big.size(), QSize(4, 4));
    EXPECT_EQ(big.pixel(1, 1), 0xff00ff00u);
    EXPECT_EQ(WindowIcon::parse(cards, 3).size(), QSize(2, 2)); // the largest that fits
    EXPECT_EQ(WindowIcon::parse(cards, 1).size(), QSize(2, 2)); // none fits: the smallest

    // A header that claims more pixels than follow is not read past the end.
    std::vector<uint32_t> lying{100, 100, 0xffffffffu, 0xffffffffu};
    EXPECT_TRUE(WindowIcon::parse(lying, 64).isNull());
    // A size beyond the cap is refused before any allocation.
    std::vector<uint32_t> huge{70000, 70000};
    EXPECT_TRUE(WindowIcon::parse(huge, 64).isNull());
    // A good image followed by garbage keeps the good one.
    std::vector<uint32_t> tail = cards;
    tail.insert(tail.end(), {9, 9, 1});
    EXPECT_EQ(WindowIcon::parse(tail, 64).size(), QSize(4, 4));
    EXPECT_TRUE(WindowIcon::parse({}, 64).isNull());
}

} // namespace

namespace {

// A segment's highlight eases between rest, hover and press over the highlight's transition
// (0.1 s, ease-in-out: half way at half time) instead of jumping.
TEST(PillSegment, TheHighlightEasesOverATenthOfASecond)
{
    orvel::test::FakeMotionClock clock;
    PillSegmentButton segment;
    segment.resize(120, 36);
    EXPECT_EQ(segment.height(), 36);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&segment, &enter);
    EXPECT_DOUBLE_EQ(segment.highlightTarget(), 0.08);
    EXPECT_DOUBLE_EQ(segment.highlightOpacity(), 0);
    const double start = clock.now;
    clock.now = start + 0.05;
    EXPECT_NEAR(segment.highlightOpacity(), 0.04, 1e-9);
    clock.now = start + 0.1;
    EXPECT_DOUBLE_EQ(segment.highlightOpacity(), 0.08);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&segment, &leave);
    EXPECT_DOUBLE_EQ(segment.highlightOpacity(), 0.08);
    clock.now += 0.1;
    EXPECT_DOUBLE_EQ(segment.highlightOpacity(), 0);
}

// The tiles' icons: an application's icon framed at 26 in the empty box and 14 before the caption,
// a symbol at 20 and 10.
TEST(ScreenSourceTileTest, IconSizes)
{
    QImage appIcon(64, 64, QImage::Format_ARGB32);
    appIcon.fill(Qt::red);
    const ScreenSourceTile withApp(QStringLiteral("Editor"), false, QImage(), QString(), appIcon);
    EXPECT_EQ(withApp.iconSide(true), 26);
    EXPECT_EQ(withApp.iconSide(false), 14);
    const ScreenSourceTile withSymbol(QStringLiteral("Display"), true, QImage(), QStringLiteral("display"), QImage());
    EXPECT_EQ(withSymbol.iconSide(true), 20);
    EXPECT_EQ(withSymbol.iconSide(false), 10);
    // Drawn: the application's icon fills 26 x 26 in the middle of the 116 x 74 box.
    ScreenSourceTile tile(QStringLiteral("Editor"), false, QImage(), QString(), appIcon);
    const QImage image = tile.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int width = 0;
    for (int x = 0; x < 116; ++x)
        width += qRed(image.pixel(x, 37)) > 200 && qGreen(image.pixel(x, 37)) < 60;
    EXPECT_NEAR(width, 26, 1);
}

// Stop while the recording is saved: "Saving…" beside its spinner takes no click and is drawn as
// a disabled record button is (half strength, no glow), not at the full coral of one that acts.
TEST(RecordButtonLook, SavingIsDrawnAsADisabledButton)
{
    using namespace std::chrono_literals;
    RecordButton saving(QStringLiteral("Saving\u2026")), disabled(QStringLiteral("Saving\u2026")),
        enabled(QStringLiteral("Saving\u2026"));
    for (RecordButton* b : {&saving, &disabled, &enabled})
        b->resize(300, 76);
    saving.setSymbol(QStringLiteral("progress.indicator"), 14);
    saving.setBusy(true);
    saving.setEnabled(false);
    disabled.setEnabled(false);
    // The capsule's fill at its right end, clear of the label, once the looks have eased there.
    const auto fill = [](RecordButton& b) { return b.grab().toImage().pixelColor(b.width() - 14 - 24, b.height() / 2); };
    const QColor acting = fill(enabled);
    ASSERT_TRUE(orvel::test::waitUntil([&] { return fill(disabled) != acting; }, 5s)) << "a disabled record button kept its full coral";
    EXPECT_TRUE(orvel::test::waitUntil([&] { return fill(saving) == fill(disabled) && fill(saving) != acting; }, 5s))
        << fill(saving).name(QColor::HexArgb).toStdString() << " against " << fill(disabled).name(QColor::HexArgb).toStdString();
}

// The picker's area row: its capsule is the primary colour at 0.06, and at 0.12 at once while the
// pointer is over it.
TEST(ScreenSourcePicker, TheAreaRowDarkensAtOnceUnderThePointer)
{
    ScreenSourcePickerView picker(false, {}, {});
    picker.adjustSize();
    QAbstractButton* row = picker.areaRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->height(), 34);
    // The capsule's fill on the row's middle line, away from its label, and the sheet beside it.
    const auto fill = [&] {
        const QImage image = picker.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QPoint at = row->mapTo(&picker, QPoint(24, row->height() / 2));
        return image.pixelColor(at);
    };
    const QColor sheet = picker.grab().toImage().pixelColor(row->mapTo(&picker, QPoint(0, 0)) + QPoint(-8, 17));
    const QColor primary = OrvelColors::textPrimary();
    const auto expected = [&](double opacity) {
        const double a = primary.alphaF() * opacity;
        return sheet.redF() * (1 - a) + primary.redF() * a;
    };
    EXPECT_NEAR(fill().redF(), expected(0.06), 0.01);
    QEnterEvent enter(QPointF(24, 17), QPointF(24, 17), QPointF(24, 17));
    QApplication::sendEvent(row, &enter);
    EXPECT_NEAR(fill().redF(), expected(0.12), 0.01);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    EXPECT_NEAR(fill().redF(), expected(0.06), 0.01);
}

} // namespace
