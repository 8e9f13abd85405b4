/*
 * Checks how the editor's undo history forms, commits and restores steps. A first change keeps a
 * snapshot of the edit as it was, later changes within half a second join it, and a quiet half
 * second turns it into one entry on the undo stack. Drags hold the commit back until they end, and
 * undo commits what is still pending before it steps back. The tests advance the clock by 0.6 s to
 * close a step, and turn it once after an undo or redo before they look at the result.
 */
#include "EditorModelFixture.h"

#include "edit/LayoutSegmentsModel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace orvel;
using namespace orvel::test;

namespace {

class EditorHistory : public ::testing::Test, protected EditorModelFixture {
protected:
    // Gives each test a fresh state with one 10 s clip, and runs the clock one turn before the
    // first edit.
    void SetUp() override
    {
        make({clip(1, 0, 10)});
        clock.turn();
    }
    // Moving the leading trim is the simplest edit with a visible value, so most tests use it to
    // stand for any change.
    void setStart(double t) { state->setTrimStart(t); }
};

TEST_F(EditorHistory, ChangesWithinHalfASecondFormOneStep)
{
    // The changes come 0.2 s apart over a whole second. They still form one step because each
    // starts the half second anew; a limit counted from the first change would have split them.
    for (int i = 1; i <= 5; ++i) {
        setStart(i * 0.5);
        clock.advance(0.2);
    }
    EXPECT_TRUE(state->canUndo());  // still collecting
    EXPECT_TRUE(state->undoStack().empty());
    // Now 0.7 s have passed since the last change, so the collected step is committed and the
    // pending snapshot is gone.
    clock.advance(0.5);
    ASSERT_EQ(state->undoStack().size(), 1u);
    EXPECT_FALSE(state->pendingUndoSnapshot().has_value());

    state->undo();

    clock.turn();
    EXPECT_EQ(state->clips().front().sourceStart, 0);  // back before the first of the five
    EXPECT_TRUE(state->canRedo());
    state->redo();
    clock.turn();
    // The fifth value, 5 * 0.5. Redo returns to the end of the step and not to one of the values
    // between.
    EXPECT_EQ(state->clips().front().sourceStart, 2.5);
}

// A drag whose pointer rests mid-way still undoes in one step; the step closes half a second
// after the drag ends.
TEST_F(EditorHistory, ADragIsOneStepHoweverLongItPauses)
{
    struct Drag {
        const char* name;
        std::function<void(RecordingEditorState&, bool)> hold;  // the drag begins (true) or ends
        std::function<void(RecordingEditorState&, double)> move;
    };
    const std::vector<Drag> drags{
        {"a zoom's edge", [](RecordingEditorState& s, bool on) { s.setZoomDragActive(on); },
         [](RecordingEditorState& s, double d) { s.setKeyframes({zoom("z", 1, 3 + d, ZoomSource::manual)}); }},
        {"the leading trim handle", [](RecordingEditorState& s, bool on) { s.setTrimDragActive(on); },
         [](RecordingEditorState& s, double d) { s.setTrimStart(d); }},
        {"a seam between clips",
         [](RecordingEditorState& s, bool on) {
             // There is no call to begin a seam drag: the first trimInteriorEdge() opens it, so
             // holding does nothing here and releasing ends it.
             if (!on)
                 s.endInteriorTrim();
         },
         [](RecordingEditorState& s, double d) { s.trimInteriorEdge(clipID(1), false, 5 - d); }},
        {"a layout boundary", [](RecordingEditorState& s, bool on) { s.setLayoutBoundaryDragging(on); },
         [](RecordingEditorState& s, double d) { s.setLayoutSegments({section("a", 0), section("b", 3 + d)}); }},
    };
    for (const Drag& drag : drags) {
        SCOPED_TRACE(drag.name);
        // A new state for each kind of drag, so no history or drag flag carries over. The lambdas
        // therefore take the state as an argument instead of capturing one.
        make({clip(1, 0, 5), clip(2, 5, 10)});
        state->setKeyframes({zoom("z", 1, 3, ZoomSource::manual)});
        state->setLayoutSegments({section("a", 0), section("b", 3)});
        // Lets the setup become a step of its own; the snapshot taken below is then exactly what a
        // single undo should return to.
        clock.advance(1);
        const size_t steps = state->undoStack().size();
        const EditHistorySnapshot before = state->makeHistorySnapshot();

        drag.hold(*state, true);
        drag.move(*state, 0.5);
        clock.advance(2);  // the pointer rests
        drag.move(*state, 1);
        clock.advance(2);
        EXPECT_EQ(state->undoStack().size(), steps) << "nothing committed while the drag runs";
        drag.hold(*state, false);
        // 0.4 s after the release the step is still open, and at 0.6 s it is closed. The half
        // second thus counts from the end of the drag, not from its last move.
        clock.advance(0.4);
        EXPECT_TRUE(state->pendingUndoSnapshot().has_value());
        clock.advance(0.2);
        ASSERT_EQ(state->undoStack().size(), steps + 1);

        state->undo();
        clock.turn();
        EXPECT_TRUE(state->makeHistorySnapshot() == before);
    }
}

// The change is 0.1 s old and still pending. Undo has to commit it before stepping back, otherwise
// it would be lost and redo would have nothing to offer.
TEST_F(EditorHistory, UndoRightAfterAChangeCommitsItFirst)
{
    setStart(1);
    clock.advance(0.1);
    state->undo();
    clock.turn();
    EXPECT_EQ(state->clips().front().sourceStart, 0);
    ASSERT_EQ(state->redoStack().size(), 1u);
    // Runs past the time at which the original commit was due, to show that it was cancelled.
    clock.advance(1);
    EXPECT_TRUE(state->undoStack().empty());  // the cancelled commit did not come back
}

// When the half second is over, the edit is compared with the snapshot from before the first
// change. Going to 2 and back to 0 leaves them equal, so no step is added and the redo entry
// survives.
TEST_F(EditorHistory, AChangeAndItsReversalCommitNothingAndKeepRedo)
{
    setStart(1);
    clock.advance(0.6);
    state->undo();
    clock.turn();
    ASSERT_EQ(state->redoStack().size(), 1u);

    setStart(2);
    clock.advance(0.1);
    setStart(0);
    clock.advance(0.6);
    EXPECT_TRUE(state->undoStack().empty());
    EXPECT_EQ(state->redoStack().size(), 1u);
}

// 101 edits against a limit of 100 entries, each followed by a pause long enough to make it a
// step.
TEST_F(EditorHistory, KeepsTheNewestHundredSteps)
{
    for (int i = 1; i <= 101; ++i) {
        setStart(i * 0.01);
        clock.advance(0.6);
    }
    ASSERT_EQ(state->undoStack().size(), 100u);
    // Undoes everything there is. The dropped entry was the one leading back to a start of 0, so
    // the earliest state within reach is the result of the first edit, 0.01.
    while (state->canUndo()) {
        state->undo();
        clock.turn();
    }
    EXPECT_DOUBLE_EQ(state->clips().front().sourceStart, 0.01);  // the first step is gone
}

// The counterpart of the reversal test: this edit does end up different, so its commit drops the
// redo entry that no longer fits.
TEST_F(EditorHistory, ANewEditAfterUndoClearsRedo)
{
    setStart(1);
    clock.advance(0.6);
    state->undo();
    clock.turn();
    setStart(3);
    clock.advance(0.6);
    EXPECT_TRUE(state->redoStack().empty());
}

TEST_F(EditorHistory, RestoringKeepsOnlySelectionsWhoseTargetsExist)
{
    state->split(5);
    clock.advance(0.6);
    ASSERT_EQ(state->clips().size(), 2u);
    // The id is kept by value, as the clip it belongs to vanishes with the undo.
    const QUuid second = state->clips()[1].id;
    state->setSelectedClipID(second);
    state->undo();  // back to one clip: the selected one is gone
    clock.turn();
    EXPECT_FALSE(state->selectedClipID().has_value());
    state->redo();
    clock.turn();
    // This clip exists before and after the trim, so undoing the trim has no reason to drop its
    // selection.
    state->setSelectedClipID(state->clips()[0].id);
    state->setTrimStart(1);
    clock.advance(0.6);
    state->undo();
    clock.turn();
    EXPECT_TRUE(state->selectedClipID().has_value());
    // Restoring is no step of its own.
    clock.advance(1);
    // The trim just undone is still there to redo. Had restoring been collected as an edit, its
    // commit would have cleared this stack.
    EXPECT_EQ(state->redoStack().size(), 1u);
}

// Deleting the first half changes the clips and the start of the timeline. Both must travel in the
// same snapshot, or undo would show two clips on a range that still begins at 5.
TEST_F(EditorHistory, UndoRestoresTheTimelineRangeWithTheClips)
{
    state->split(5);
    clock.advance(0.6);
    state->setSelectedClipID(state->clips()[0].id);
    state->deleteSelectedClip();
    EXPECT_EQ(state->timelineDomainStart(), 5);
    clock.advance(0.6);
    ASSERT_EQ(state->clips().size(), 1u);
    state->undo();
    clock.turn();
    EXPECT_EQ(state->clips().size(), 2u);
    EXPECT_EQ(state->timelineDomainStart(), 0);
    state->redo();
    clock.turn();
    EXPECT_EQ(state->timelineDomainStart(), 5);
    EXPECT_EQ(state->undoStack().size(), 2u);  // split, then the delete as one step
}

// Reset has to clear committed steps and the one still being collected, and must not become a step
// itself.
TEST_F(EditorHistory, ResetEmptiesTheHistory)
{
    state->setKeyframes({zoom("m", 1, 3), zoom("a", 5, 7, ZoomSource::autoClick)});
    setStart(1);
    clock.advance(0.6);
    setStart(2);  // still being collected when the reset comes
    ASSERT_TRUE(state->canUndo());
    state->resetEdits();
    // Long enough for a leftover commit to appear, so the empty stacks below also cover the
    // pending change.
    clock.advance(1);
    EXPECT_EQ(state->clips(), state->baseline().intent.clips);
    EXPECT_TRUE(state->keyframes().empty());
    ASSERT_EQ(state->stashedAutoKeyframes().size(), 1u);  // the automatic zoom can come back
    EXPECT_EQ(state->stashedAutoKeyframes()[0].id, "a");
    EXPECT_FALSE(state->hasEdits());
    EXPECT_FALSE(state->canUndo());
    EXPECT_FALSE(state->canRedo());
    EXPECT_TRUE(state->undoStack().empty());

    // With an empty history undo does nothing; in particular it doesn't bring back the edits that
    // were reset.
    state->undo();
    clock.turn();
    EXPECT_FALSE(state->hasEdits());
    // The writes of the reset itself were no step; the next edit is.
    setStart(1);
    clock.advance(0.6);
    EXPECT_EQ(state->undoStack().size(), 1u);
}

// A section stays selected while the playhead is inside it. "b" begins at 4, so 6 keeps it and 3
// drops it.
TEST_F(EditorHistory, LayoutSelectionFollowsThePlayheadOutOfItsSection)
{
    state->setLayoutSegments({section("a", 0), section("b", 4)});
    state->setSelectedLayoutSegmentID(std::string("b"));
    state->setPlaybackPosition(6);
    EXPECT_EQ(state->selectedLayoutSegmentID(), std::optional<std::string>("b"));
    // While a boundary is dragged the playhead may leave the section without losing the selection,
    // or the drag would lose its section halfway.
    state->setLayoutBoundaryDragging(true);
    state->setPlaybackPosition(2);
    EXPECT_EQ(state->selectedLayoutSegmentID(), std::optional<std::string>("b"));
    state->setLayoutBoundaryDragging(false);
    state->setPlaybackPosition(3);
    EXPECT_FALSE(state->selectedLayoutSegmentID().has_value());
}

// A write of the whole edit tells each part that changed once, and only those; it is one undo
// step, and writing the same edit again is none.
TEST_F(EditorHistory, AWholeEditWriteTellsEachChangedPartOnce)
{
    // Counts each signal under a short name. A key appears at the first signal, so a missing key
    // means that part was never told.
    std::map<std::string, int> told;
    QObject::connect(state.get(), &RecordingEditorState::clipsDidChange, [&] { ++told["clips"]; });
    QObject::connect(state.get(), &RecordingEditorState::keyframesDidChange, [&] { ++told["zooms"]; });
    QObject::connect(state.get(), &RecordingEditorState::layoutSegmentsDidChange, [&] { ++told["layouts"]; });
    QObject::connect(state.get(), &RecordingEditorState::editFieldsDidChange, [&] { ++told["others"]; });
    const Edit before = state->edit();
    Edit next = before;
    next.layoutSegments = {section("a", 0)};
    // Flipped instead of set to a fixed value, so it differs whatever the default is. It shares
    // one signal with the background, which is why "others" is expected once for two changed
    // fields.
    next.cursorEffects.smoothMovement = !next.cursorEffects.smoothMovement;
    next.stageBackground = StageBackground::solid(QStringLiteral("#102030"));
    state->setEdit(next);
    EXPECT_EQ(told, (std::map<std::string, int>{{"layouts", 1}, {"others", 1}}));
    EXPECT_TRUE(state->hasEdits());
    // Commits the first write before the same edit is written again; otherwise both would fall
    // into one step and the second write would prove nothing.
    clock.advance(0.6);
    state->setEdit(next);
    clock.advance(0.6);
    EXPECT_EQ(state->undoStack().size(), 1u);
    EXPECT_EQ(told.size(), 2u);

    told.clear();
    state->undo();
    clock.turn();
    EXPECT_EQ(state->edit(), before);
    EXPECT_FALSE(state->hasEdits());
    EXPECT_EQ(told["layouts"], 1);
    // Reading a missing key through the brackets yields 0, so the sum also holds when neither
    // signal came.
    EXPECT_EQ(told["clips"] + told["zooms"], 0);
}

// The layout lane and the layout panel share the state's layout list: what they write into it
// is an edit with its undo step, and what undo restores or the playhead drops shows in it.
TEST_F(EditorHistory, TheSharedLayoutListIsTheEditsLayouts)
{
    // A reference to the state's own list, so the writes below bypass the state's setters and it
    // must notice them by itself.
    LayoutSegmentsModel& shared = *state->layoutModel();
    shared.setSegments({section("a", 0), section("b", 4)});
    shared.setSelectedID(std::string("b"));
    EXPECT_EQ(state->layoutSegments(), shared.segments());
    EXPECT_EQ(state->selectedLayoutSegmentID(), std::optional<std::string>("b"));
    clock.advance(0.6);
    ASSERT_EQ(state->undoStack().size(), 1u);

    state->setPlaybackPosition(2);  // out of "b"
    EXPECT_FALSE(shared.selectedID().has_value());
    state->undo();
    clock.turn();
    // Undo writes into the same list object, so the lane and the panel see the restored sections
    // without fetching a new model.
    EXPECT_TRUE(shared.segments().empty());
    state->redo();
    clock.turn();
    EXPECT_EQ(shared.segments(), state->layoutSegments());
    ASSERT_EQ(shared.segments().size(), 2u);
    // The other direction: a selection made through the state shows in the shared list.
    state->setSelectedLayoutSegmentID(std::string("a"));
    EXPECT_EQ(shared.selectedID(), std::optional<std::string>("a"));
}

} // namespace
