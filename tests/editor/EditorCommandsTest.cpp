/*
 * Drives a RecordingEditorState through its editing commands and checks what each leaves behind:
 * the edited lists, the selection, the toast, the spoken announcements and the calls to the
 * preview. Tests on the shared fixture start with open(), which builds a state, attaches recorders
 * for announcements and preview refreshes and runs the clock one turn. The two table-driven suites
 * build a bare EditorModelFixture of their own, so they have no recorders. Time is the fixture's
 * clock, moved by hand; advancing it 0.6 s passes the half second in which changes are collected
 * into one undo step, which keeps the setup apart from the command under test.
 */
#include "EditorModelFixture.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;

namespace {

// The recorders keep growing for the whole test, so a test reads announced.back() for the latest
// message, compares sizes, or clears refreshes before the next check.
class EditorCommands : public ::testing::Test, protected EditorModelFixture {
protected:
    std::vector<QString> announced;
    std::vector<std::pair<EditIntent, double>> refreshes;
    double playerTime = 0;

    // Returns a reference to the state that the fixture keeps. A test calling it twice should go
    // on with the second reference, as the trim test does with its two clips.
    RecordingEditorState& open(std::vector<EditIntent::Clip> clips, double duration = 10)
    {
        auto& s = make(std::move(clips), duration);
        // Connected after make(), so the vector holds what is announced from here on and nothing
        // from construction.
        QObject::connect(&s, &RecordingEditorState::announcement, [this](const QString& t) { announced.push_back(t); });
        RecordingEditorState::PreviewHooks hooks;
        // The lambda reads playerTime when it is called, not now, so a test can move the player
        // after open() has returned.
        hooks.currentTime = [this] { return std::optional<double>(playerTime); };
        hooks.refresh = [this](const EditIntent& intent, double resume) { refreshes.emplace_back(intent, resume); };
        // The hooks are in place before the clock turns, so work put off until that turn already
        // meets them.
        s.setPreviewHooks(hooks);
        clock.turn();
        return s;
    }
};

// Walks one state through the possible delete targets in order of precedence. The help text and
// the enabled flag are checked together, because a target that can't be deleted is still reported,
// with the reason as its text.
TEST_F(EditorCommands, ContextualDeleteTargetsAndTheirHelpTexts)
{
    auto& s = open({clip(1, 0, 10)});
    // Sections carry a start time and no end: "a" runs 0 to 3, "b" 3 to 6 and "c" from 6 on. That
    // is why deleting "b" makes "a" longer, while "a" has no predecessor to take over its span.
    s.setLayoutSegments({section("a", 0), section("b", 3), section("c", 6)});
    s.setSelectedLayoutSegmentID(std::string("a"));
    auto target = s.contextualDeleteTarget();
    ASSERT_TRUE(target.has_value());
    EXPECT_FALSE(target->enabled);
    EXPECT_EQ(target->helpText, QStringLiteral("The opening layout can't be deleted \u2014 delete a later one instead."));
    EXPECT_TRUE(s.handleDeleteKey());  // consumed, nothing deleted
    EXPECT_EQ(s.layoutSegments().size(), 3u);

    s.setSelectedLayoutSegmentID(std::string("b"));
    EXPECT_EQ(s.contextualDeleteTarget()->helpText,
              QStringLiteral("Delete the selected layout \u2014 the previous layout extends over its span"));

    // With a single section left the reason changes from being the opening layout to being the
    // last one.
    s.setLayoutSegments({section("a", 0)});
    s.setSelectedLayoutSegmentID(std::string("a"));
    EXPECT_EQ(s.contextualDeleteTarget()->helpText, QStringLiteral("A video needs at least one layout."));

    s.setKeyframes({zoom("z1", 1, 3)});
    s.setSelectedKeyframeID(std::string("z1"));  // a selected zoom wins over the layout
    target = s.contextualDeleteTarget();
    EXPECT_EQ(target->target, TimelineDeleteTarget::zoom);
    EXPECT_EQ(target->helpText, QStringLiteral("Delete the whole zoom, every focus point included"));
    // The same selected id now stands for one focus point instead of the whole zoom. z1 is alone,
    // so its zoom has nothing to spare and the target is disabled.
    s.setZoomStopExplicitlySelected(true);
    EXPECT_FALSE(s.contextualDeleteTarget()->enabled);
    EXPECT_EQ(s.contextualDeleteTarget()->helpText,
              QStringLiteral("A zoom needs at least one focus point. Delete the zoom instead."));
    // z1 ends at 3 and z2 starts at 2.5. The overlap joins them into one zoom of two focus points,
    // so one of them may go.
    s.setKeyframes({zoom("z1", 1, 3), zoom("z2", 2.5, 5)});
    EXPECT_TRUE(s.contextualDeleteTarget()->enabled);
    EXPECT_EQ(s.contextualDeleteTarget()->helpText,
              QStringLiteral("Delete the selected focus point \u2014 the rest of the zoom stays"));
}

TEST_F(EditorCommands, DeletingALayoutOffersAnUndoThatSelectsItAgain)
{
    auto& s = open({clip(1, 0, 10)});
    s.setLayoutSegments({section("a", 0), section("b", 3), section("c", 6)});
    // Closes the undo step of the setup. Without this pause the section list and the deletion
    // would be collected together, and the toast's undo would take back both.
    clock.advance(0.6);
    s.setSelectedLayoutSegmentID(std::string("b"));
    s.performContextualDelete();
    ASSERT_EQ(s.layoutSegments().size(), 2u);
    // "c" keeps its place as the second section, so "a" now lasts until "c" starts.
    EXPECT_EQ(s.layoutSegments()[1].id, "c");
    ASSERT_TRUE(s.undoToast().has_value());
    EXPECT_EQ(s.undoToast()->message, QStringLiteral("Layout deleted"));
    EXPECT_EQ(announced.back(), QStringLiteral("Layout deleted"));
    s.undoFromToast();
    EXPECT_EQ(s.layoutSegments().size(), 3u);
    // Undoing from the toast does more than a plain undo: it selects the layout it brought back,
    // and the toast closes.
    EXPECT_EQ(s.selectedLayoutSegmentID(), std::optional<std::string>("b"));
    EXPECT_FALSE(s.undoToast().has_value());
}

// The toast belongs to the deletion it announced. Once another step has been made on top, its undo
// would hit the wrong edit, so it has to close without touching the history.
TEST_F(EditorCommands, TheToastNeverUndoesALaterEdit)
{
    auto& s = open({clip(1, 0, 10)});
    s.setKeyframes({zoom("z1", 1, 3), zoom("z2", 6, 8)});
    clock.advance(0.6);
    s.deleteZoom("z1");
    EXPECT_EQ(s.undoToast()->message, QStringLiteral("Zoom deleted"));
    clock.advance(0.6);
    // z1 is gone, so index 0 is z2. Its end moves from 8 to 8.5 as an edit of its own, because the
    // clock passed the collecting time just before.
    auto moved = s.keyframes();
    moved[0].endTime = 8.5;
    s.setKeyframes(moved);
    s.undoFromToast();
    EXPECT_FALSE(s.undoToast().has_value());
    EXPECT_EQ(s.keyframes().size(), 1u);  // still deleted
    s.undo();  // the Undo button takes back the edge move first
    EXPECT_EQ(s.keyframes()[0].endTime, 8);
}

// Covers deleting a whole zoom from a selection that isn't its first point, and where its
// automatic points go.
TEST_F(EditorCommands, DeletingAZoomRestoresTheFirstArrivingFocusPointAndStashesAutomaticOnes)
{
    auto& s = open({clip(1, 0, 10)});
    // One zoom of three focus points; the second arrives first.
    s.setKeyframes({zoom("p1", 1, 3, ZoomSource::autoClick, 1.5), zoom("p2", 2, 4, ZoomSource::autoClick, 0.2),
                    zoom("p3", 3.5, 6, ZoomSource::autoClick)});
    clock.advance(0.6);
    // Selecting p3 without marking the focus point as explicitly selected makes the whole chain
    // the target, so all three keyframes go.
    s.setSelectedKeyframeID(std::string("p3"));
    s.performContextualDelete();
    EXPECT_TRUE(s.keyframes().empty());
    // Automatic zooms are put aside instead of being lost, which lets the automatic zoom switch
    // bring them back later.
    EXPECT_EQ(s.stashedAutoKeyframes().size(), 3u);
    ASSERT_TRUE(s.undoToast()->undo.has_value());
    // Arrival is the start plus the ramp in: p1 arrives at 1 + 1.5 = 2.5, p2 at 2 + 0.2 = 2.2, and
    // p3 can't arrive before it starts at 3.5. So p2 is the one to select, although p1 starts
    // earlier.
    EXPECT_EQ(s.undoToast()->undo->restoreID, std::optional<std::string>("p2"));
    s.undoFromToast();
    EXPECT_EQ(s.keyframes().size(), 3u);
    EXPECT_EQ(s.selectedKeyframeID(), std::optional<std::string>("p2"));
    // The selection comes back as the whole zoom, so pressing Delete again would target all three
    // points once more.
    EXPECT_FALSE(s.zoomStopExplicitlySelected());
}

// The following point takes over the selection, or the one before it when the last point goes, so
// repeated deletes can work through a zoom.
TEST_F(EditorCommands, DeletingAFocusPointSelectsItsNeighbour)
{
    auto& s = open({clip(1, 0, 10)});
    s.setKeyframes({zoom("p1", 1, 3), zoom("p2", 2.5, 5), zoom("p3", 4.5, 7)});
    s.setSelectedKeyframeID(std::string("p2"));
    s.setZoomStopExplicitlySelected(true);
    s.performContextualDelete();
    EXPECT_EQ(s.selectedKeyframeID(), std::optional<std::string>("p3"));
    EXPECT_EQ(s.undoToast()->message, QStringLiteral("Focus point deleted"));
    // p1 was written as 1 to 3 and p3 as 4.5 to 7, so without p2 those times no longer overlap.
    // That p1 gets selected here shows the two still count as one zoom after the first deletion.
    s.deleteFocusPoint("p3");  // the last one: its predecessor is selected
    EXPECT_EQ(s.selectedKeyframeID(), std::optional<std::string>("p1"));
    // A copy of the list to compare with, since a refused deletion must leave times and ramps
    // alone too, not just the number of keyframes.
    const auto before = s.keyframes();
    s.deleteFocusPoint("p1");  // a zoom's only focus point stays
    EXPECT_EQ(s.keyframes(), before);
}

// One refused attempt to add a focus point: the zoom as it stands, the playhead in seconds and the
// exact text the toast must show.
struct FocusRefusalCase {
    const char* name;
    std::vector<ZoomKeyframe> chain;
    double playhead;
    const char* message;
};
// GoogleTest finds this through the namespace of the argument type and prints the case name in
// failures in place of the struct's raw bytes. It has to stay in the same namespace as the struct.
void PrintTo(const FocusRefusalCase& c, std::ostream* os) { *os << c.name; }

class FocusPointRefusal : public ::testing::TestWithParam<FocusRefusalCase> {};

// A refusal has to be visible and harmless: the toast names the rule, offers no undo because
// nothing was changed, and the keyframes stay exactly as they were.
TEST_P(FocusPointRefusal, ShowsTheRuleThatRefused)
{
    const auto& c = GetParam();
    EditorModelFixture f;
    auto& s = f.make({clip(1, 0, 20)}, 20);
    s.setKeyframes(c.chain);
    s.setPlaybackPosition(c.playhead);
    s.addFocusPoint(c.chain.front().id);
    ASSERT_TRUE(s.undoToast().has_value());
    EXPECT_EQ(s.undoToast()->message, QString::fromUtf8(c.message));
    EXPECT_FALSE(s.undoToast()->undo.has_value());
    EXPECT_EQ(s.keyframes(), c.chain);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FocusPointRefusal,
    ::testing::Values(
        FocusRefusalCase{"nearEdge", {zoom("z", 2, 8)}, 2.1,
                         "Too close to the zoom's edge. Move the playhead further inside."},
        FocusRefusalCase{"nearFocusPoint", {zoom("z", 2, 8, ZoomSource::manual, 1.0)}, 3.3,
                         "Too close to a focus point \u2014 they need at least 0.4 seconds between them."},
        FocusRefusalCase{"tooShort", {zoom("z", 2, 2.5, ZoomSource::manual, 0.2, 0.2)}, 2.3,
                         "This zoom is too short for another focus point. Lengthen it on the timeline first."},
        FocusRefusalCase{"outside", {zoom("z", 2, 8)}, 1,
                         "Move the playhead inside this zoom to add a focus point."},
        FocusRefusalCase{"outsideShortWins", {zoom("z", 2, 2.5, ZoomSource::manual, 0.2, 0.2)}, 1,
                         "This zoom is too short for another focus point. Lengthen it on the timeline first."}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the refusals: the playhead at 5 is 2.5 s after the arrival at 2.5 and 3 s
// from either edge, so no rule objects and no toast appears.
TEST_F(EditorCommands, AddingAFocusPointSelectsIt)
{
    auto& s = open({clip(1, 0, 20)}, 20);
    s.setKeyframes({zoom("z", 2, 8, ZoomSource::manual, 0.5, 0.5)});
    s.setPlaybackPosition(5);
    s.addFocusPoint("z");
    EXPECT_FALSE(s.undoToast().has_value());
    ASSERT_EQ(s.keyframes().size(), 2u);
    ASSERT_TRUE(s.selectedKeyframeID().has_value());
    // The original keyframe keeps its id and the new one gets an id of eight characters, which is
    // the one selected.
    EXPECT_NE(*s.selectedKeyframeID(), "z");
    EXPECT_EQ(s.selectedKeyframeID()->size(), 8u);
    EXPECT_TRUE(s.zoomStopExplicitlySelected());
    // The number is the place in time within the zoom: the point at the playhead comes after the
    // existing one, so it is number 2.
    EXPECT_EQ(announced.back(), QStringLiteral("Focus point 2 selected"));
}

// Deleting a clip takes a piece out of the recording's time, here 3 to 6, and each zoom is treated
// by where it starts and arrives relative to that piece.
TEST_F(EditorCommands, DeletingAClipMovesTheDomainAndTrimsOrDropsItsZooms)
{
    auto& s = open({clip(1, 0, 3), clip(2, 3, 6), clip(3, 6, 10)});
    s.setKeyframes({
        zoom("inside", 3.2, 5, ZoomSource::autoClick, 0.5),  // arrives inside [3, 6): removed, stashed
        zoom("tail", 2, 4, ZoomSource::manual, 0.5, 0.5),    // overlaps the clip's start: loses its tail
        zoom("head", 5.5, 8, ZoomSource::manual, 1.0, 0.5),  // starts inside, arrives after: starts at 6
        zoom("away", 7, 9),
    });
    s.setSelectedClipID(clipID(2));
    s.deleteSelectedClip();
    ASSERT_EQ(s.clips().size(), 2u);
    EXPECT_EQ(s.timelineDomainStart(), 0);  // a middle clip moves neither end
    EXPECT_FALSE(s.timelineDomainEnd().has_value());
    ASSERT_EQ(s.keyframes().size(), 3u);
    EXPECT_EQ(s.keyframes()[0].id, "tail");
    // The end is pulled from 4 to just before the cut at 3. The zoom has arrived at 2 + 0.5 = 2.5,
    // which leaves 2.999 - 2.5 = 0.499 s for the ramp out, so the old 0.5 is shortened to fit.
    EXPECT_NEAR(s.keyframes()[0].endTime, 2.999, 1e-9);
    EXPECT_NEAR(s.keyframes()[0].outDuration, 0.499, 1e-9);
    EXPECT_EQ(s.keyframes()[1].id, "head");
    EXPECT_EQ(s.keyframes()[1].startTime, 6);
    // The arrival stays at 5.5 + 1.0 = 6.5. With the start moved to 6, half a second of the ramp
    // in remains.
    EXPECT_NEAR(s.keyframes()[1].inDuration, 0.5, 1e-9);
    ASSERT_EQ(s.stashedAutoKeyframes().size(), 1u);
    EXPECT_EQ(s.stashedAutoKeyframes()[0].id, "inside");
    EXPECT_FALSE(s.selectedClipID().has_value());

    s.setSelectedClipID(clipID(3));
    s.deleteSelectedClip();
    // The end of the domain becomes the start of the deleted last clip, 6, and not the end of the
    // clip that remains, which is 3.
    EXPECT_EQ(s.timelineDomainEnd(), std::optional<double>(6));
    s.setSelectedClipID(clipID(1));
    s.deleteSelectedClip();  // the last clip stays
    EXPECT_EQ(s.clips().size(), 1u);
    // With a single clip selected there is nothing the key may delete, and here it is passed on,
    // unlike the opening layout, where it is consumed.
    EXPECT_FALSE(s.handleDeleteKey());
}

// A refresh is expected when what plays has changed beyond the outer trim. It has to carry the
// player's place over into the new clip list, which is why the hook also receives a resume time.
TEST_F(EditorCommands, PreviewRefreshFollowsStructuralClipChangesOnly)
{
    auto& s = open({clip(1, 0, 10)});
    s.split(5);  // two halves play the same as one
    EXPECT_TRUE(refreshes.empty());
    EXPECT_FALSE(s.canSplitAtPlayhead());
    s.setSelectedClipID(s.clips()[0].id);
    playerTime = 7;  // recording's own item plays source time
    s.deleteSelectedClip();
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_NEAR(refreshes[0].second, 2, 1e-9);  // source 7 plays at output 2 of [5, 10)
    refreshes.clear();
    s.setTrimEnd(9);  // an outer trim of a single clip
    EXPECT_TRUE(refreshes.empty());
}

// The limit itself doesn't count as enough: exactly 0.5 is refused and 0.51 accepted.
TEST_F(EditorCommands, SplitNeedsHalfASecondOnEachSide)
{
    auto& s = open({clip(1, 0, 10)});
    s.setPlaybackPosition(0.5);
    EXPECT_FALSE(s.canSplitAtPlayhead());
    s.setPlaybackPosition(0.51);
    EXPECT_TRUE(s.canSplitAtPlayhead());
    // split() checks the time it is given and not the playhead, which still stands at the allowed
    // 0.51.
    s.split(0.3);
    EXPECT_EQ(s.clips().size(), 1u);
}

// One placement: the recording's length, the playhead, the zooms already there and the start and
// end expected for the new one. An expected value of nullopt means that nothing may be added.
struct AddZoomCase {
    const char* name;
    double duration;
    double playhead;
    std::vector<ZoomKeyframe> existing;
    std::optional<std::pair<double, double>> expected;
    std::vector<EditIntent::Clip> clips = {};  // one clip over the recording when empty
};
void PrintTo(const AddZoomCase& c, std::ostream* os) { *os << c.name; }

class AddZoomAtPlayhead : public ::testing::TestWithParam<AddZoomCase> {};

// The wanted zoom lasts 2 s and starts half a second before the playhead, so its ramp in ends at
// the playhead. It is then shifted or shortened to fit the free span, which keeps 0.05 s away from
// neighbouring zooms.
TEST_P(AddZoomAtPlayhead, PlacesAManualZoomInTheChosenFreeSpan)
{
    const auto& c = GetParam();
    EditorModelFixture f;
    auto& s = f.make(c.clips.empty() ? std::vector{clip(1, 0, c.duration)} : c.clips, c.duration);
    s.setKeyframes(c.existing);
    s.setPlaybackPosition(c.playhead);
    s.addZoomAtPlayhead();
    if (!c.expected) {
        EXPECT_EQ(s.keyframes(), c.existing);
        return;
    }
    ASSERT_EQ(s.keyframes().size(), c.existing.size() + 1);
    // The new keyframe is looked up by the selected id, so this also proves that adding a zoom
    // selects it. The assertion below ends the test before a null pointer could be read.
    const ZoomKeyframe* added = nullptr;
    for (const auto& k : s.keyframes()) {
        if (k.id == s.selectedKeyframeID())
            added = &k;
    }
    ASSERT_NE(added, nullptr);
    EXPECT_NEAR(added->startTime, c.expected->first, 1e-9);
    EXPECT_NEAR(added->endTime, c.expected->second, 1e-9);
    EXPECT_EQ(added->scale, 1.75);
    EXPECT_EQ(added->source, ZoomSource::manual);
    // The lane's "Add Zoom" makes the same zoom: ramps of 0.5 s whatever the gap.
    EXPECT_EQ(added->inDuration, 0.5);
    // The gapOfPointNine row shows what this means: the zoom lasts 0.9 s while its ramps add up to
    // 1.0 s, so they are not cut down to the length.
    EXPECT_EQ(added->outDuration, 0.5);
}

// For middle, 4 - 0.5 gives 3.5 to 5.5. For nearEnd, 8.5 to 10.5 overruns and moves back to 8 to
// 10. In insideZoomNearestSpan the free spans end at 2.95 and begin at 6.05; from 5 the second is
// nearer. In tooNarrow the gap of 0.44 s shrinks to 0.34 s after both margins, too little for a
// zoom. In acrossACut one second plays from 3 to 4 and the other from 6 to 7, so 2 s of edited
// time span 4 s of the recording.
INSTANTIATE_TEST_SUITE_P(
    Table, AddZoomAtPlayhead,
    ::testing::Values(AddZoomCase{"middle", 10, 4, {}, std::pair{3.5, 5.5}},
                      AddZoomCase{"nearStart", 10, 0.3, {}, std::pair{0.0, 2.0}},
                      AddZoomCase{"nearEnd", 10, 9, {}, std::pair{8.0, 10.0}},
                      AddZoomCase{"shortRecording", 1.2, 0.6, {}, std::pair{0.0, 1.2}},
                      AddZoomCase{"insideZoomNearestSpan", 10, 5, {zoom("z", 3, 6)}, std::pair{6.05, 8.05}},
                      AddZoomCase{"tooNarrow", 2, 1, {zoom("a", 0, 0.8), zoom("b", 1.24, 2)}, std::nullopt},
                      AddZoomCase{"gapOfPointNine", 10, 3.5, {zoom("x", 1, 3), zoom("y", 4, 6)}, std::pair{3.05, 3.95}},
                      // Placed in edited time: the playhead left in trimmed-away time stands at
                      // the kept start, trimmed-away time and the zooms in it take no room, and
                      // a zoom may run across a cut.
                      AddZoomCase{"playheadInTrimmedStart", 10, 0, {}, std::pair{3.0, 5.0}, {clip(1, 3, 10)}},
                      AddZoomCase{"afterStartTrim", 10, 6, {}, std::pair{5.5, 7.5}, {clip(1, 3, 10)}},
                      AddZoomCase{"zoomInTrimmedPart", 10, 0, {zoom("z", 0.5, 2.9)}, std::pair{3.0, 5.0}, {clip(1, 3, 10)}},
                      AddZoomCase{"acrossACut", 10, 3.5, {}, std::pair{3.0, 7.0}, {clip(1, 0, 4), clip(2, 6, 10)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Automatic and manual zooms take different ways out: the switch puts the automatic ones aside,
// while clearing removes the manual one for good.
TEST_F(EditorCommands, AutoZoomSwitchStashesAndRestoresWithTheSameIds)
{
    auto& s = open({clip(1, 0, 10)});
    s.setKeyframes({zoom("a1", 1, 2, ZoomSource::autoClick), zoom("m", 4, 5), zoom("a2", 7, 8, ZoomSource::autoKeystroke)});
    s.setSelectedKeyframeID(std::string("a1"));
    s.setAutoZoom(false);
    // The selected a1 has left the list, so the selection must not go on pointing at it.
    EXPECT_FALSE(s.selectedKeyframeID().has_value());
    EXPECT_EQ(s.keyframes().size(), 1u);
    s.clearAllZooms();
    EXPECT_TRUE(s.keyframes().empty());
    // The list is empty, yet the switch stays available because the two stashed zooms can still
    // return.
    EXPECT_TRUE(s.autoZoomAvailable());
    s.setAutoZoom(true);
    // Both automatic zooms return in time order with their old ids; "m" doesn't, as it was never
    // stashed.
    ASSERT_EQ(s.keyframes().size(), 2u);
    EXPECT_EQ(s.keyframes()[0].id, "a1");
    EXPECT_EQ(s.keyframes()[1].id, "a2");
}

// The chip and the card change several fields at once, and those writes have to end up as a single
// step in the history.
TEST_F(EditorCommands, SuggestedEditsCardSwitchesItsImprovementsAsOneStep)
{
    auto& s = open({clip(1, 0, 10)});
    s.setKeyframes({zoom("a1", 1, 2, ZoomSource::autoClick), zoom("a2", 3, 4, ZoomSource::autoClick),
                    zoom("a3", 5, 6, ZoomSource::autoClick)});
    s.setSuggestedEditsEnabledField(true);
    clock.advance(0.6);
    // Counted after the setup has been committed, so the comparison below sees the step of the
    // toggle alone.
    const size_t steps = s.undoStack().size();
    auto chips = s.suggestedEditChips();
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_EQ(chips[0].label, QStringLiteral("3 zoom events"));
    EXPECT_TRUE(chips[0].isOn);
    s.toggleSuggestedEditChip(QStringLiteral("zoom"));  // the only chip on goes off: the card too
    EXPECT_FALSE(s.suggestedEditsEnabled());
    // The count has to include stashed zooms, otherwise the chip would read zero as soon as it is
    // switched off.
    EXPECT_EQ(s.suggestedEditChips()[0].label, QStringLiteral("3 zoom events"));
    clock.advance(0.6);
    EXPECT_EQ(s.undoStack().size(), steps + 1);
    s.setSuggestedEditsEnabled(true);
    clock.advance(0.6);
    EXPECT_EQ(s.keyframes().size(), 3u);
    EXPECT_TRUE(s.suggestedEditsEnabled());
    // Takes back the last switching on, zooms and card state together, and lands on the state the
    // chip had left.
    s.undo();
    EXPECT_TRUE(s.keyframes().empty());
    EXPECT_FALSE(s.suggestedEditsEnabled());
}

// The playhead at 3 lies in "a", which lasts until 6, so the new section divides it and continues
// with the same look.
TEST_F(EditorCommands, AddLayoutCopiesTheActiveSectionAndSelectsIt)
{
    auto& s = open({clip(1, 0, 10)});
    EditorLayoutSegment first = section("a", 0);
    first.type = EditorLayoutType::pipBottomRight;
    s.setLayoutSegments({first, section("b", 6)});
    s.setSelectedLayoutSegmentID(std::string("a"));
    s.setPlaybackPosition(3);
    s.addLayoutAtPlayhead();
    ASSERT_EQ(s.layoutSegments().size(), 3u);
    const auto& added = s.layoutSegments()[1];
    EXPECT_EQ(added.startTime, 3);
    EXPECT_EQ(added.transitionDuration, 0.4);
    EXPECT_EQ(added.type, first.type);
    EXPECT_EQ(added.id.size(), 8u);
    // Compared with its own lower-case form, since the id itself is generated and differs from run
    // to run.
    EXPECT_EQ(QString::fromStdString(added.id), QString::fromStdString(added.id).toLower());
    EXPECT_EQ(s.selectedLayoutSegmentID(), added.id);
    s.addLayoutAtPlayhead();  // the playhead sits on a section start now
    EXPECT_EQ(s.layoutSegments().size(), 3u);
}

// The flag says that a text field has the focus, in which case the key belongs to the text. A GIF
// range blocks the deletion as well, even though clip 1 stays selected throughout.
TEST_F(EditorCommands, DeleteKeyIgnoresTextEditingAndGifSelection)
{
    auto& s = open({clip(1, 0, 5), clip(2, 5, 10)});
    s.setSelectedClipID(clipID(1));
    EXPECT_FALSE(s.handleDeleteKey(true));
    s.setGifSelection(std::pair{1.0, 3.0});
    EXPECT_FALSE(s.handleDeleteKey());
    s.setGifSelection(std::nullopt);
    // The same selection now leads to a deletion, so the two refusals above came from their own
    // conditions.
    EXPECT_TRUE(s.handleDeleteKey());
    EXPECT_EQ(s.clips().size(), 1u);
}

TEST_F(EditorCommands, TrimmedLabelAndAnnouncements)
{
    auto& s = open({clip(1, 0, 10)});
    // An untrimmed recording gives a single space and not an empty string.
    EXPECT_EQ(s.trimmedLabel(), QStringLiteral(" "));
    s.setTrimStart(0.02);
    // The label appears with the smallest trim but shows whole seconds, rounded: 10 - 0.02 = 9.98
    // reads 0:10, and 10 - 2.4 = 7.6 reads 0:08.
    EXPECT_EQ(s.trimmedLabel(), QStringLiteral("Trimmed 0:10"));
    s.setTrimStart(2.4);
    EXPECT_EQ(s.trimmedLabel(), QStringLiteral("Trimmed 0:08"));

    s.setKeyframes({zoom("z1", 1, 2), zoom("z2", 4, 5), zoom("z3", 7, 8)});
    s.setSelectedKeyframeID(std::string("z2"));
    EXPECT_EQ(announced.back(), QStringLiteral("Zoom 2 of 3 selected"));
    s.setLayoutSegments({section("a", 0), section("b", 5)});
    s.setSelectedLayoutSegmentID(std::string("b"));
    EXPECT_EQ(announced.back(), QStringLiteral("Layout 2 selected"));
    // An id that matches no section has no number to speak, so the selection below must stay
    // silent.
    const size_t count = announced.size();
    s.setSelectedLayoutSegmentID(std::string("missing"));
    EXPECT_EQ(announced.size(), count);
}

} // namespace

namespace {

// The length found in the media is a correction and not an edit, so it has to reach the clips and
// the baseline alike; a change to the clips alone would make the recording look edited.
TEST_F(EditorCommands, TheMediaLengthReplacesALongerDurationWithoutAnUndoStep)
{
    auto& s = open({clip(1, 0, 10)});
    s.adoptMediaDuration(9.7);
    // Longer than the collecting time, so a step wrongly started by the correction would have been
    // committed by now.
    clock.advance(1);
    EXPECT_EQ(s.duration(), 9.7);
    EXPECT_EQ(s.clips().back().sourceEnd, 9.7);
    EXPECT_EQ(s.baseline().intent.clips.back().sourceEnd, 9.7);
    EXPECT_FALSE(s.canUndo());
    EXPECT_FALSE(s.hasEdits());
    s.adoptMediaDuration(9.72);  // within 0.05 s: kept
    EXPECT_EQ(s.duration(), 9.7);
}

// The count covers the keyframe write and the start of the drag too: of all these, just the end
// may redraw.
TEST_F(EditorCommands, AZoomDragEndingRedrawsThePausedFrameOnce)
{
    auto& s = open({clip(1, 0, 10)});
    int redraws = 0;
    RecordingEditorState::PreviewHooks hooks;
    hooks.refreshPausedFrame = [&] { ++redraws; };
    // Replaces the whole set of hooks from open(), so refreshes records nothing from here on.
    s.setPreviewHooks(hooks);
    s.setKeyframes({zoom("p1", 2, 4, ZoomSource::manual, 0.7)});

    s.setZoomDragActive(true);
    s.setZoomDragActive(false);
    EXPECT_EQ(redraws, 1);
}

} // namespace

// The trim handles and the seam handles go through the trim operations: a clip keeps half a
// second, a start stays at or after 0 and an end within the recording; the Audio section's Mute
// is the track's mute operation.
TEST_F(EditorCommands, TrimsKeepTheMinimumClipLengthAndTheRecordingsBounds)
{
    auto& s = open({clip(1, 0, 10)});
    s.setTrimStart(9.9);
    // The clip ends at 10 and must keep 0.5 s, so the requested 9.9 is held at 9.5.
    EXPECT_DOUBLE_EQ(s.firstClipSourceStart(), 9.5);
    s.setTrimStart(-2);
    EXPECT_DOUBLE_EQ(s.firstClipSourceStart(), 0);
    s.setTrimEnd(0.2);
    // The start is back at 0, so the earliest possible end is 0.5.
    EXPECT_DOUBLE_EQ(s.lastClipSourceEnd(), 0.5);
    s.setTrimEnd(14);
    EXPECT_DOUBLE_EQ(s.lastClipSourceEnd(), 10);
    EXPECT_EQ(s.clips().front().id, clipID(1));

    auto& two = open({clip(1, 0, 4), clip(2, 6, 10)});
    // The flag picks the edge: true moves the clip's start, false its end. Clip 2 ends at 10, so
    // its start stops at 9.5; clip 1 starts at 0, so its end stops at 0.5.
    two.trimInteriorEdge(clipID(2), true, 9.8);
    EXPECT_DOUBLE_EQ(two.clips()[1].sourceStart, 9.5);
    two.trimInteriorEdge(clipID(1), false, 0.1);
    EXPECT_DOUBLE_EQ(two.clips()[0].sourceEnd, 0.5);
    // Tells the state that the seam drag is over, as the trim operation itself can't know which
    // move is the last.
    two.endInteriorTrim();

    EXPECT_FALSE(two.mutedTrack());
    two.toggleMute();
    EXPECT_TRUE(two.mutedTrack());
    two.toggleMute();
    EXPECT_FALSE(two.mutedTrack());
}
