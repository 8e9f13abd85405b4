/*
 * Undo and redo for the editor, built on whole snapshots of the edit state. A change hands in the
 * state from before it; the first such snapshot stays pending while later changes restart a wait,
 * and commitHistory moves it to the undo stack once the wait ends. Undo and redo commit what is
 * pending first, then exchange the current state with the top of a stack. Code that must write the
 * edit without making a step raises m_suppressHistoryRecording, writes, and lowers the flag from a
 * posted task.
 */
#include "editor/RecordingEditorState.h"

#include <algorithm>

namespace orvel {

EditHistorySnapshot RecordingEditorState::makeHistorySnapshot() const
{
    EditHistorySnapshot s;
    s.edit = edit();
    s.timelineDomainStart = m_timelineDomainStart;
    s.timelineDomainEnd = m_timelineDomainEnd;
    s.suggestedEditsEnabled = m_suggestedEditsEnabled;
    s.stashedAutoKeyframes = m_stashedAutoKeyframes;
    return s;
}

void RecordingEditorState::scheduleHistoryCommit(const EditHistorySnapshot& previous)
{
    if (m_suppressHistoryRecording)
        return;
    // Only the first snapshot of a burst is kept: five quick slider moves become one step that
    // goes back to before the first of them.
    if (!m_pendingUndoSnapshot)
        m_pendingUndoSnapshot = previous;
    if (m_undoCommitTask) {
        m_scheduler->cancel(*m_undoCommitTask);
        m_undoCommitTask.reset();
    }
    // While a drag holds the step no wait runs, however long the pointer rests;
    // dragReleasedHistoryStep starts it afterwards.
    if (!dragHoldsHistoryStep())
        startHistoryCommitWait();
    Q_EMIT historyDidChange();
}

void RecordingEditorState::startHistoryCommitWait()
{
    std::weak_ptr<bool> alive = m_alive;
    m_undoCommitTask = m_scheduler->after(historyCoalesceSeconds, [this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        // Dropped before the commit, which would otherwise cancel the very task that is running.
        m_undoCommitTask.reset();
        commitHistory();
    });
}

void RecordingEditorState::dragReleasedHistoryStep()
{
    if (!dragHoldsHistoryStep() && m_pendingUndoSnapshot && !m_undoCommitTask)
        startHistoryCommitWait();
}

void RecordingEditorState::commitHistory()
{
    if (m_undoCommitTask) {
        m_scheduler->cancel(*m_undoCommitTask);
        m_undoCommitTask.reset();
    }
    if (!m_pendingUndoSnapshot)
        return;
    EditHistorySnapshot pending = std::move(*m_pendingUndoSnapshot);
    m_pendingUndoSnapshot.reset();
    // A burst that ended where it began, such as a value moved and moved back, makes no step and
    // leaves the redo stack as it was.
    if (pending == makeHistorySnapshot()) {
        Q_EMIT historyDidChange();
        return;
    }
    m_undoStack.push_back(std::move(pending));
    if (m_undoStack.size() > maxUndoSteps)
        m_undoStack.erase(m_undoStack.begin(), m_undoStack.begin() + (m_undoStack.size() - maxUndoSteps));
    m_redoStack.clear();
    Q_EMIT historyDidChange();
    notify();
}

void RecordingEditorState::undo()
{
    // A change still waiting becomes a step first, so undo takes back the latest change and not
    // the one before it.
    commitHistory();
    if (m_undoStack.empty())
        return;
    EditHistorySnapshot target = std::move(m_undoStack.back());
    m_undoStack.pop_back();
    m_redoStack.push_back(makeHistorySnapshot());
    restoreHistorySnapshot(target);
    Q_EMIT historyDidChange();
    notify();
}

void RecordingEditorState::redo()
{
    // A pending change that differs from its snapshot clears the redo stack here, so redo right
    // after a new edit does nothing.
    commitHistory();
    if (m_redoStack.empty())
        return;
    EditHistorySnapshot target = std::move(m_redoStack.back());
    m_redoStack.pop_back();
    m_undoStack.push_back(makeHistorySnapshot());
    restoreHistorySnapshot(target);
    Q_EMIT historyDidChange();
    notify();
}

void RecordingEditorState::restoreHistorySnapshot(const EditHistorySnapshot& snapshot)
{
    // Raised before the first write: scheduleHistoryCommit returns early while it is set, so
    // restoring a step does not record another.
    m_suppressHistoryRecording = true;
    setSuggestedEditsEnabledField(snapshot.suggestedEditsEnabled);
    m_stashedAutoKeyframes = snapshot.stashedAutoKeyframes;
    const Edit& edit = snapshot.edit;
    setEdit(edit);
    m_timelineDomainStart = snapshot.timelineDomainStart;
    m_timelineDomainEnd = snapshot.timelineDomainEnd;
    // The observers of these writes run now and must see the flag still set.
    std::weak_ptr<bool> alive = m_alive;
    m_scheduler->post([this, alive] {
        if (!alive.expired() && *alive.lock())
            releaseHistorySuppression();
    });
    applySuggestedEditsCheck();
    // Each selection is kept only if the restored edit still has an item with its id.
    if (m_selectedKeyframeID
        && std::none_of(edit.zoomKeyframes.begin(), edit.zoomKeyframes.end(),
                        [&](const ZoomKeyframe& k) { return k.id == *m_selectedKeyframeID; }))
        m_selectedKeyframeID.reset();
    if (m_selectedLayoutSegmentID
        && std::none_of(edit.layoutSegments.begin(), edit.layoutSegments.end(),
                        [&](const EditorLayoutSegment& s) { return s.id == *m_selectedLayoutSegmentID; }))
        m_selectedLayoutSegmentID.reset();
    if (m_selectedClipID
        && std::none_of(edit.intent.clips.begin(), edit.intent.clips.end(),
                        [&](const EditIntent::Clip& c) { return c.id == *m_selectedClipID; }))
        m_selectedClipID.reset();
    Q_EMIT selectionDidChange();
    Q_EMIT editFieldsDidChange();
    notify();
}

void RecordingEditorState::releaseHistorySuppression()
{
    m_suppressHistoryRecording = false;
}

// Leaves recording suppressed on return. The caller makes its writes and then posts
// releaseHistorySuppression; without that post no later change would be recorded.
void RecordingEditorState::discardHistory()
{
    if (m_undoCommitTask) {
        m_scheduler->cancel(*m_undoCommitTask);
        m_undoCommitTask.reset();
    }
    m_undoStack.clear();
    m_redoStack.clear();
    m_pendingUndoSnapshot.reset();
    m_suppressHistoryRecording = true;
}

void RecordingEditorState::resetEdits()
{
    // Back to the last apply, with nothing left to undo: the state it returns to is the one the
    // recording's file holds, and the steps before it belonged to edits that are gone.
    discardHistory();
    // The automatic zooms shown now can come back through the suggested edits; those baked
    // into the file by an earlier apply stay, as the baseline has them: they are in the picture.
    stashAutoZoomsAndClear();
    setEdit(m_baseline);
    m_selectedClipID.reset();
    m_selectedKeyframeID.reset();
    m_selectedLayoutSegmentID.reset();
    setSuggestedEditsEnabledField(false);
    m_timelineDomainStart = 0;
    m_timelineDomainEnd.reset();
    std::weak_ptr<bool> alive = m_alive;
    m_scheduler->post([this, alive] {
        if (!alive.expired() && *alive.lock())
            releaseHistorySuppression();
    });
    Q_EMIT selectionDidChange();
    Q_EMIT historyDidChange();
    notify();
}

void RecordingEditorState::asSingleUndoStep(const std::function<void()>& change)
{
    // Must come before the flag is raised, since scheduleHistoryCommit ignores calls under
    // suppression, and before change(), so that the snapshot holds the state to go back to.
    scheduleHistoryCommit(makeHistorySnapshot());
    m_suppressHistoryRecording = true;
    change();
    std::weak_ptr<bool> alive = m_alive;
    m_scheduler->post([this, alive] {
        if (!alive.expired() && *alive.lock())
            releaseHistorySuppression();
    });
    notify();
}

} // namespace orvel
