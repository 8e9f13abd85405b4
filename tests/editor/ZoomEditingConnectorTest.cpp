// The zoom lane and inspector on the editor's own state: their edits land in its keyframes and
// selection, their closures run its commands, and its commands use the zoom editing rules.
#include "EditorModelFixture.h"

#include "editor/ClipAudioPopover.h"  // the timeline header keeps a QPointer to one
#include "editor/RecordingTimelineView.h"
#include "editor/ZoomEditingConnector.h"
#include "editor/ZoomInspectorView.h"
#include "editor/ZoomKeyframeTrackView.h"

#include "TestSupport.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

void trigger(ZoomKeyframeTrackView& lane, QPointF pos, const QString& text)
{
    std::unique_ptr<QMenu> menu(lane.menuAt(pos));
    ASSERT_TRUE(menu);
    for (QAction* a : menu->actions())
        if (a->text() == text)
            a->trigger();
}

void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(ZoomEditingConnector, LaneAndInspectorWorkOnTheEditorState)
{
    EditorModelFixture f;
    RecordingEditorState& state = f.make({clip(1, 0, 10)}, 10);
    state.setKeyframes({zoom("a", 1, 3, ZoomSource::manual), zoom("b", 5, 6.5, ZoomSource::autoClick),
                        zoom("c", 6, 8, ZoomSource::autoClick)});
    f.clock.advance(1);

    std::vector<bool> dragStates;
    QObject::connect(&state, &RecordingEditorState::zoomDragActiveChanged, [&](bool on) { dragStates.push_back(on); });
    std::unique_ptr<ZoomKeyframeTrackView> lane(ZoomEditingConnector::makeLane(&state, true, {}));
    lane->resize(1000, 30);
    lane->show();
    test::processEvents();

    // A drag of the manual zoom's trailing edge (3 s at 300 points) moves it in the state, bracketed.
    mouse(lane.get(), QEvent::MouseButtonPress, {295, 15}, Qt::LeftButton);
    mouse(lane.get(), QEvent::MouseMove, {315, 15}, Qt::LeftButton);
    mouse(lane.get(), QEvent::MouseMove, {345, 15}, Qt::LeftButton);
    mouse(lane.get(), QEvent::MouseButtonRelease, {345, 15}, Qt::NoButton);
    EXPECT_NEAR(state.keyframes()[0].endTime, 3.5, 1e-9);
    EXPECT_EQ(dragStates, (std::vector<bool>{true, false}));
    EXPECT_EQ(state.selectedKeyframeID(), std::optional<std::string>("a"));

    // "Add Zoom" lands in the state (and the lane follows its selection).
    trigger(*lane, {900, 15}, "Add Zoom");
    ASSERT_EQ(state.keyframes().size(), 4u);
    EXPECT_EQ(state.selectedKeyframeID(), state.keyframes().back().id);

    // The inspector on the chain b–c: a typed level and Back go to the state.
    state.setSelectedKeyframeID(std::string("c"));
    state.setZoomStopExplicitlySelected(true);
    std::optional<double> seeked;
    std::unique_ptr<ZoomInspectorView> inspector(ZoomEditingConnector::makeInspector(&state, [&](double t) { seeked = t; }));
    inspector->setZoomLevel(2.5);
    EXPECT_DOUBLE_EQ(state.keyframes()[2].scale, 2.5);
    inspector->inputs().onSelectStop("b");
    EXPECT_EQ(state.selectedKeyframeID(), std::optional<std::string>("b"));
    ASSERT_TRUE(seeked);
    EXPECT_DOUBLE_EQ(*seeked, 5.5);
    seeked.reset();
    inspector->inputs().onSelectStop("missing");  // an id no keyframe has changes nothing
    EXPECT_EQ(state.selectedKeyframeID(), std::optional<std::string>("b"));
    EXPECT_FALSE(seeked);

    // Deleting a focus point through the inspector uses the zoom rules: the zoom keeps its span.
    inspector->inputs().onDeleteStop("b");
    const auto chain = ZoomCompositor::chain("c", state.keyframes());
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->keyframes.size(), 1u);
    EXPECT_DOUBLE_EQ(chain->keyframes[0].startTime, 5);
    inspector->inputs().onBack();
    EXPECT_FALSE(state.selectedKeyframeID());

    // Installed in a timeline, the lane is the timeline's zoom lane.
    RecordingTimelineView timeline;
    ZoomKeyframeTrackView* installed = ZoomEditingConnector::installLane(&state, &timeline);
    const auto lanes = timeline.findChildren<ZoomKeyframeTrackView*>();
    ASSERT_EQ(lanes.size(), 1);
    EXPECT_EQ(lanes.front(), installed);

    // The lane's "Delete zoom" runs the state's command.
    trigger(*lane, {lane->xForTime(2), 5}, "Delete zoom");
    EXPECT_TRUE(std::none_of(state.keyframes().begin(), state.keyframes().end(),
                             [](const ZoomKeyframe& k) { return k.id == "a"; }));
}
