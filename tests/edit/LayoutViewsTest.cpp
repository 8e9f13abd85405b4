/*
 * Exercises the layout lane, the layout panel and the option tiles as widgets, sending them
 * clicks, drags and playhead positions. The lane and the panel each work on a LayoutSegmentsModel
 * that the test owns, so a test acts on the view and then reads the segments and the selection
 * back from the model. The model is declared before its view so that it outlives it, and size and
 * duration are set before any position is used, because the lane maps time to pixels from them.
 * Static helpers for geometry and derived values are checked without a widget.
 */
#include "design/OrvelColors.h"
#include "edit/LayoutOptionButton.h"
#include "edit/LayoutPanelView.h"
#include "edit/LayoutTrackView.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using T = EditorLayoutType;

namespace {

EditorLayoutSegment seg(const std::string& id, double start, T type = T::pipBottomRight)
{
    return { id, start, type, 0, std::nullopt, std::nullopt };
}

std::vector<double> starts(const LayoutSegmentsModel& m)
{
    std::vector<double> out;
    for (const auto& s : m.segments())
        out.push_back(s.startTime);
    return out;
}

void expectRect(const std::optional<RectD>& r, RectD e, const char* what)
{
    ASSERT_TRUE(r) << what;
    EXPECT_NEAR(r->x, e.x, 1e-9) << what;
    EXPECT_NEAR(r->y, e.y, 1e-9) << what;
    EXPECT_NEAR(r->width, e.width, 1e-9) << what;
    EXPECT_NEAR(r->height, e.height, 1e-9) << what;
}

// Events are sent straight to the widget and handled before sendEvent returns, so the caller can
// check the model on the next line.
void click(QWidget* w, QPointF at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // On a release, Qt's set of held buttons no longer includes the one let go, hence NoButton
    // beside LeftButton.
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
        Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

bool isNewID(const std::string& id)
{
    return id.size() == 8 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

TEST(LayoutTrackView, GeometryWithAndWithoutGaps)
{
    LayoutSegmentsModel model;
    model.setSegments({ seg("a", 0) });
    LayoutTrackView lane(&model);
    lane.resize(600, 30);
    lane.setDuration(12);
    EXPECT_EQ(lane.cellFrame(0), (RectD { 0, 0, 600, 30 }));
    // The first segment has no boundary to grab, so its hit frame is empty.
    EXPECT_EQ(lane.boundaryHitFrame(0), RectD {});

    // Clips [0, 4) and [6, 10) of 10 s: the gap (4, 6) collapses.
    model.setSegments({ seg("a", 0), seg("b", 5), seg("c", 5.5), seg("d", 8) });
    lane.setDuration(10);
    lane.setDomain(TimelineDomain(0, 10, { { 4, 6 } }));
    // The 8 s that remain span the lane: 75 points a second.
    EXPECT_NEAR(lane.cellFrame(1).x, 300, 1e-9); // drawn from the gap's collapsed position
    // Segments "b" at 5 and "c" at 5.5 both collapse to second 4, which is 4 * 75 = 300. The cell
    // would have no width, so it gets the minimum of 14.
    EXPECT_EQ(lane.cellFrame(1).width, 14); // start and end in the same gap
    EXPECT_NEAR(lane.cellFrame(2).x, 300, 1e-9);
    // Segment "d" at 8 lies 2 s after the gap and so maps to second 6, or 450 pixels; "c" spans
    // from 300 to there.
    EXPECT_NEAR(lane.cellFrame(2).width, 150, 1e-9);
    // The hit area begins 5 pixels left of the mark, so the pointer need not land on it exactly.
    EXPECT_NEAR(lane.boundaryHitFrame(3).x, 450 - 5, 1e-9);
    EXPECT_NEAR(lane.cellFrame(3).x + lane.cellFrame(3).width, 600, 1e-9); // the last cell reaches the end
}

TEST(LayoutTrackView, BoundaryDragClampsBetweenNeighbours)
{
    LayoutSegmentsModel model;
    model.setSegments({ seg("a", 0), seg("b", 5), seg("c", 9) });
    LayoutTrackView lane(&model);
    lane.resize(1200, 30);
    lane.setDuration(12);
    int began = 0, ended = 0;
    lane.onBoundaryDragBegan = [&] { ++began; };
    lane.onBoundaryDragEnded = [&] { ++ended; };

    // The lane shows 100 pixels a second. The first call of a drag records the offset between
    // pointer and mark, here 3, and so leaves the start at 5.
    lane.dragBoundary("b", 503); // grabbed 3 px right of the mark at 500
    EXPECT_EQ(model.selectedID(), "b");
    EXPECT_NEAR(model.segments()[1].startTime, 5, 1e-9);
    lane.dragBoundary("b", -400);
    // A boundary stays at least 0.1 s from its neighbours, which allows 0.1 to 8.9 between starts
    // of 0 and 9.
    EXPECT_NEAR(model.segments()[1].startTime, 0.1, 1e-9);
    lane.dragBoundary("b", 5000);
    EXPECT_NEAR(model.segments()[1].startTime, 8.9, 1e-9);
    lane.dragBoundary("b", 703);
    // The offset from the first call still holds after both clamps: (703 - 3) / 100 is 7, not
    // 7.03.
    EXPECT_NEAR(model.segments()[1].startTime, 7, 1e-9);
    lane.endBoundaryDrag();
    // Four dragBoundary calls made up one drag. It lasts until endBoundaryDrag, which must be
    // called before another boundary is taken.
    EXPECT_EQ(began, 1);
    EXPECT_EQ(ended, 1);

    // Neighbours less than 0.2 s apart: nothing moves.
    model.setSegments({ seg("a", 0), seg("b", 5), seg("c", 5.15) });
    lane.dragBoundary("b", 100);
    EXPECT_EQ(starts(model), (std::vector<double> { 0, 5, 5.15 }));
    lane.endBoundaryDrag();

    // The first segment never moves; a vanished id still selects and announces.
    lane.dragBoundary("a", 600);
    EXPECT_EQ(model.segments()[0].startTime, 0);
    lane.endBoundaryDrag();
    lane.dragBoundary("gone", 600);
    EXPECT_EQ(model.selectedID(), "gone");
    EXPECT_EQ(starts(model), (std::vector<double> { 0, 5, 5.15 }));
    lane.endBoundaryDrag();
    // Four drags have been started and ended by now. The callbacks count drags, whether or not a
    // segment moved.
    EXPECT_EQ(began, 4);
    EXPECT_EQ(ended, 4);
}

TEST(LayoutTrackView, AddLayoutAndTaps)
{
    LayoutSegmentsModel model;
    auto styled = seg("b", 6, T::gridCameraLeft);
    styled.cameraStyle = LayoutSlotStyle::defaultStyle(T::gridCameraLeft, true);
    model.setSegments({ seg("a", 0), styled });
    LayoutTrackView lane(&model);
    lane.resize(1200, 30);
    lane.setDuration(12);

    lane.setPlaybackPosition(2);
    // The playhead is preferred when it lies inside the segment asked about; 2 is within the first
    // one, from 0 to 6.
    EXPECT_EQ(lane.addLayoutTime(0), 2);
    // The last segment runs from 6 to the duration of 12, so its midpoint is 9.
    EXPECT_EQ(lane.addLayoutTime(1), 9); // the playhead lies outside: the midpoint
    lane.setPlaybackPosition(6.05);
    EXPECT_EQ(lane.addLayoutTime(1), 9); // refused at the playhead: the midpoint
    model.setSegments({ seg("a", 0), styled, seg("c", 6.15) });
    // The segment is now 6 to 6.15, and its middle is 0.075 from either end, too close to split.
    EXPECT_FALSE(lane.addLayoutTime(1)); // midpoint 6.075 refused too

    model.setSegments({ seg("a", 0), styled });
    // Adding at 8 splits "b": the new segment takes over its type and styles, but gets its own id,
    // a 0.4 transition and the selection.
    lane.addLayout(8);
    ASSERT_EQ(model.segments().size(), 3u);
    const auto& added = model.segments()[2];
    EXPECT_TRUE(isNewID(added.id)) << added.id;
    EXPECT_EQ(added.startTime, 8);
    EXPECT_EQ(added.transitionDuration, 0.4);
    EXPECT_EQ(added.type, T::gridCameraLeft);
    EXPECT_EQ(added.cameraStyle, styled.cameraStyle);
    EXPECT_EQ(model.selectedID(), added.id);

    model.setSelectedID(std::nullopt);
    // At 100 pixels a second this is 1 s, inside "a". Tapping a selected segment again clears the
    // selection, as the second click shows.
    click(&lane, { 100, 15 });
    EXPECT_EQ(model.selectedID(), "a");
    click(&lane, { 100, 15 });
    EXPECT_FALSE(model.selectedID());
    click(&lane, { 700, 15 });
    EXPECT_EQ(model.selectedID(), "b");
}

TEST(LayoutTrackView, OpenEdgeBorderLeavesInnerSidesOpen)
{
    const QRectF r(0, 0, 100, 24);
    const QPainterPath closed = LayoutTrackView::openEdgeBorder(r, 4, 2, false, false);
    const QPainterPath open = LayoutTrackView::openEdgeBorder(r, 4, 2, true, true);
    // The path is inset by half the line width, 1 pixel, so a stroke 2 wide stays within the 100
    // by 24 rectangle.
    EXPECT_EQ(closed.boundingRect(), QRectF(1, 1, 98, 22));
    // Both sides open: two horizontal strokes, no vertical edge.
    ASSERT_EQ(open.elementCount(), 4);
    EXPECT_EQ(QPointF(open.elementAt(0)), QPointF(1, 1));
    EXPECT_EQ(QPointF(open.elementAt(1)), QPointF(99, 1));
    // The second stroke begins with a move, so no line joins the top edge to the bottom one. It
    // runs from right to left and ends at x = 1.
    EXPECT_TRUE(open.elementAt(2).isMoveTo());
    EXPECT_EQ(QPointF(open.elementAt(3)), QPointF(1, 23));
}

TEST(LayoutPanelView, DerivedValues)
{
    // The first two tiles are fixed and the third is the edited type. If that type is already one
    // of the first two, the third falls back to the bottom-right picture in picture.
    EXPECT_EQ(LayoutPanelView::quickRowTypes(T::pipBottomRight),
        (std::array { T::spotlightScreenFull, T::spotlightCameraFull, T::pipBottomRight }));
    EXPECT_EQ(LayoutPanelView::quickRowTypes(T::spotlightCameraFull),
        (std::array { T::spotlightScreenFull, T::spotlightCameraFull, T::pipBottomRight }));
    EXPECT_EQ(LayoutPanelView::quickRowTypes(T::framedBottomLeft),
        (std::array { T::spotlightScreenFull, T::spotlightCameraFull, T::framedBottomLeft }));
    EXPECT_EQ(LayoutPanelView::quickRowTypes(T::audioOnly)[2], T::audioOnly);

    EXPECT_TRUE(LayoutPanelView::gridLayoutsFit({ 1920, 1080 }));
    EXPECT_FALSE(LayoutPanelView::gridLayoutsFit({ 1080, 1920 }));
    EXPECT_FALSE(LayoutPanelView::gridLayoutsFit({ 1080, 1080 }));
    EXPECT_FALSE(LayoutPanelView::gridLayoutsFit({ 0, 0 }));
    auto titles = [](SizeD canvas, std::optional<T> edited) {
        std::vector<QString> out;
        for (const auto& g : LayoutPanelView::popoverGroups(canvas, edited))
            out.push_back(g.first);
        return out;
    };
    EXPECT_EQ(titles({ 1080, 1920 }, T::pipTopLeft).size(), 3u);
    // A portrait canvas does not fit the grids, yet a segment that already uses one still gets the
    // grid group, in second place.
    EXPECT_EQ(titles({ 1080, 1920 }, T::gridCameraLeft)[1], "Grid fixed");
    EXPECT_EQ(titles({ 0, 0 }, T::pipTopLeft).size(), 3u);

    // The row needs 12 points besides its tiles, so a width of 12 or less leaves nothing, and the
    // size stops at zero instead of going negative.
    EXPECT_EQ(LayoutPanelView::quickTileSize(12, 16.0 / 9), (SizeD { 0, 0 }));
    EXPECT_EQ(LayoutPanelView::quickTileSize(-5, 16.0 / 9), (SizeD { 0, 0 }));
    const SizeD tile = LayoutPanelView::quickTileSize(276, 16.0 / 9);
    // Three tile widths, 0.72 of a tile height and 12 points must fill the row. For 16:9 tiles
    // that is 3.405 * width = 264, so about 77.5 by 43.6.
    EXPECT_NEAR(3 * tile.width + 0.72 * tile.height + 12, 276, 1e-9);
    // A canvas without a usable size is treated as 16:9.
    EXPECT_EQ(LayoutPanelView::canvasAspect({ -1, 5 }), 16.0 / 9.0);

    // A style names its shape (none is Rectangle). Unstyled, a corner camera is the recorder's
    // 4:3 bubble where the recording has one, else its type's default shape: Square for picture
    // in picture; framed and grid cameras have no default shape.
    auto styled = seg("s", 0, T::pipTopRight);
    styled.cameraStyle = LayoutSlotStyle::defaultStyle(T::pipTopRight, true);
    // This style exists but names no shape, so it shows Rectangle although the type's default is
    // Square. Type defaults and the recorded bubble count only for a segment without a camera
    // style.
    auto noShape = styled;
    noShape.cameraStyle->shape.reset();
    auto circle = seg("c", 0, T::framedBottomLeft);
    circle.cameraStyle = LayoutSlotStyle::defaultStyle(T::framedBottomLeft, true);
    circle.cameraStyle->shape = LayoutCameraShape::circle;
    const struct {
        EditorLayoutSegment segment;
        bool recordedBubble;
        LayoutCameraShape shown;
    } shapes[] = {
        { seg("p", 0, T::pipTopRight), false, LayoutCameraShape::square },
        { seg("p", 0, T::pipBottomLeft), true, LayoutCameraShape::rectangle },
        { seg("f", 0, T::framedBottomRight), false, LayoutCameraShape::rectangle },
        { seg("f", 0, T::framedBottomRight), true, LayoutCameraShape::rectangle },
        { seg("g", 0, T::gridCameraLeft), false, LayoutCameraShape::rectangle },
        { seg("g", 0, T::gridCameraLeft), true, LayoutCameraShape::rectangle },
        { styled, true, LayoutCameraShape::square },
        { noShape, false, LayoutCameraShape::rectangle },
        { circle, true, LayoutCameraShape::circle },
    };
    for (const auto& c : shapes)
        EXPECT_EQ(LayoutPanelView::shownCameraShape(c.segment, c.recordedBubble), c.shown)
            << layouttype::rawValue(c.segment.type) << " styled=" << bool(c.segment.cameraStyle)
            << " bubble=" << c.recordedBubble;

    const std::vector<EditorLayoutSegment> list { seg("a", 0), seg("b", 5) };
    // The selected id wins over the playhead, which at 1 s lies in "a".
    EXPECT_EQ(LayoutPanelView::editedSegmentIndex(list, std::string("b"), 1), 1u);
    // An id that is not in the list is ignored and the playhead decides: 6 s falls in "b".
    EXPECT_EQ(LayoutPanelView::editedSegmentIndex(list, std::string("zz"), 6), 1u);
    // A time before the first start still picks the first segment; an empty list gives no index at
    // all.
    EXPECT_EQ(LayoutPanelView::editedSegmentIndex(list, std::nullopt, -3), 0u);
    EXPECT_FALSE(LayoutPanelView::editedSegmentIndex({}, std::nullopt, 0));
}

TEST(LayoutPanelView, ActionsRewriteTheList)
{
    LayoutSegmentsModel model;
    model.setSegments({ seg("a", 0, T::framedBottomLeft), seg("b", 10) });
    LayoutPanelView panel(&model);
    panel.setDuration(20);
    panel.setCanvasSize({ 1920, 1080 });
    panel.resize(300, 400);

    panel.setPlaybackPosition(0);
    // The playhead stands on the first segment's start, and a new segment may not begin that close
    // to an existing one. The same holds at 10.05, just 0.05 s after "b" begins.
    EXPECT_FALSE(panel.addLayoutButton()->isEnabled());
    panel.setPlaybackPosition(10.05);
    EXPECT_FALSE(panel.addLayoutButton()->isEnabled());
    panel.addLayoutAtPlayhead(); // refused: nothing changes, nothing selected
    EXPECT_EQ(model.segments().size(), 2u);
    EXPECT_FALSE(model.selectedID());

    panel.setPlaybackPosition(4);
    EXPECT_TRUE(panel.addLayoutButton()->isEnabled());
    panel.addLayoutButton()->click();
    // The new segment goes in at the playhead, between its neighbours, and takes the framed type
    // of the segment it splits.
    ASSERT_EQ(starts(model), (std::vector<double> { 0, 4, 10 }));
    const auto& added = model.segments()[1];
    EXPECT_TRUE(isNewID(added.id));
    EXPECT_EQ(added.type, T::framedBottomLeft);
    EXPECT_EQ(added.transitionDuration, 0.4);
    EXPECT_EQ(model.selectedID(), added.id);

    // The quick row shows the edited type third, selected.
    const auto tiles = panel.quickRowButtons();
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[2]->type(), T::framedBottomLeft);
    EXPECT_TRUE(tiles[2]->isSelected());
    ASSERT_TRUE(panel.cameraShapeMenu());
    // The new segment has no camera style, and framed cameras have no default shape, so the menu
    // shows Rectangle.
    EXPECT_EQ(panel.cameraShapeMenu()->currentText(), "Rectangle");

    // The playhead moving inside the edited segment keeps the rows as they are.
    model.setSelectedID(std::nullopt);
    // With nothing selected, the playhead chooses the edited segment: 5 and 6 both fall in the one
    // that starts at 4, while 12 falls in "b".
    panel.setPlaybackPosition(5);
    const auto kept = panel.quickRowButtons();
    panel.setPlaybackPosition(6);
    // These are pointers, so equality means the very same buttons are still there, not merely
    // equal ones.
    EXPECT_EQ(panel.quickRowButtons(), kept);
    panel.setPlaybackPosition(12);
    EXPECT_NE(panel.quickRowButtons(), kept);
    EXPECT_EQ(panel.quickRowButtons()[2]->type(), T::pipBottomRight);
    model.setSelectedID(added.id);
    // The playhead is still at 12, inside "b", so this shows that the selection takes precedence
    // over it.
    EXPECT_EQ(panel.quickRowButtons()[2]->type(), T::framedBottomLeft);

    // A copy of the id, since the calls below change the list it was taken from.
    const std::string id = added.id;
    panel.quickRowButtons()[0]->click(); // screen spotlight: no camera-shape row
    EXPECT_EQ(model.segments()[1].type, T::spotlightScreenFull);
    // Choosing a type stores a style for both slots, even though this one shows just the screen.
    EXPECT_TRUE(model.segments()[1].screenStyle && model.segments()[1].cameraStyle);
    EXPECT_FALSE(panel.cameraShapeMenu());

    panel.chooseLayoutType(id, T::pipTopLeft, false);
    ASSERT_TRUE(panel.cameraShapeMenu());
    // Square comes from the default camera style that choosing the type has just stored.
    EXPECT_EQ(panel.cameraShapeMenu()->currentText(), "Square");
    // No id is passed: the choice applies to the edited segment, which is the selected one here.
    panel.chooseCameraShape(LayoutCameraShape::circle);
    EXPECT_EQ(model.segments()[1].cameraStyle->shape, LayoutCameraShape::circle);
    EXPECT_EQ(panel.cameraShapeMenu()->currentText(), "Circle");

    // A vanished id changes nothing.
    const auto before = model.segments();
    panel.chooseLayoutType("gone", T::audioOnly, false);
    EXPECT_EQ(model.segments(), before);

    // No background row without its action; none for a panel without camera either way.
    EXPECT_FALSE(panel.backgroundRow());
    int opened = 0;
    // Setting the action is what creates the row, so the row has to be fetched again afterwards.
    panel.setOnOpenBackground([&] { ++opened; });
    ASSERT_TRUE(panel.backgroundRow());
    // A static_cast is not checked at run time, so the row must remain a QAbstractButton for this
    // call to be valid.
    static_cast<QAbstractButton*>(panel.backgroundRow())->click();
    EXPECT_EQ(opened, 1);

    panel.setHasCamera(false);
    // Without a camera the row of quick choices and the button for all layouts both go away,
    // whatever segment is being edited.
    EXPECT_TRUE(panel.quickRowButtons().empty());
    EXPECT_FALSE(panel.allLayoutsButton());
    EXPECT_TRUE(panel.cameraShapeMenu()); // the pip segment still has a camera slot
}

TEST(LayoutOptionButton, MiniatureFrames)
{
    const SizeD tile { 160, 90 };
    // Insets scale with the tile's height: 0.12 * 90 = 10.8 above and below leaves 68.4 for the
    // screen.
    expectRect(LayoutOptionButton::miniatureScreenFrame(T::gridCameraRight, tile), { 11.2, 10.8, 92.8, 68.4 }, "grid s");
    expectRect(LayoutOptionButton::miniatureCameraFrame(T::gridCameraRight, tile), { 118.4, 30.6, 28.8, 28.8 }, "grid c");
    expectRect(LayoutOptionButton::miniatureScreenFrame(T::pipBottomRight, tile), { 0, 0, 160, 90 }, "pip s");
    // The corner camera is 0.32 of the height, 28.8, and sits 0.1 of it, 9, from the edges: 160 -
    // 9 - 28.8 = 122.2 and 90 - 9 - 28.8 = 52.2.
    expectRect(LayoutOptionButton::miniatureCameraFrame(T::pipBottomRight, tile), { 122.2, 52.2, 28.8, 28.8 }, "pip c");
    expectRect(LayoutOptionButton::miniatureScreenFrame(T::framedBottomLeft, tile), { 10.8, 10.8, 138.4, 68.4 }, "fr s");
    expectRect(LayoutOptionButton::miniatureScreenFrame(T::spotlightScreenInset, tile), { 10.8, 10.8, 138.4, 68.4 }, "inset s");
    expectRect(LayoutOptionButton::miniatureCameraFrame(T::spotlightCameraInset, tile), { 10.8, 10.8, 138.4, 68.4 }, "inset c");
    expectRect(LayoutOptionButton::miniatureCameraFrame(T::framedBottomLeft, tile), { 9, 52.2, 28.8, 28.8 }, "fr c");
    expectRect(LayoutOptionButton::miniatureCameraFrame(T::spotlightCameraFull, tile), { 0, 0, 160, 90 }, "camera");
    // A type without a given slot returns no frame, so callers must check before drawing it.
    EXPECT_FALSE(LayoutOptionButton::miniatureScreenFrame(T::audioOnly, tile));
    EXPECT_FALSE(LayoutOptionButton::miniatureCameraFrame(T::audioOnly, tile));
    EXPECT_FALSE(LayoutOptionButton::miniatureCameraFrame(T::spotlightScreenInset, tile));
    // On a portrait tile the height is still the measure: 0.32 * 160 = 51.2 and a margin of 16, so
    // x is 90 - 16 - 51.2 = 22.8.
    expectRect(LayoutOptionButton::miniatureCameraFrame(T::pipBottomRight, { 90, 160 }), { 22.8, 92.8, 51.2, 51.2 },
        "portrait pip");
}

// The pointer over a bar or a boundary changes only the cursor, not the picture; a boundary's
// mark is at full strength when its segment is selected and at 0.75 otherwise.
TEST(LayoutTrackView, PointerChangesTheCursorOnlyAndTheSelectedBoundaryIsFull)
{
    LayoutSegmentsModel model;
    model.setSegments({ seg("a", 0), seg("b", 4), seg("c", 8) });
    LayoutTrackView lane(&model);
    lane.resize(600, 30);
    lane.setDuration(12);
    // Converting each grab to one format lets two pictures be compared pixel by pixel, whatever
    // format the platform's pixmap uses.
    const auto shot = [&] { return lane.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const auto move = [&](QPointF at) {
        QMouseEvent e(QEvent::MouseMove, at, lane.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&lane, &e);
    };
    // The reference picture is taken before any pointer event, with nothing selected.
    const QImage still = shot();
    const RectD third = lane.cellFrame(2);
    // The lane has 50 pixels a second, so the third bar covers 400 to 600 and its middle is well
    // away from the boundary at 400.
    move(QPointF(third.x + third.width / 2, 15));
    EXPECT_EQ(shot(), still) << "a bar drew a hover";
    EXPECT_EQ(lane.cursor().shape(), Qt::PointingHandCursor);
    const RectD boundary = lane.boundaryHitFrame(1);
    const QPoint markCentre(int(boundary.x + boundary.width / 2), 15);
    move(QPointF(markCentre));
    EXPECT_EQ(shot(), still) << "a boundary drew a hover";
    EXPECT_EQ(lane.cursor().shape(), Qt::SizeHorCursor);

    // The mark over what lies under it: alpha 0.75 unselected, 1.0 once segment "b" is selected.
    const QColor accent = OrvelColors::layoutAccent();
    const auto distance = [&](QColor c) {
        return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue());
    };
    // The first picture still serves for the unselected mark, as the checks above found the
    // drawing unchanged.
    const QColor plain = still.pixelColor(markCentre);
    model.setSelectedID(std::string("b"));
    // Selecting "b" changes how its mark is drawn, so a new picture is needed here.
    const QColor full = shot().pixelColor(markCentre);
    EXPECT_LE(distance(full), 6) << "the selected segment's mark is not at full strength";
    // At 0.75 a quarter of what lies beneath shows through. The summed channel difference exceeds
    // 12 as long as that colour is more than 48 away from the accent, since 48 / 4 = 12.
    EXPECT_GT(distance(plain), 12) << "the unselected mark is at full strength";
}
