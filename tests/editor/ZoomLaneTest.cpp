// The zoom lane as a widget: bars and entries, drags bracketed once, nudges without a bracket,
// menus, cursors in pairs and the edge handles' accessibility.
#include "design/OrvelColors.h"
#include "editor/HatchPattern.h"
#include "editor/ZoomEdgeHandle.h"
#include "editor/ZoomKeyframeTrackView.h"

#include "TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>

using namespace orvel;

namespace {

ZoomKeyframe kf(std::string id, double start, double end, double in, double out, ZoomSource source = ZoomSource::manual)
{
    ZoomKeyframe k;
    k.id = std::move(id);
    k.startTime = start;
    k.endTime = end;
    k.inDuration = in;
    k.outDuration = out;
    k.source = source;
    k.scale = 2;
    k.target = {0.5, 0.5};
    return k;
}

// A lane 1000 points wide over 100 s (10 points a second) with its state held here.
struct Lane {
    std::vector<ZoomKeyframe> keyframes;
    std::optional<std::string> selected;
    bool stopSelected = false;
    int began = 0, ended = 0;
    std::vector<std::string> deletedZooms, deletedPoints, added;
    std::optional<std::tuple<double, double, int>> compactTap;
    std::unique_ptr<ZoomKeyframeTrackView> view;

    explicit Lane(std::vector<ZoomKeyframe> ks, double duration = 100, bool showAutoBars = true)
        : keyframes(std::move(ks))
    {
        ZoomKeyframeTrackView::Inputs in;
        in.keyframes = ZoomBinding<std::vector<ZoomKeyframe>>::over(&keyframes);
        in.selectedID = ZoomBinding<std::optional<std::string>>::over(&selected);
        in.stopSelected = ZoomBinding<bool>::over(&stopSelected);
        in.duration = duration;
        in.showAutoBars = showAutoBars;
        in.onDragBegan = [this] { ++began; };
        in.onDragEnded = [this] { ++ended; };
        in.onDeleteZoom = [this](const std::string& id) { deletedZooms.push_back(id); };
        in.onDeleteFocusPoint = [this](const std::string& id) { deletedPoints.push_back(id); };
        in.onAddFocusPoint = [this](const std::string& id) { added.push_back(id); };
        in.onCompactBarTapped = [this](double s, double e, int n) { compactTap = {s, e, n}; };
        view = std::make_unique<ZoomKeyframeTrackView>(std::move(in));
        view->resize(1000, 30);
        view->show();
        test::processEvents();
    }

    void mouse(QEvent::Type type, QPointF pos, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = {})
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, pos, view->mapToGlobal(pos), button, buttons, mods);
        QApplication::sendEvent(view.get(), &e);
    }
    void drag(QPointF from, std::vector<double> dxs)
    {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (double dx : dxs)
            mouse(QEvent::MouseMove, from + QPointF(dx, 0), Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, from + QPointF(dxs.empty() ? 0 : dxs.back(), 0), Qt::NoButton);
    }
    void key(QWidget* target, int key, Qt::KeyboardModifiers mods = {})
    {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(target, &e);
    }
    QStringList menuAt(QPointF pos)
    {
        std::unique_ptr<QMenu> menu(view->menuAt(pos));
        QStringList out;
        for (QAction* a : menu->actions())
            // A key shown beside an entry is part of what the menu offers, so it is listed too.
            out << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (disabled)"))
                    + (a->shortcut().isEmpty() ? QString() : QStringLiteral(" [%1]").arg(a->shortcut().toString()));
        return out;
    }
    void trigger(QPointF pos, const QString& text)
    {
        std::unique_ptr<QMenu> menu(view->menuAt(pos));
        for (QAction* a : menu->actions())
            if (a->text() == text)
                a->trigger();
    }
};

} // namespace

TEST(ZoomLane, EntriesAndCompactBars)
{
    using K = ZoomKeyframeTrackView::DisplayEntry::Kind;
    Lane lane({kf("m", 10, 20, 1, 1), kf("a", 30, 40, 1, 1, ZoomSource::autoClick),
               kf("b", 35, 45, 1, 1, ZoomSource::autoClick), kf("s", 60, 60.5, 0.2, 0.2, ZoomSource::autoClick)});
    const auto entries = lane.view->displayEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, "kf:m");
    EXPECT_EQ(entries[0].kind, K::manual);
    EXPECT_EQ(entries[1].id, "chain:a");
    EXPECT_EQ(entries[2].id, "chain:s");  // a lone automatic keyframe is a chain bar
    EXPECT_TRUE(lane.view->isCompact(entries[2]));
    EXPECT_EQ(lane.view->barRect(entries[2]).width(), 6.0);  // 5 points drawn 6 wide
    EXPECT_FALSE(lane.view->isCompact(entries[0]));
    lane.view->setShowAutoBars(false);
    EXPECT_EQ(lane.view->displayEntries().size(), 1u);
    // Diamonds still show over an automatic zoom without a bar, not over a manual bar.
    const auto positions = lane.view->focusPointPositions();
    EXPECT_TRUE(positions.count("a") && positions.count("b"));
    EXPECT_FALSE(positions.count("m"));

    // One focus point needs 34.38 points: 3.5 s (35 pt) is full, 3.4 s (34 pt) compact.
    Lane widths({kf("w", 10, 13.5, 1, 1, ZoomSource::autoClick), kf("n", 50, 53.4, 1, 1, ZoomSource::autoClick)});
    const auto we = widths.view->displayEntries();
    EXPECT_FALSE(widths.view->isCompact(we[0]));
    EXPECT_TRUE(widths.view->isCompact(we[1]));

    // Compact bars stay inside the lane.
    Lane edge({kf("e", 99.9, 100.2, 0.1, 0.1)}, 100);
    EXPECT_DOUBLE_EQ(edge.view->barRect(edge.view->displayEntries()[0]).right(), 1000);
}

TEST(ZoomLane, ANarrowBarGrabbedInsideItsMiddleHalfMoves)
{
    // A 4 s zoom, 40 points wide: grabbed 28 points in from its start, beside its stop mark, it
    // moves whole.
    Lane lane({kf("n", 10, 14, 1, 1)});
    ASSERT_FALSE(lane.view->isCompact(lane.view->displayEntries()[0]));
    lane.drag({128, 15}, {20, 50});
    EXPECT_NEAR(lane.keyframes[0].startTime, 15, 1e-9);
    EXPECT_NEAR(lane.keyframes[0].endTime, 19, 1e-9);
    // Its outer quarter still resizes.
    lane.drag({152, 15}, {20, 30});
    EXPECT_NEAR(lane.keyframes[0].startTime, 18, 1e-9);
    EXPECT_NEAR(lane.keyframes[0].endTime, 19, 1e-9);
}

TEST(ZoomLane, DragsAreBracketedOnceAndNudgesAreNot)
{
    Lane lane({kf("m", 10, 20, 1, 1), kf("a", 40, 50, 2, 1), kf("b", 45, 60, 3, 1)});
    // Trailing edge of the manual bar (x 200): under 10 points nothing happens.
    lane.drag({195, 15}, {4, 8});
    EXPECT_EQ(lane.began, 0);
    EXPECT_EQ(lane.keyframes[0].endTime, 20);
    lane.drag({195, 15}, {4, 20, 50, 60});
    EXPECT_EQ(lane.began, 1);
    EXPECT_EQ(lane.ended, 1);
    EXPECT_NEAR(lane.keyframes[0].endTime, 26, 1e-9);
    EXPECT_EQ(lane.selected, std::optional<std::string>("m"));  // a span write selects the zoom

    // The chain's leading edge (x 400) dragged 50 points asks for 45 s, pinned at peak − 0.2.
    lane.drag({405, 15}, {20, 50});
    EXPECT_EQ(lane.began, 2);
    EXPECT_EQ(lane.ended, 2);
    EXPECT_NEAR(lane.keyframes[1].startTime, 41.8, 1e-9);

    // Arrow keys on the selected zoom's edge handle: one frame, ten with Shift, no bracket.
    ZoomEdgeHandle* handle = lane.view->handleFor("kf:m", ZoomBarEdge::trailing);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->focusPolicy(), Qt::StrongFocus);
    lane.key(handle, Qt::Key_Right);
    EXPECT_NEAR(lane.keyframes[0].endTime, 26 + 1.0 / 30, 1e-9);
    lane.key(lane.view->handleFor("kf:m", ZoomBarEdge::trailing), Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_NEAR(lane.keyframes[0].endTime, 26 + 1.0 / 30 - 1.0 / 3, 1e-9);
    EXPECT_EQ(lane.began, 2);
    EXPECT_EQ(lane.ended, 2);
    EXPECT_FALSE(lane.view->dragActive());
    // The unselected chain's handles take no focus and are hidden from assistive technologies.
    ZoomEdgeHandle* other = lane.view->handleFor("chain:a", ZoomBarEdge::leading);
    ASSERT_TRUE(other);
    EXPECT_EQ(lane.selected, std::optional<std::string>("m"));
    EXPECT_FALSE(other->isSelected());
    EXPECT_EQ(other->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(other)->state().invisible);

    // Moving the manual zoom into the chain pushes it clear by 0.05 s.
    const double before = lane.keyframes[0].endTime - lane.keyframes[0].startTime;
    lane.drag({150, 15}, {30, 200});
    EXPECT_EQ(lane.began, 3);
    EXPECT_EQ(lane.ended, 3);
    EXPECT_NEAR(lane.keyframes[0].endTime, lane.keyframes[1].startTime - 0.05, 1e-9);
    EXPECT_NEAR(lane.keyframes[0].endTime - lane.keyframes[0].startTime, before, 1e-9);
}

// With 30-50 s deleted the lane shows edited time: a zoom dragged across the cut lands after it,
// as long as it was, never in the removed footage; so does an edge pulled across it.
TEST(ZoomLane, AZoomDraggedAcrossACutLandsBeyondIt)
{
    Lane lane({kf("m", 22, 28, 0.5, 0.5)});
    const std::vector<EditIntent::Clip> clips{{QUuid::createUuid(), 0, 30, false, 1}, {QUuid::createUuid(), 50, 100, false, 1}};
    lane.view->setDomain(TimelineDomain::fromClips(clips, 0, 100));
    test::processEvents();
    // 80 s remain over 1000 points: the bar sits at 275-350 points; 125 points later is 10 s later
    // in edited time.
    lane.drag({312, 15}, {20, 125});
    ASSERT_EQ(lane.began, 1);
    EXPECT_NEAR(lane.keyframes[0].startTime, 52, 1e-6);
    EXPECT_NEAR(lane.keyframes[0].endTime, 58, 1e-6);

    // Its leading edge (now at 400 points) pulled back 50 points: 4 s earlier in edited time.
    lane.drag({402, 15}, {12, -50});
    EXPECT_EQ(lane.began, 2);
    EXPECT_NEAR(lane.keyframes[0].startTime, 28, 1e-6);
    EXPECT_NEAR(lane.keyframes[0].endTime, 58, 1e-6);
}

TEST(ZoomLane, DiamondsSelectOnClickAndRetimeFromThreePoints)
{
    Lane lane({kf("a", 10, 30, 5, 2), kf("b", 25, 50, 10, 2)});
    const auto positions = lane.view->focusPointPositions();
    const QPointF a(positions.at("a"), 15);
    lane.drag(a, {1});
    EXPECT_EQ(lane.selected, std::optional<std::string>("a"));
    EXPECT_TRUE(lane.stopSelected);
    EXPECT_EQ(lane.began, 0);
    lane.drag(a, {2});
    EXPECT_EQ(lane.began, 0);
    lane.drag(a, {3, 20, 40});
    EXPECT_EQ(lane.began, 1);
    EXPECT_EQ(lane.ended, 1);
    // First of its zoom: edges stay, the peak moves 4 s.
    EXPECT_EQ(lane.keyframes[0].startTime, 10);
    EXPECT_NEAR(lane.keyframes[0].startTime + lane.keyframes[0].inDuration, 19, 1e-9);
}

TEST(ZoomLane, MenusOfferTheirEntries)
{
    Lane lane({kf("m", 10, 20, 1, 1), kf("a", 40, 50, 2, 1, ZoomSource::autoClick),
               kf("b", 45, 60, 3, 1, ZoomSource::autoClick), kf("c", 80, 80.4, 0.1, 0.1)});
    EXPECT_EQ(lane.menuAt({700, 15}), QStringList{"Add Zoom"});
    EXPECT_EQ(lane.menuAt({150, 5}), (QStringList{"Add focus point at playhead", "Delete zoom"}));
    EXPECT_EQ(lane.menuAt({550, 5}),
              (QStringList{"Add focus point at playhead", "Convert to Manual", "Split here", "Delete zoom"}));
    EXPECT_EQ(lane.menuAt({802, 15}), QStringList{"Delete zoom"});
    const double diamond = lane.view->focusPointPositions().at("a");
    EXPECT_EQ(lane.menuAt({diamond, 15}), QStringList{"Delete focus point"});

    lane.trigger({550, 5}, "Delete zoom");
    EXPECT_EQ(lane.deletedZooms, std::vector<std::string>{"a"});
    lane.trigger({150, 5}, "Add focus point at playhead");
    EXPECT_EQ(lane.added, std::vector<std::string>{"m"});
    lane.trigger({diamond, 15}, "Delete focus point");
    EXPECT_EQ(lane.deletedPoints, std::vector<std::string>{"a"});

    lane.trigger({550, 5}, "Convert to Manual");
    EXPECT_EQ(lane.keyframes[1].source, ZoomSource::manual);
    EXPECT_EQ(lane.menuAt({550, 5}), (QStringList{"Add focus point at playhead", "Split here", "Delete zoom"}));
    lane.trigger({550, 5}, "Split here");
    EXPECT_EQ(ZoomCompositor::chains(lane.keyframes).size(), 4u);

    // A lone automatic focus point cannot be deleted on its own.
    Lane single({kf("x", 10, 30, 5, 2, ZoomSource::autoClick)});
    EXPECT_EQ(single.menuAt({single.view->focusPointPositions().at("x"), 15}),
              QStringList{"Delete focus point (disabled)"});

    // "Add Zoom" on an empty 10 s lane at 5 s.
    Lane empty({}, 10);
    empty.trigger({500, 15}, "Add Zoom");
    ASSERT_EQ(empty.keyframes.size(), 1u);
    EXPECT_DOUBLE_EQ(empty.keyframes[0].startTime, 4.5);
    EXPECT_DOUBLE_EQ(empty.keyframes[0].endTime, 6.5);
    EXPECT_EQ(empty.keyframes[0].scale, 1.75);
    EXPECT_EQ(empty.selected, std::optional<std::string>(empty.keyframes[0].id));
    EXPECT_FALSE(empty.stopSelected);

    // In the 0.9 s gap between zooms ending at 3 s and starting at 4 s: 3.05-3.95 s, its ramps
    // a full 0.5 s each.
    Lane gap({kf("x", 1, 3, 0.5, 0.5), kf("y", 4, 6, 0.5, 0.5)}, 10);
    gap.trigger({350, 15}, "Add Zoom");
    ASSERT_EQ(gap.keyframes.size(), 3u);
    const ZoomKeyframe& added = gap.keyframes[1];
    EXPECT_NEAR(added.startTime, 3.05, 1e-9);
    EXPECT_NEAR(added.endTime, 3.95, 1e-9);
    EXPECT_EQ(added.inDuration, 0.5);
    EXPECT_EQ(added.outDuration, 0.5);
    EXPECT_EQ(added.preset, ZoomMotionPreset::smooth);
}

// The stop mark of a manual bar is only tapped: pulled any way, it moves nothing and sends no
// drag; a tap selects its focus point.
TEST(ZoomLane, TheStopMarkDoesNotDrag)
{
    Lane lane({kf("m", 10, 20, 5, 1)});
    const auto entries = lane.view->displayEntries();
    ASSERT_EQ(entries.size(), 1u);
    const QPointF mark = ZoomKeyframeTrackView::stopMarkCenter({"m", 0.5}, false, lane.view->barRect(entries[0]));
    const auto before = lane.keyframes;
    for (const std::vector<double>& pulls : {std::vector<double>{4, 10, 40}, std::vector<double>{-12, -60}}) {
        lane.drag(mark, pulls);
        EXPECT_EQ(lane.keyframes, before);
        EXPECT_EQ(lane.began, 0);
        EXPECT_EQ(lane.ended, 0);
        EXPECT_FALSE(lane.stopSelected);
    }
    lane.drag(mark, {1});
    EXPECT_EQ(lane.selected, std::optional<std::string>("m"));
    EXPECT_TRUE(lane.stopSelected);
    EXPECT_EQ(lane.keyframes, before);
}

TEST(ZoomLane, CompactTapAndCursorPairs)
{
    Lane lane({kf("c", 80, 80.4, 0.1, 0.1)});
    lane.drag({802, 15}, {});
    ASSERT_TRUE(lane.compactTap);
    EXPECT_EQ(std::get<2>(*lane.compactTap), 1);
    EXPECT_DOUBLE_EQ(std::get<0>(*lane.compactTap), 80);
    EXPECT_EQ(lane.selected, std::optional<std::string>("c"));

    // The pointer rests on the compact bar: its zoom-in cursor is the one pushed.
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    lane.mouse(QEvent::MouseMove, {803, 15}, Qt::NoButton);
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    lane.mouse(QEvent::MouseMove, {300, 15}, Qt::NoButton);  // background: popped
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    lane.mouse(QEvent::MouseMove, {802, 15}, Qt::NoButton);
    lane.view.reset();  // going away pops what it pushed
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// A manual bar shows the open hand over the whole of it, its stop mark too; a chain bar and its
// diamonds the pointing hand, which a retime keeps; the edges the resize cursor.
TEST(ZoomLane, CursorsFollowTheBarUnderThePointer)
{
    const auto shape = []() -> std::optional<Qt::CursorShape> {
        const QCursor* c = QGuiApplication::overrideCursor();
        return c ? std::optional(c->shape()) : std::nullopt;
    };
    Lane chain({kf("a", 10, 30, 5, 2), kf("b", 25, 50, 10, 2)});
    const double diamond = chain.view->focusPointPositions().at("a");
    chain.mouse(QEvent::MouseMove, {250, 15}, Qt::NoButton);
    EXPECT_EQ(shape(), Qt::PointingHandCursor);
    chain.mouse(QEvent::MouseMove, {101, 15}, Qt::NoButton);
    EXPECT_EQ(shape(), Qt::SizeHorCursor);
    chain.mouse(QEvent::MouseMove, {diamond, 15}, Qt::NoButton);
    EXPECT_EQ(shape(), Qt::PointingHandCursor);
    chain.mouse(QEvent::MouseButtonPress, {diamond, 15}, Qt::LeftButton);
    chain.mouse(QEvent::MouseMove, {diamond + 20, 15}, Qt::LeftButton);
    EXPECT_EQ(chain.began, 1);
    EXPECT_EQ(shape(), Qt::PointingHandCursor);
    chain.mouse(QEvent::MouseButtonRelease, {diamond + 20, 15}, Qt::NoButton);
    chain.view.reset();

    Lane manual({kf("m", 10, 20, 5, 1)});
    const QRectF bar = manual.view->barRect(manual.view->displayEntries().at(0));
    const QPointF mark = ZoomKeyframeTrackView::stopMarkCenter({"m", 0.5}, false, bar);
    manual.mouse(QEvent::MouseMove, mark, Qt::NoButton);
    EXPECT_EQ(shape(), Qt::OpenHandCursor);
    const QPointF body(bar.left() + bar.width() * 0.25, 15);
    manual.mouse(QEvent::MouseMove, body, Qt::NoButton);
    EXPECT_EQ(shape(), Qt::OpenHandCursor);
    manual.mouse(QEvent::MouseButtonPress, body, Qt::LeftButton);
    manual.mouse(QEvent::MouseMove, body + QPointF(20, 0), Qt::LeftButton);
    EXPECT_EQ(manual.began, 1);
    EXPECT_EQ(shape(), Qt::OpenHandCursor);
    manual.mouse(QEvent::MouseButtonRelease, body + QPointF(20, 0), Qt::NoButton);
}

TEST(ZoomLane, EdgeHandlesSpeakTheirTime)
{
    Lane lane({kf("m", 65.04, 80, 1, 1)});
    lane.selected = "m";
    lane.view->refresh();
    ZoomEdgeHandle* handle = lane.view->handleFor("kf:m", ZoomBarEdge::leading);
    ASSERT_TRUE(handle);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(handle);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Zoom start edge"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("1:05.0"));
    EXPECT_FALSE(a->state().invisible);
    ASSERT_TRUE(a->actionInterface());
    a->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_NEAR(lane.keyframes[0].startTime, 65.04 + 1.0 / 30, 1e-9);
    EXPECT_EQ(lane.began, 0);

    // Each edge reads its nearest tenth, half a tenth up and across a minute.
    Lane carried({kf("n", 0.05, 59.96, 1, 1)});
    carried.selected = "n";
    carried.view->refresh();
    const std::pair<ZoomBarEdge, const char*> edges[] = {{ZoomBarEdge::leading, "0:00.1"},
                                                         {ZoomBarEdge::trailing, "1:00.0"}};
    for (const auto& [edge, text] : edges) {
        ZoomEdgeHandle* h = carried.view->handleFor("kf:n", edge);
        ASSERT_TRUE(h);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(h)->text(QAccessible::Value), QString::fromLatin1(text));
    }
}

// The hatching over a zoom bar: 45° lines, spacing apart, from one bar height before the bar to one
// after it, in the rectangle's own coordinates; the line width never changes the lines.
TEST(ZoomLane, HatchLinesCrossTheBarAtFortyFiveDegrees)
{
    const auto lines = [](const HatchPattern& hatch, const QRectF& rect) {
        const QPainterPath path = hatch.path(rect);
        std::vector<std::pair<QPointF, QPointF>> out;
        for (int i = 0; i + 1 < path.elementCount(); i += 2) {
            EXPECT_TRUE(path.elementAt(i).isMoveTo());
            EXPECT_TRUE(path.elementAt(i + 1).isLineTo());
            out.push_back({path.elementAt(i), path.elementAt(i + 1)});
        }
        EXPECT_EQ(path.elementCount() % 2, 0);
        return out;
    };
    const auto ten = lines(HatchPattern{4, 1}, QRectF(0, 0, 10, 4));
    ASSERT_EQ(ten.size(), 5u);
    const double starts[] = {-4, 0, 4, 8, 12};
    for (size_t i = 0; i < ten.size(); ++i) {
        EXPECT_EQ(ten[i].first, QPointF(starts[i], 0));
        EXPECT_EQ(ten[i].second, QPointF(starts[i] + 4, 4));
    }
    // Another line width, the same lines; a bar elsewhere, the same lines moved with it.
    const auto wide = lines(HatchPattern{4, 3}, QRectF(0, 0, 10, 4));
    EXPECT_EQ(wide, ten);
    const auto moved = lines(HatchPattern{4, 1}, QRectF(20, 30, 10, 4));
    ASSERT_EQ(moved.size(), ten.size());
    EXPECT_EQ(moved.front().first, QPointF(16, 30));
    EXPECT_EQ(moved.back().second, QPointF(36, 34));
    // The last line may start exactly one height past the bar.
    EXPECT_EQ(lines(HatchPattern{7, 1}, QRectF(0, 0, 10, 4)).size(), 3u);  // -4, 3, 10; 17 > 14
    EXPECT_EQ(lines(HatchPattern{6, 1}, QRectF(0, 0, 6, 4)).size(), 3u);   // -4, 2, 8; 14 > 10
    EXPECT_EQ(lines(HatchPattern{2, 1}, QRectF(0, 0, 2, 2)).size(), 4u);   // -2, 0, 2, 4 = w + h
}

// A selected zoom's edge under keyboard focus: a white ring inside the strip, glowing in the zoom
// accent past the bar's edge, and nothing of either without focus.
TEST(ZoomLane, AFocusedEdgeRingsAndGlowsPastTheBar)
{
    Lane lane({kf("m", 10, 20, 1, 1)});  // the bar from x 100 to 200
    lane.selected = "m";
    lane.view->refresh();
    test::processEvents();
    ZoomEdgeHandle* handle = lane.view->handleFor("kf:m", ZoomBarEdge::trailing);
    ASSERT_TRUE(handle);
    const QRect strip = handle->geometry();
    const int y = strip.center().y();
    const auto shot = [&] { return lane.view->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QImage before = shot();
    lane.view->activateWindow();
    QApplication::setActiveWindow(lane.view.get());
    handle->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return handle->hasFocus(); }, std::chrono::seconds(5)));
    test::processEvents();
    const QImage after = shot();
    // How far a pixel moved from the unfocused picture towards the accent (1: the accent itself).
    const QColor accent = OrvelColors::zoomAccent();
    const auto towardsAccent = [&](QPoint at) {
        const QColor a = before.pixelColor(at), b = after.pixelColor(at);
        const double dr = accent.red() - a.red(), dg = accent.green() - a.green(), db = accent.blue() - a.blue();
        return ((b.red() - a.red()) * dr + (b.green() - a.green()) * dg + (b.blue() - a.blue()) * db)
            / std::max(1.0, dr * dr + dg * dg + db * db);
    };
    EXPECT_GE(qGray(after.pixel(strip.right(), y)), 235) << "no white ring at the strip's edge";
    const double glow = towardsAccent(QPoint(strip.right() + 1, y));
    std::printf("glow just past the bar: %.2f of the way to the accent\n", glow);
    EXPECT_GT(glow, 0.2) << "the glow past the bar's edge is faint or missing";
    EXPECT_LT(towardsAccent(QPoint(strip.right() + 8, y)), 0.02) << "the glow reaches too far";

    handle->clearFocus();
    test::processEvents();
    EXPECT_EQ(shot(), before) << "ring or glow left after focus went";
}
