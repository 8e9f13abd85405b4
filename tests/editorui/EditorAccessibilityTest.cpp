// What assistive technology is told of the editor window: the sound of each clip tile, the zoom
// target picker's area and dots (and how its area follows a new zoom level), and a layout
// section's selection once the section is no longer selected.

#include "DesktopMotionSetting.h"
#include "EditorWindowFixture.h"

#include "design/OrvelColors.h"
#include "edit/LayoutTrackView.h"
#include "editor/ZoomInspectorView.h"
#include "editor/ZoomKeyframeTrackView.h"
#include "editor/ZoomLevelField.h"
#include "editor/ZoomTargetPickerView.h"
#include "platform/desktop/ReducedMotion.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

// Every element below root (depth first) whose name matches.
QList<QAccessibleInterface*> elementsNamed(QAccessibleInterface* root, const std::function<bool(const QString&)>& match,
                                           int depth = 40)
{
    QList<QAccessibleInterface*> found;
    if (!root || depth <= 0)
        return found;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* c = root->child(i);
        if (!c)
            continue;
        if (match(c->text(QAccessible::Name)))
            found << c;
        found << elementsNamed(c, match, depth - 1);
    }
    return found;
}

QList<QAccessibleInterface*> elementsNamed(QWidget* root, const QString& name)
{
    return elementsNamed(QAccessible::queryAccessibleInterface(root), [&](const QString& n) { return n == name; });
}

QStringList namesBelow(QAccessibleInterface* root)
{
    QStringList names;
    for (int i = 0; root && i < root->childCount(); ++i)
        if (QAccessibleInterface* c = root->child(i))
            names << c->text(QAccessible::Name);
    return names;
}

} // namespace

// A recording with sound: its one tile tells assistive technology of its waveform, over the
// waveform strip along the tile's bottom; split at the playhead, each of the two tiles does.
TEST(EditorUiAccessibility, EachClipTileTellsOfItsWaveform)
{
    OpenedRecording r(6.0);
    r.stateServices.loadWaveform = RecordingEditorState::Services::live().loadWaveform;
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    ASSERT_TRUE(waitUntil([&] { return r.state()->waveform().has_value(); }, 30s));
    QWidget* lane = r.timeline()->clipLane();
    const QRect laneOnScreen(lane->mapToGlobal(QPoint(0, 0)), lane->size());
    const int bandTop = laneOnScreen.top() + int(TimelineGeometry::trackHeight - TimelineGeometry::waveformStripHeight);

    const auto strips = [&] {
        QList<QRect> rects;
        for (QAccessibleInterface* e : elementsNamed(r.panel.get(), QStringLiteral("Audio waveform"))) {
            EXPECT_EQ(e->role(), QAccessible::Graphic);
            rects << e->rect();
        }
        return rects;
    };
    QList<QRect> one = strips();
    ASSERT_EQ(one.size(), 1) << "the tile's waveform is not told";
    EXPECT_NEAR(one[0].top(), bandTop, 1);
    EXPECT_NEAR(one[0].height(), TimelineGeometry::waveformStripHeight, 1);
    EXPECT_NEAR(one[0].left(), laneOnScreen.left() + TimelineGeometry::handleWidth, 1);
    EXPECT_NEAR(one[0].right(), laneOnScreen.right() - TimelineGeometry::handleWidth, 2);

    // The playhead put in the middle with a click on the lane, then Split.
    clickAt(r.onLane(lane->width() / 2.0));
    ASSERT_TRUE(waitUntil([&] { return r.state()->playbackPosition() > 2 && r.state()->playbackPosition() < 4; }, 10s));
    OrvelButton* split = r.panel->view()->transportBar()->splitButton();
    ASSERT_TRUE(waitUntil([&] { return split->isVisible() && split->isEnabled(); }, 5s));
    clickAt(globalCenter(split));
    ASSERT_TRUE(waitUntil([&] { return r.state()->clips().size() == 2; }, 5s));
    QList<QRect> two;
    ASSERT_TRUE(waitUntil([&] { return (two = strips()).size() == 2; }, 5s)) << strips().size() << " waveforms told";
    EXPECT_LT(two[0].right(), two[1].left()) << "the tiles' waveforms overlap";
    for (const QRect& band : two) {
        EXPECT_NEAR(band.top(), bandTop, 1);
        EXPECT_TRUE(laneOnScreen.contains(band)) << "a waveform off its lane";
    }
}

namespace {

// A zoom of three focus points, the second and third at the same place.
QByteArray zoomOfThreeFocusPoints()
{
    return R"({"version":3,"zoom_timings":[
        {"id":"aaaa0001","start":1.0,"end":3.0,"in":0.5,"out":0.5,"scale":2.0,"target":{"x":0.3,"y":0.3},"preset":"smooth","source":"manual"},
        {"id":"aaaa0002","start":2.5,"end":4.5,"in":0.5,"out":0.5,"scale":2.0,"target":{"x":0.7,"y":0.65},"preset":"smooth","source":"manual"},
        {"id":"aaaa0003","start":4.0,"end":6.0,"in":0.5,"out":0.5,"scale":2.0,"target":{"x":0.7,"y":0.65},"preset":"smooth","source":"manual"}]})";
}

// The drawn zoom area's width: the span of its border (the zoom accent) across its middle row.
int drawnAreaWidth(ZoomTargetPickerView* picker, const QRectF& around)
{
    const QImage shot = picker->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ratio = shot.width() / double(std::max(1, picker->width()));
    const QColor accent = OrvelColors::zoomAccent();
    const int y = int(std::lround(around.center().y() * ratio));
    int first = -1, last = -1;
    for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue()) < 60) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    return first < 0 ? 0 : int(std::lround((last - first + 1) / ratio));
}

} // namespace

// The picker of a zoom whose second and third focus points coincide: the first one's area and one
// dot "Focus 2–3", a button that selects the second focus point when pressed. A zoom level typed
// into the inspector reaches the drawn area over 0.12 s; with the desktop asking for less motion,
// at once.
TEST(EditorUiAccessibility, ZoomPickerDotsAreButtonsAndTheAreaEasesToANewLevel)
{
    DesktopMotionSetting desktop;
    ASSERT_TRUE(desktop.owned());
    desktop.say(false);
    ASSERT_TRUE(waitUntil([] { return !ReducedMotion::shared().isOn(); }, 5s));

    OpenedRecording r(8.0);
    r.eventsJson = zoomOfThreeFocusPoints();
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    ASSERT_EQ(state->keyframes().size(), 3u);

    // The zoom chosen on its lane, then its first focus point in the inspector.
    auto* zoomLane = r.panel->findChild<ZoomKeyframeTrackView*>();
    ASSERT_NE(zoomLane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return zoomLane->isVisible() && !zoomLane->displayEntries().empty(); }, 10s));
    const QRectF bar = zoomLane->barRect(zoomLane->displayEntries().front());
    clickAt(zoomLane->mapToGlobal(QPoint(int(bar.left() + bar.width() * 0.3), int(bar.center().y()))));
    ASSERT_TRUE(waitUntil([&] { return state->selectedKeyframeID().has_value(); }, 5s));
    ZoomInspectorView* inspector = r.lanes()->inspector();
    ASSERT_TRUE(waitUntil([&] { return inspector->isVisible(); }, 5s));
    QAbstractButton* firstPoint = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* b : inspector->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->accessibleName().startsWith(QStringLiteral("Focus point 1, ")))
                firstPoint = b;
        return firstPoint != nullptr;
    }, 5s));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(firstPoint));
    clickAt(globalCenter(firstPoint));
    ASSERT_TRUE(waitUntil([&] { return state->zoomStopExplicitlySelected() && state->selectedKeyframeID() == std::optional<std::string>("aaaa0001"); }, 5s));

    ZoomTargetPickerView* picker = inspector->picker();
    ASSERT_NO_FATAL_FAILURE(bringIntoView(picker));
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(picker);
    ASSERT_NE(tree, nullptr);
    const QString shared = QStringLiteral("Focus 2") + QChar(0x2013) + QStringLiteral("3");
    EXPECT_EQ(namesBelow(tree), (QStringList{QStringLiteral("Zoom area"), shared}));
    QList<QAccessibleInterface*> dots = elementsNamed(r.panel.get(), shared);
    ASSERT_EQ(dots.size(), 1);
    QAccessibleInterface* dot = dots.front();
    EXPECT_EQ(dot->role(), QAccessible::Button);
    // Where the dot is drawn: the second focus point's place in the picker.
    const RectD frame = picker->frameRect();
    const QPoint dotCentre = picker->mapToGlobal(QPoint(int(frame.width * 0.7), int(frame.height * 0.65)));
    EXPECT_TRUE(dot->rect().contains(dotCentre)) << "the dot is told at another place";
    const QRect area = elementsNamed(r.panel.get(), QStringLiteral("Zoom area")).value(0)->rect();
    EXPECT_TRUE(area.contains(picker->mapToGlobal(QPoint(int(frame.width * 0.3), int(frame.height * 0.3)))));

    // Pressed as a screen reader's user presses it: the second focus point is chosen.
    QAccessibleActionInterface* press = dot->actionInterface();
    ASSERT_NE(press, nullptr);
    ASSERT_TRUE(press->actionNames().contains(QAccessibleActionInterface::pressAction()));
    press->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitUntil([&] { return state->selectedKeyframeID() == std::optional<std::string>("aaaa0002"); }, 5s));
    EXPECT_TRUE(waitUntil([&] { return namesBelow(tree).contains(QStringLiteral("Focus 1")); }, 5s))
        << namesBelow(tree).join(QStringLiteral(", ")).toStdString();

    // A new level typed in: on a clock of the test's own, the area is drawn on its way at 0.06 s
    // and arrives by 0.12 s.
    auto now = std::make_shared<double>(100.0);
    picker->clock = [now] { return *now; };
    ZoomLevelField* field = inspector->levelField();
    const auto typeLevel = [&](const QString& level, double scale) {
        ASSERT_NO_FATAL_FAILURE(bringIntoView(field));
        clickAt(globalCenter(field));
        ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, 5s));
        key(QStringLiteral("ctrl+a"));
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), level});
        key(QStringLiteral("Return"));
        ASSERT_TRUE(waitUntil([&] { return picker->activeStop() && picker->activeStop()->scale == scale; }, 5s));
    };
    const QRectF before = *picker->shownHole();
    const int widthBefore = drawnAreaWidth(picker, before);
    EXPECT_NEAR(widthBefore, frame.width / 2, 3);
    ASSERT_NO_FATAL_FAILURE(typeLevel(QStringLiteral("3"), 3.0));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(picker));
    *now += 0.06;
    picker->repaint();
    const int midway = drawnAreaWidth(picker, *picker->shownHole());
    EXPECT_LT(midway, widthBefore - 5) << "the area has not begun to shrink";
    EXPECT_GT(midway, frame.width / 3 + 5) << "the area reached the new level at once";
    *now += 0.07;
    picker->repaint();
    EXPECT_NEAR(drawnAreaWidth(picker, *picker->shownHole()), frame.width / 3, 3);

    // The desktop asks for less motion: the next level is drawn at once.
    desktop.say(true);
    ASSERT_TRUE(waitUntil([] { return ReducedMotion::shared().isOn(); }, 5s)) << "the desktop's setting never arrived";
    ASSERT_NO_FATAL_FAILURE(typeLevel(QStringLiteral("2"), 2.0));
    ASSERT_NO_FATAL_FAILURE(bringIntoView(picker));
    *now += 0.03;
    picker->repaint();
    EXPECT_NEAR(drawnAreaWidth(picker, *picker->shownHole()), frame.width / 2, 3);
    desktop.say(false);
    ASSERT_TRUE(waitUntil([] { return !ReducedMotion::shared().isOn(); }, 5s));
}

// Two layout sections: the second chosen on the layout lane is said to be selected; a click on
// the clip lane deselects it, and nothing in the window still says it is.
TEST(EditorUiAccessibility, ALayoutSectionNoLongerSelectedIsNoLongerSaidSelected)
{
    OpenedRecording r(8.0);
    withCamera(r);
    r.eventsJson = R"({"version":3,"output_resolution":{"w":640,"h":360},
        "camera_overlay_pip":{"scale":0.25,"offset_x":0.05,"offset_y":0.05},"camera_overlay_shadow_enabled":false,
        "layout_timings":[{"id":"a1b2c3d4","timing":0,"timing_type":"layout","layout_type":"PICTURE_IN_PICTURE_FRAMED_BOTTOM_RIGHT",
            "slots":[{"source":"screen","scale":1,"offset":{"x":0,"y":0}},{"source":"camera","scale":0.25,"offset":{"x":0.05,"y":0.05}}],"transition":null},
                          {"id":"b2c3d4e5","timing":4,"timing_type":"layout","layout_type":"PRIMARY",
            "slots":[{"source":"screen","scale":1,"offset":{"x":0,"y":0}}],"transition":null}]})";
    ASSERT_TRUE(r.open());
    ASSERT_NO_FATAL_FAILURE(r.settlePaused());
    RecordingEditorState* state = r.state();
    ASSERT_EQ(state->layoutSegments().size(), 2u);
    auto* layoutLane = r.panel->findChild<LayoutTrackView*>();
    ASSERT_NE(layoutLane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return layoutLane->isVisible(); }, 5s));
    const auto saysSelected = [&] {
        return elementsNamed(QAccessible::queryAccessibleInterface(r.panel.get()),
                             [](const QString& n) { return n.endsWith(QStringLiteral(" selected")); });
    };

    // A loaded machine may take the click before the pointer's move: clicked again then.
    const auto secondSelected = [&] { return state->selectedLayoutSegmentID() == std::optional<std::string>("b2c3d4e5"); };
    for (int attempt = 0; attempt < 3 && !secondSelected(); ++attempt) {
        const RectD cell = layoutLane->cellFrame(1);
        clickAt(layoutLane->mapToGlobal(QPoint(int(cell.x + cell.width / 2), int(cell.y + cell.height / 2))));
        waitUntil(secondSelected, 5s);
    }
    ASSERT_TRUE(secondSelected()) << "the second section was never selected";
    ASSERT_TRUE(waitUntil([&] { return saysSelected().size() == 1; }, 5s));
    EXPECT_EQ(saysSelected().front()->text(QAccessible::Name), QStringLiteral("Layout 2 selected"));

    clickAt(r.onLane(r.timeline()->clipLane()->width() * 0.25));
    ASSERT_TRUE(waitUntil([&] { return !state->selectedLayoutSegmentID().has_value(); }, 5s)) << "the lane click kept the section";
    processEvents(300ms);
    QStringList still;
    for (QAccessibleInterface* e : saysSelected())
        still << e->text(QAccessible::Name);
    EXPECT_TRUE(still.isEmpty()) << "still said: " << still.join(QStringLiteral(", ")).toStdString();
}
