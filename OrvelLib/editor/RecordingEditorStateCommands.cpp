/*
 * Carries out the editor's commands on clips, zooms, layouts and suggested edits. A command
 * typically computes a new list from m_edit, returns early if nothing would change, and writes
 * back through setters such as setClips() and setKeyframes(). Deleting a zoom, focus point or
 * layout commits history first and then keeps a snapshot, so the toast's undo acts only while the
 * edit is still as the delete left it. Automatic zooms that are taken out go to a stash, from
 * which setAutoZoom(true) puts them back. Zooms are handled as chains of keyframes, and the id of
 * any keyframe in a chain finds the whole chain.
 */
#include "editor/RecordingEditorState.h"

#include "editor/ManualZoomSpacer.h"

#include "edit/EditIntentOps.h"
#include "edit/LayoutSegmentOperations.h"
#include "editor/RecordingEditorRules.h"
#include "editor/ZoomChainOperations.h"
#include "render/ZoomCompositor.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace orvel {

namespace {

bool hasKeyframe(const std::vector<ZoomKeyframe>& keyframes, const std::string& id)
{
    return std::any_of(keyframes.begin(), keyframes.end(), [&](const ZoomKeyframe& k) { return k.id == id; });
}

std::vector<QUuid> idsOf(const std::vector<EditIntent::Clip>& clips)
{
    std::vector<QUuid> ids;
    for (const auto& c : clips)
        ids.push_back(c.id);
    return ids;
}

} // namespace

// ---- Clip commands -----------------------------------------------------------------------------

void RecordingEditorState::split(double sourceTime)
{
    const EditIntent result = EditIntentOps::apply(editop::SplitAtSource{sourceTime}, m_edit.intent);
    // An unchanged clip count means that no split took place, so the selection is left alone.
    if (result.clips.size() == m_edit.intent.clips.size())
        return;
    setClips(result.clips);
    setSelectedClipID(std::nullopt);
}

void RecordingEditorState::trimInteriorEdge(const QUuid& clipID, bool leading, double sourceTime)
{
    auto it = std::find_if(m_edit.intent.clips.begin(), m_edit.intent.clips.end(), [&](const EditIntent::Clip& c) { return c.id == clipID; });
    if (it == m_edit.intent.clips.end() || !std::isfinite(sourceTime))
        return;
    // Set only after the checks above, since endInteriorTrim() is what clears it: a drag that gets
    // this far has to end with that call.
    m_interiorTrimDragging = true;
    const EditIntent& intent = m_edit.intent;
    const EditIntent result = leading ? EditIntentOps::apply(editop::TrimClipStart{clipID, sourceTime}, intent)
                                      : EditIntentOps::apply(editop::TrimClipEnd{clipID, sourceTime}, intent);
    setClips(result.clips);
}

void RecordingEditorState::endInteriorTrim()
{
    m_interiorTrimDragging = false;
    dragReleasedHistoryStep();
    if (m_edit.intent.clips.size() > 1)
        requestPreviewRefresh();
    notify();
}

void RecordingEditorState::reorderClips(const std::vector<QUuid>& ids)
{
    const EditIntent result = EditIntentOps::apply(editop::ReorderClips{ids}, m_edit.intent);
    // Comparing the order of ids is enough here. Dropping a clip back in its old place keeps the
    // selection and asks for no refresh.
    if (idsOf(result.clips) == idsOf(m_edit.intent.clips))
        return;
    setClips(result.clips);
    setSelectedClipID(std::nullopt);
    requestPreviewRefresh();
}

void RecordingEditorState::toggleClipMute(const QUuid& id)
{
    const EditIntent result = EditIntentOps::apply(editop::ToggleClipMute{id}, m_edit.intent);
    // The whole intent is compared because muting changes neither the number of clips nor their
    // order.
    if (result == m_edit.intent)
        return;
    setClips(result.clips);
    requestPreviewRefresh();
}

void RecordingEditorState::setClipVolume(const QUuid& id, double volume)
{
    // NaN is unequal even to itself, so a stored one would defeat the no-change test below.
    if (!std::isfinite(volume))
        return;
    const EditIntent result = EditIntentOps::apply(editop::SetClipVolume{id, volume}, m_edit.intent);
    if (result == m_edit.intent)
        return;
    setClips(result.clips);
    requestPreviewRefresh();
}

void RecordingEditorState::deleteSelectedClip()
{
    // The last remaining clip can't be deleted.
    if (!m_selectedClipID || m_edit.intent.clips.size() < 2)
        return;
    const auto it = std::find_if(m_edit.intent.clips.begin(), m_edit.intent.clips.end(),
                                 [&](const EditIntent::Clip& c) { return c.id == *m_selectedClipID; });
    if (it == m_edit.intent.clips.end())
        return;
    const EditIntent::Clip c = *it;
    // The position is worked out now because setClips() replaces the list that the iterator points
    // into.
    const size_t i = static_cast<size_t>(it - m_edit.intent.clips.begin());
    const bool wasLast = i + 1 == m_edit.intent.clips.size();
    const double F = c.sourceStart, E = c.sourceEnd;
    const EditIntent result = EditIntentOps::apply(editop::DeleteClips{{c.id}}, m_edit.intent);
    if (result.clips.size() == m_edit.intent.clips.size())
        return;

    std::vector<ZoomKeyframe> kept, removed;
    // Each keyframe is a copy, so m_edit stays untouched until the setters run. Take a deleted
    // clip from 10 to 20: a zoom from 2 to 10 is kept as it is, and one from 5 to 30 that is fully
    // zoomed in at 6 is also kept whole, spanning the cut.
    for (ZoomKeyframe k : m_edit.zoomKeyframes) {
        const double s = k.startTime, e = k.endTime, a = k.inDuration, b = k.outDuration;
        // The moment the zoom-in is complete. Whether it lies inside the deleted range decides if
        // the zoom is removed or only shortened.
        const double p = s + a;
        // The 0.001 tolerance lets a zoom that merely touches the edge of the clip count as
        // outside it.
        if (e <= F + 0.001 || s >= E - 0.001) {
            kept.push_back(k);
            continue;
        }
        // With 10 to 20 deleted, a zoom that starts at 8 with a zoom-in of 3 is complete at 11, so
        // it is removed although it began before the clip.
        if (F - 0.001 <= p && p < E - 0.001) {
            removed.push_back(k);
            continue;
        }
        // Starts inside the clip but completes after it. With 10 to 20 deleted, a start of 15 and
        // a zoom-in of 6 give p = 21, so the zoom now starts at 20 with a zoom-in of 1.
        if (F - 0.001 <= s && s < E) {
            k.startTime = E;
            k.inDuration = std::max(p - E, 0.0);
        }
        // Ends inside the clip, so the end is pulled back to just before it. With 10 to 20
        // deleted, a zoom complete at 5 that ended at 15 now ends at 9.999, and its zoom-out may
        // last at most the 4.999 that remain.
        if (F < e && e < E) {
            k.endTime = F - 0.001;
            k.outDuration = std::max(std::min(F - 0.001 - p, b), 0.0);
        }
        kept.push_back(k);
    }

    // The state before the delete is scheduled as one history entry, and recording is suppressed
    // while the setters below run. Without this, the clip, zoom and layout changes could each
    // become an undo step of their own.
    scheduleHistoryCommit(makeHistorySnapshot());
    m_suppressHistoryRecording = true;
    setClips(result.clips);
    // Deleting the first clip moves the start of the timeline to that clip's end, and deleting the
    // last moves the end to its start. With clips 0 to 10, 10 to 20 and 20 to 30, removing the
    // first sets the start to 10. A middle clip changes neither.
    if (i == 0)
        m_timelineDomainStart = E;
    else if (wasLast)
        m_timelineDomainEnd = F;
    if (kept != m_edit.zoomKeyframes) {
        std::vector<ZoomKeyframe> autos;
        // Removed automatic zooms go to the stash so they can be restored later. Those that were
        // only shortened remain in the edit and are not stashed.
        for (const auto& k : removed) {
            if (k.source != ZoomSource::manual)
                autos.push_back(k);
        }
        stashAutoKeyframes(autos);
        setKeyframes(kept);
    }
    if (layoutLaneVisible())
        setLayoutSegments(pruneLayoutSegments(m_edit.layoutSegments, F, E, m_duration, 0.001));
    std::weak_ptr<bool> alive = m_alive;
    // The release is posted, not made here, and checks the alive flag because the editor may be
    // gone when it runs.
    m_scheduler->post([this, alive] {
        if (!alive.expired() && *alive.lock())
            releaseHistorySuppression();
    });

    // The fields are reset directly so that one signal covers all three selections. The zoom and
    // layout selections are dropped only if their item went with the clip.
    m_selectedClipID.reset();
    if (m_selectedKeyframeID && !hasKeyframe(m_edit.zoomKeyframes, *m_selectedKeyframeID))
        m_selectedKeyframeID.reset();
    if (m_selectedLayoutSegmentID
        && std::none_of(m_edit.layoutSegments.begin(), m_edit.layoutSegments.end(),
                        [&](const EditorLayoutSegment& s) { return s.id == *m_selectedLayoutSegmentID; }))
        m_selectedLayoutSegmentID.reset();
    Q_EMIT selectionDidChange();
    notify();
}

bool RecordingEditorState::handleDeleteKey(bool textEditing)
{
    if (m_gifSelection || textEditing)
        return false;
    // A selected zoom or layout takes the key before a selected clip does. A target that can't be
    // deleted still consumes the key, so pressing Delete on the opening layout doesn't remove a
    // clip instead.
    if (const auto target = contextualDeleteTarget()) {
        if (target->enabled)
            performContextualDelete();
        return true;
    }
    if (!m_selectedClipID || m_edit.intent.clips.size() < 2)
        return false;
    deleteSelectedClip();
    return true;
}

// ---- Timeline delete commands --------------------------------------------------------------------

std::optional<size_t> RecordingEditorState::selectedLayoutIndex() const
{
    if (!m_selectedLayoutSegmentID)
        return std::nullopt;
    for (size_t i = 0; i < m_edit.layoutSegments.size(); ++i) {
        if (m_edit.layoutSegments[i].id == *m_selectedLayoutSegmentID)
            return i;
    }
    // An id that no longer matches a segment counts as no selection.
    return std::nullopt;
}

std::optional<std::vector<ZoomKeyframe>> RecordingEditorState::selectedZoomChain() const
{
    if (!m_selectedKeyframeID)
        return std::nullopt;
    for (const auto& chain : ZoomCompositor::chains(m_edit.zoomKeyframes)) {
        if (hasKeyframe(chain.keyframes, *m_selectedKeyframeID))
            return chain.keyframes;
    }
    return std::nullopt;
}

std::optional<RecordingEditorState::ContextualDeleteTarget> RecordingEditorState::contextualDeleteTarget() const
{
    // A zoom selection wins over a layout selection. Refused deletes are returned too, disabled
    // and with the reason as text, so nullopt means that nothing is selected here.
    if (const auto chain = selectedZoomChain()) {
        if (!m_zoomStopExplicitlySelected)
            return ContextualDeleteTarget{TimelineDeleteTarget::zoom, true,
                                          QStringLiteral("Delete the whole zoom, every focus point included")};
        // A chain with a single keyframe would be empty without it, so this delete is refused.
        if (chain->size() < 2)
            return ContextualDeleteTarget{TimelineDeleteTarget::focusPoint, false,
                                          QStringLiteral("A zoom needs at least one focus point. Delete the zoom instead.")};
        return ContextualDeleteTarget{TimelineDeleteTarget::focusPoint, true,
                                      QStringLiteral("Delete the selected focus point \u2014 the rest of the zoom stays")};
    }
    if (const auto i = selectedLayoutIndex()) {
        // The previous layout takes over the span, and index 0 has no previous one.
        if (*i > 0)
            return ContextualDeleteTarget{
                TimelineDeleteTarget::layout, true,
                QStringLiteral("Delete the selected layout \u2014 the previous layout extends over its span")};
        if (m_edit.layoutSegments.size() < 2)
            return ContextualDeleteTarget{TimelineDeleteTarget::layout, false,
                                          QStringLiteral("A video needs at least one layout.")};
        return ContextualDeleteTarget{
            TimelineDeleteTarget::layout, false,
            QStringLiteral("The opening layout can't be deleted \u2014 delete a later one instead.")};
    }
    return std::nullopt;
}

void RecordingEditorState::performContextualDelete()
{
    // Worked out afresh, so a caller that didn't check the target can't carry out a disabled
    // delete.
    const auto target = contextualDeleteTarget();
    if (!target || !target->enabled)
        return;
    switch (target->target) {
    case TimelineDeleteTarget::layout:
        if (m_selectedLayoutSegmentID)
            deleteLayoutSegment(*m_selectedLayoutSegmentID);
        break;
    case TimelineDeleteTarget::zoom:
        if (m_selectedKeyframeID)
            deleteZoom(*m_selectedKeyframeID);
        break;
    case TimelineDeleteTarget::focusPoint:
        if (m_selectedKeyframeID)
            deleteFocusPoint(*m_selectedKeyframeID);
        break;
    }
}

void RecordingEditorState::deleteLayoutSegment(const std::string& id)
{
    // The orvel:: prefix reaches the free function. Without it the name would find this member
    // function, which hides it.
    auto updated = orvel::deleteLayoutSegment(id, m_edit.layoutSegments);
    if (updated == m_edit.layoutSegments)
        return;
    // Committed once the delete is known to change something and before the change itself, so
    // earlier pending edits don't end up in the same undo step.
    commitHistory();
    setLayoutSegments(std::move(updated));
    if (m_selectedLayoutSegmentID == id)
        setSelectedLayoutSegmentID(std::nullopt);
    // Taken after the setters have run, because undoFromToast() compares the later state with
    // exactly this one.
    m_undoToastExpected = makeHistorySnapshot();
    showDeleteToast(TimelineDeleteTarget::layout, id);
    Q_EMIT announcement(deleteToastMessage(TimelineDeleteTarget::layout));
}

void RecordingEditorState::deleteZoom(const std::string& containingID)
{
    const auto chain = ZoomCompositor::chain(containingID, m_edit.zoomKeyframes);
    if (!chain)
        return;
    commitHistory();
    std::vector<ZoomKeyframe> autos;
    for (const auto& k : chain->keyframes) {
        if (k.source != ZoomSource::manual)
            autos.push_back(k);
    }
    stashAutoKeyframes(autos);
    std::vector<ZoomKeyframe> rest;
    for (const auto& k : m_edit.zoomKeyframes) {
        if (!hasKeyframe(chain->keyframes, k.id))
            rest.push_back(k);
    }
    // Decided before setKeyframes(), while the selection is still as it was when the command
    // began.
    const bool selectedInChain = m_selectedKeyframeID && hasKeyframe(chain->keyframes, *m_selectedKeyframeID);
    setKeyframes(std::move(rest));
    if (selectedInChain)
        setSelectedKeyframeID(std::nullopt);
    // Picks the keyframe whose zoom-in completes first, which need not be the one that starts
    // first. One starting at 2 with a zoom-in of 1 completes at 3, while one starting at 2.5 with
    // 0.2 completes at 2.7 and wins. Undo from the toast selects it again.
    const ZoomKeyframe* first = nullptr;
    for (const auto& k : chain->keyframes) {
        if (!first || k.startTime + k.inDuration < first->startTime + first->inDuration)
            first = &k;
    }
    m_undoToastExpected = makeHistorySnapshot();
    showDeleteToast(TimelineDeleteTarget::zoom, first ? std::optional<std::string>(first->id) : std::nullopt);
    Q_EMIT announcement(deleteToastMessage(TimelineDeleteTarget::zoom));
}

void RecordingEditorState::deleteFocusPoint(const std::string& id)
{
    const auto chain = ZoomCompositor::chain(id, m_edit.zoomKeyframes);
    if (!chain)
        return;
    // Asked for before the removal, while the point is still in its chain. With no neighbour the
    // command stops before it touches history.
    const auto neighbour = m_zoomRules.focusPointNeighbour(chain->keyframes, id);
    if (!neighbour)
        return;
    commitHistory();
    std::vector<ZoomKeyframe> autos;
    for (const auto& k : m_edit.zoomKeyframes) {
        if (k.id == id && k.source != ZoomSource::manual)
            autos.push_back(k);
    }
    stashAutoKeyframes(autos);
    setKeyframes(m_zoomRules.removingFocusPoint(id, m_edit.zoomKeyframes));
    if (m_selectedKeyframeID == id) {
        setSelectedKeyframeID(*neighbour);
        // Keeps the neighbour selected as a focus point, so a second press of Delete is aimed at
        // that point and not at the whole zoom.
        setZoomStopExplicitlySelected(true);
    }
    m_undoToastExpected = makeHistorySnapshot();
    showDeleteToast(TimelineDeleteTarget::focusPoint, id);
    Q_EMIT announcement(deleteToastMessage(TimelineDeleteTarget::focusPoint));
}

void RecordingEditorState::undoFromToast()
{
    if (!m_undoToast)
        return;
    // Copied first, because dismissToast() resets the toast that holds it.
    const std::optional<EditorToastItem::Undo> undoPart = m_undoToast->undo;
    dismissToast();
    const std::optional<EditHistorySnapshot> expected = std::move(m_undoToastExpected);
    // Moving from an optional leaves it engaged, so it needs an explicit reset.
    m_undoToastExpected.reset();
    // If the edit has changed since the delete, undo() would revert that later change instead, so
    // the toast is just dismissed. A toast with a plain message has no undo part and ends here as
    // well.
    if (!expected || !(*expected == makeHistorySnapshot()) || !undoPart || !undoPart->restoreID)
        return;
    undo();
    const std::string& restoreID = *undoPart->restoreID;
    if (undoPart->target == TimelineDeleteTarget::layout) {
        // The item is selected only if the undo really brought it back.
        if (std::any_of(m_edit.layoutSegments.begin(), m_edit.layoutSegments.end(),
                        [&](const EditorLayoutSegment& s) { return s.id == restoreID; }))
            setSelectedLayoutSegmentID(restoreID);
    } else if (hasKeyframe(m_edit.zoomKeyframes, restoreID)) {
        setSelectedKeyframeID(restoreID);
        setZoomStopExplicitlySelected(undoPart->target == TimelineDeleteTarget::focusPoint);
    }
}

QString RecordingEditorState::deleteToastMessage(TimelineDeleteTarget target)
{
    switch (target) {
    case TimelineDeleteTarget::layout:
        return QStringLiteral("Layout deleted");
    case TimelineDeleteTarget::zoom:
        return QStringLiteral("Zoom deleted");
    case TimelineDeleteTarget::focusPoint:
        return QStringLiteral("Focus point deleted");
    }
    return {};
}

void RecordingEditorState::showDeleteToast(TimelineDeleteTarget target, std::optional<std::string> restoreID)
{
    m_undoToast = EditorToastItem{QUuid::createUuid(), deleteToastMessage(target),
                                  EditorToastItem::Undo{target, std::move(restoreID)}};
    Q_EMIT toastDidChange();
    notify();
}

void RecordingEditorState::showToast(const QString& message)
{
    // Replaces whatever toast is showing. With no undo part, undoFromToast() can only dismiss it.
    m_undoToast = EditorToastItem{QUuid::createUuid(), message, std::nullopt};
    Q_EMIT toastDidChange();
    notify();
}

void RecordingEditorState::dismissToast()
{
    if (!m_undoToast)
        return;
    m_undoToast.reset();
    Q_EMIT toastDidChange();
    notify();
}

// ---- Focus points and zooms ------------------------------------------------------------------------

void RecordingEditorState::addFocusPoint(const std::string& zoomContainingID)
{
    const auto found = ZoomCompositor::chain(zoomContainingID, m_edit.zoomKeyframes);
    if (!found)
        return;
    const std::vector<ZoomKeyframe>& chain = found->keyframes;
    const double t = m_playbackPosition;
    using Refusal = EditorZoomRules::Refusal;
    Refusal refusal = chain.empty() ? Refusal::outsideZoom : m_zoomRules.insertRefusal(chain, t);
    // A zoom with no room for another point is reported as too short, whatever the first reason
    // was, since moving the playhead wouldn't help there.
    if (refusal != Refusal::none && !m_zoomRules.hasRoomForFocusPoint(chain))
        refusal = Refusal::tooShort;
    auto refuse = [this](const QString& message) {
        // The refusal replaces any delete toast, so the snapshot that belonged to that toast is
        // dropped with it.
        m_undoToastExpected.reset();
        showToast(message);
        Q_EMIT announcement(message);
    };
    if (refusal != Refusal::none) {
        refuse(EditorZoomRules::rejectionMessage(refusal));
        return;
    }
    // Planning can still fail after the checks above have passed, hence a second refusal with its
    // own message.
    const auto plan = m_zoomRules.planFocusPointInsert(chain, t);
    if (!plan) {
        refuse(QStringLiteral("There isn't room for a focus point here. Move the playhead further from its neighbors."));
        return;
    }
    // The old chain is left out and the planned one added whole, as the plan supplies the full
    // chain and not just the new point. The planned keyframes land at the end, so the list must be
    // sorted again.
    std::vector<ZoomKeyframe> updated;
    for (const auto& k : m_edit.zoomKeyframes) {
        if (!hasKeyframe(chain, k.id))
            updated.push_back(k);
    }
    updated.insert(updated.end(), plan->chain.begin(), plan->chain.end());
    RecordingEditorRules::sortKeyframesByStartTime(updated);
    setKeyframes(std::move(updated));
    setSelectedKeyframeID(plan->inserted.id);
    setZoomStopExplicitlySelected(true);
}

void RecordingEditorState::addZoomAtPlayhead()
{
    // The zoom is placed where the user sees the playhead, on the edited timeline: the trimmed
    // and deleted stretches are not room for it, and the zooms there take none. The placement
    // and the zoom are the lane's "Add Zoom".
    const EditedTime edited = editedTime();
    const double p = edited.fromRecording(m_playbackPosition), D = edited.total();
    std::vector<ManualZoomSpacer::Span> occupied;
    for (const auto& chain : ZoomCompositor::chains(m_edit.zoomKeyframes)) {
        const auto [s, e] = edited.fromRecording(EditorZoomRules::span(chain.keyframes));
        // A zoom whose stretch has been cut away has no length on the edited timeline and takes up
        // no room.
        if (!(e > s))
            continue;
        // Leaves a gap of 0.05 on both sides, held within the timeline. On a timeline of length
        // 10, a zoom from 0.02 to 3 occupies 0 to 3.05.
        occupied.push_back({std::max(0.0, s - 0.05), std::min(D, e + 0.05)});
    }
    // Clips can be reordered, so spans gathered from the recording may come out of order on the
    // edited timeline.
    std::stable_sort(occupied.begin(), occupied.end(),
                     [](const ManualZoomSpacer::Span& a, const ManualZoomSpacer::Span& b) { return a.start < b.start; });
    const auto placed = ZoomChainOperations::placeNewZoom(occupied, 0, D, p);
    if (!placed)
        return;
    // Keyframes are stored in recording time, so the place found on the edited timeline is
    // converted back.
    const ZoomKeyframe k = ZoomChainOperations::makeManualZoom(EditorLayoutSegment::newID(), edited.toRecording(placed->start),
                                                               edited.toRecording(placed->end));
    auto updated = m_edit.zoomKeyframes;
    updated.push_back(k);
    RecordingEditorRules::sortKeyframesByStartTime(updated);
    setKeyframes(std::move(updated));
    setSelectedKeyframeID(k.id);
}

void RecordingEditorState::setAutoZoom(bool on)
{
    if (on) {
        auto updated = m_edit.zoomKeyframes;
        for (const auto& k : m_stashedAutoKeyframes) {
            // A keyframe still in the edit wins over the stashed one with the same id, which
            // prevents duplicates.
            if (!hasKeyframe(updated, k.id))
                updated.push_back(k);
        }
        RecordingEditorRules::sortKeyframesByStartTime(updated);
        m_stashedAutoKeyframes.clear();
        setKeyframes(std::move(updated));
        Q_EMIT editFieldsDidChange();
        notify();
        return;
    }
    // The selection is dropped only when it is an automatic keyframe about to be taken out. A
    // selected manual zoom stays selected.
    if (m_selectedKeyframeID) {
        for (const auto& k : m_edit.zoomKeyframes) {
            if (k.id == *m_selectedKeyframeID && k.source != ZoomSource::manual) {
                setSelectedKeyframeID(std::nullopt);
                break;
            }
        }
    }
    std::vector<ZoomKeyframe> autos, manual;
    for (const auto& k : m_edit.zoomKeyframes)
        (k.source != ZoomSource::manual ? autos : manual).push_back(k);
    stashAutoKeyframes(autos);
    setKeyframes(std::move(manual));
}

void RecordingEditorState::stashAutoKeyframes(const std::vector<ZoomKeyframe>& keyframes)
{
    // An empty list leaves the stash as it is, so switching auto zoom off twice doesn't lose what
    // the first time put there.
    if (keyframes.empty())
        return;
    for (const auto& k : keyframes) {
        // The first stashed copy of an id is kept, and a later version of the same keyframe is not
        // taken over.
        if (!hasKeyframe(m_stashedAutoKeyframes, k.id))
            m_stashedAutoKeyframes.push_back(k);
    }
    RecordingEditorRules::sortKeyframesByStartTime(m_stashedAutoKeyframes);
    Q_EMIT editFieldsDidChange();
    notify();
}

void RecordingEditorState::stashAutoZoomsAndClear()
{
    std::vector<ZoomKeyframe> autos;
    for (const auto& k : m_edit.zoomKeyframes) {
        if (k.source != ZoomSource::manual)
            autos.push_back(k);
    }
    stashAutoKeyframes(autos);
    // Manual zooms go as well but were not stashed, so setAutoZoom(true) won't bring them back.
    setKeyframes({});
}

void RecordingEditorState::clearAllZooms()
{
    stashAutoZoomsAndClear();
    setSelectedKeyframeID(std::nullopt);
}

// ---- Layouts ----------------------------------------------------------------------------------------

void RecordingEditorState::addLayoutAtPlayhead()
{
    auto added = addLayoutSegment(m_playbackPosition, m_edit.layoutSegments, m_duration);
    if (!added)
        return;
    setLayoutSegments(std::move(added->segments));
    // The new section is the selection, and the playhead stays on its start: Add layout is
    // offered again only once the playhead has moved off it (a double click adds one section).
    setSelectedLayoutSegmentID(added->id);
}

// ---- Suggested edits ------------------------------------------------------------------------------

std::vector<RecordingEditorState::SuggestedEditChip> RecordingEditorState::suggestedEditChips() const
{
    std::vector<SuggestedEditChip> chips;
    if (autoZoomAvailable()) {
        const bool on = hasAutoKeyframes();
        // While on, this counts the automatic keyframes in the edit; while off, those waiting in
        // the stash. Keyframes are counted and not chains, so one zoom with three automatic focus
        // points reads "3 zoom events".
        size_t count = 0;
        if (on) {
            count = static_cast<size_t>(std::count_if(m_edit.zoomKeyframes.begin(), m_edit.zoomKeyframes.end(),
                                                      [](const ZoomKeyframe& k) { return k.source != ZoomSource::manual; }));
        } else {
            count = m_stashedAutoKeyframes.size();
        }
        const QString label = count == 1 ? QStringLiteral("1 zoom event") : QStringLiteral("%1 zoom events").arg(count);
        chips.push_back({QStringLiteral("zoom"), label, QStringLiteral("plus.magnifyingglass"), on});
    }
    if (m_enhanceAvailable)
        chips.push_back({QStringLiteral("enhance"), QStringLiteral("Speech Enhancement"), QStringLiteral("waveform"),
                         m_edit.enhanceAudio});
    // The cursor chips need both a ready replay and cursor effects turned on. Big Cursor shows as
    // on from size 2, which lies between the 1.0 and 3.0 that its toggle writes.
    if (cursorReplayReady() && m_edit.cursorEffects.enabled) {
        chips.push_back({QStringLiteral("bigCursor"), QStringLiteral("Big Cursor"), QStringLiteral("cursorarrow"),
                         m_edit.cursorEffects.size >= 2});
        chips.push_back({QStringLiteral("smoothMovement"), QStringLiteral("Smooth Movement"),
                         QStringLiteral("wand.and.rays"), m_edit.cursorEffects.smoothMovement});
    }
    return chips;
}

void RecordingEditorState::setSuggestedEditsEnabled(bool on)
{
    // Several setters run below, and the wrapper makes them a single undo step.
    asSingleUndoStep([this, on] {
        setSuggestedEditsEnabledField(on);
        setAutoZoom(on);
        if (m_enhanceAvailable)
            setEnhanceAudio(on ? true : m_baseline.enhanceAudio);
        if (cursorReplayReady()) {
            // Starting from a copy of the current effects keeps the fields not set here.
            CursorEffects effects = m_edit.cursorEffects;
            if (on) {
                effects.enabled = true;
                effects.size = 3.0;
                effects.smoothMovement = true;
            } else {
                effects.enabled = m_baseline.cursorEffects.enabled;
                effects.size = m_baseline.cursorEffects.size;
                effects.smoothMovement = m_baseline.cursorEffects.smoothMovement;
            }
            setCursorEffects(effects);
        }
    });
}

void RecordingEditorState::toggleSuggestedEditChip(const QString& id)
{
    const auto chips = suggestedEditChips();
    // The id is looked up among the chips on offer now, so a chip that has become unavailable does
    // nothing.
    const auto it = std::find_if(chips.begin(), chips.end(), [&](const SuggestedEditChip& c) { return c.id == id; });
    if (it == chips.end())
        return;
    const bool isOn = it->isOn;
    if (id == QLatin1String("zoom")) {
        // setAutoZoom() can change the selection, the stash and the keyframes, so the toggle is
        // wrapped into one undo step.
        asSingleUndoStep([this, isOn] { setAutoZoom(!isOn); });
    } else if (id == QLatin1String("enhance")) {
        setEnhanceAudio(!m_edit.enhanceAudio);
    } else if (id == QLatin1String("bigCursor")) {
        CursorEffects effects = m_edit.cursorEffects;
        effects.size = isOn ? 1.0 : 3.0;
        setCursorEffects(effects);
    } else if (id == QLatin1String("smoothMovement")) {
        CursorEffects effects = m_edit.cursorEffects;
        effects.smoothMovement = !effects.smoothMovement;
        setCursorEffects(effects);
    }
    // The chips are built again because isOn above is the state before the toggle. Once none is
    // on, the overall switch goes off too; turning a chip on doesn't switch it back on here.
    const auto after = suggestedEditChips();
    if (std::none_of(after.begin(), after.end(), [](const SuggestedEditChip& c) { return c.isOn; }))
        setSuggestedEditsEnabledField(false);
}

} // namespace orvel
