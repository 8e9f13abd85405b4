/*
 * Builds the zoom lane and the zoom inspector around one shared editor state. Edits made in a view
 * go through its bindings and closures into the state; the state's change signals then make the
 * views refresh, so the two agree without knowing each other. Values copied into the inputs at
 * creation go stale unless a connection pushes new ones. The closures hold the state as a raw
 * pointer, so the state has to outlive the views that call them.
 */
#include "editor/ZoomEditingConnector.h"

#include "editor/RecordingEditorState.h"
#include "editor/ClipAudioPopover.h"  // the timeline header keeps a QPointer to one
#include "editor/RecordingTimelineView.h"
#include "editor/ZoomInspectorView.h"
#include "editor/ZoomKeyframeTrackView.h"

#include <QPointer>

namespace orvel {

namespace {

// Reads and writes happen when the binding is used, so a view gets the state's keyframes of that
// moment rather than a copy from its creation.
ZoomBinding<std::vector<ZoomKeyframe>> keyframesOf(RecordingEditorState* state)
{
    return {[state] { return state->keyframes(); },
            [state](const std::vector<ZoomKeyframe>& ks) { state->setKeyframes(ks); }};
}

// An empty optional stands for no selected zoom, in both directions.
ZoomBinding<std::optional<std::string>> selectionOf(RecordingEditorState* state)
{
    return {[state] { return state->selectedKeyframeID(); },
            [state](const std::optional<std::string>& id) { state->setSelectedKeyframeID(id); }};
}

// A flag kept beside the selected id: it tells a stop chosen by itself from a selection of its
// zoom.
ZoomBinding<bool> stopScopeOf(RecordingEditorState* state)
{
    return {[state] { return state->zoomStopExplicitlySelected(); },
            [state](const bool& v) { state->setZoomStopExplicitlySelected(v); }};
}

} // namespace

ZoomKeyframeTrackView* ZoomEditingConnector::makeLane(RecordingEditorState* state, bool showAutoBars,
                                                      std::function<void(double, double, int)> onCompactBarTapped,
                                                      QWidget* parent)
{
    ZoomKeyframeTrackView::Inputs in;
    in.keyframes = keyframesOf(state);
    in.selectedID = selectionOf(state);
    in.stopSelected = stopScopeOf(state);
    // Duration and domain are plain copies, unlike the bindings above, which is why follow below
    // has to push later values.
    in.duration = state->duration();
    in.domain = state->timelineDomain();
    in.showAutoBars = showAutoBars;
    // The mapping is fetched at each call, so times converted after a trim or a cut use the
    // current clips.
    in.editedTime = [state](double t) { return state->editedTime().fromRecording(t); };
    // The two drag closures work as a pair: the state stays in its dragging mode until the end
    // call arrives.
    in.onDragBegan = [state] { state->setZoomDragActive(true); };
    in.onDragEnded = [state] { state->setZoomDragActive(false); };
    in.onDeleteZoom = [state](const std::string& id) { state->deleteZoom(id); };
    in.onDeleteFocusPoint = [state](const std::string& id) { state->deleteFocusPoint(id); };
    in.onAddFocusPoint = [state](const std::string& id) { state->addFocusPoint(id); };
    in.onCompactBarTapped = std::move(onCompactBarTapped);
    auto* lane = new ZoomKeyframeTrackView(std::move(in), parent);
    // Both values are pushed together, for clip changes and for fact changes alike.
    const auto follow = [lane, state] {
        lane->setDuration(state->duration());
        lane->setDomain(state->timelineDomain());
    };
    // The lane is the context object of these connections, so Qt drops them when the lane is
    // destroyed and the lambdas don't run on a dead pointer.
    QObject::connect(state, &RecordingEditorState::keyframesDidChange, lane, [lane] { lane->refresh(); });
    QObject::connect(state, &RecordingEditorState::selectionDidChange, lane, [lane] { lane->refresh(); });
    QObject::connect(state, &RecordingEditorState::clipsDidChange, lane, follow);
    QObject::connect(state, &RecordingEditorState::factsDidChange, lane, follow);
    return lane;
}

ZoomKeyframeTrackView* ZoomEditingConnector::installLane(RecordingEditorState* state, RecordingTimelineView* timeline,
                                                         std::function<void(double)> seek)
{
    // The tap closure is stored in the lane. The QPointer turns null when the timeline is
    // destroyed, and a tap then does nothing, not even seek.
    QPointer<RecordingTimelineView> target(timeline);
    auto* lane = makeLane(
        state, timeline->inputs().showAutoZoomBars,
        [target, seek = std::move(seek)](double start, double end, int stops) {
            if (!target)
                return;
            target->revealZoom(start, end, stops);
            // The timeline is widened first, then the playhead goes to the middle: a bar from 4 to
            // 10 s seeks to 7 s.
            if (seek)
                seek((start + end) / 2);
        },
        timeline);
    timeline->setZoomLane(lane);
    return lane;
}

ZoomInspectorView* ZoomEditingConnector::makeInspector(RecordingEditorState* state,
                                                       std::function<void(double)> seekPaused, QWidget* parent)
{
    ZoomInspectorView::Inputs in;
    in.keyframes = keyframesOf(state);
    in.activeStopID = selectionOf(state);
    in.stopSelected = stopScopeOf(state);
    // Path and canvas size are read once here; placement and playback position are also copies,
    // but the connections below renew them.
    in.videoPath = state->videoURL();
    in.canvasSize = {state->canvasRect().width, state->canvasRect().height};
    in.contentPlacement = state->contentPlacement();
    in.playbackPosition = state->playbackPosition();
    in.editedTime = [state](double t) { return state->editedTime().fromRecording(t); };
    in.onBack = [state] { state->setSelectedKeyframeID(std::nullopt); };
    // The selection is read at the click, and without one nothing is deleted. The id is a local
    // copy, so it stays valid while the deletion changes the state.
    in.onDeleteChain = [state] {
        if (const auto id = state->selectedKeyframeID())
            state->deleteZoom(*id);
    };
    in.onDeleteStop = [state](const std::string& id) { state->deleteFocusPoint(id); };
    // The id is looked up among the current keyframes first, so a row whose stop is gone changes
    // neither the selection nor the playhead.
    in.onSelectStop = [state, seekPaused = std::move(seekPaused)](const std::string& id) {
        for (const ZoomKeyframe& k : state->keyframes()) {
            if (k.id != id)
                continue;
            state->setSelectedKeyframeID(id);
            state->setZoomStopExplicitlySelected(true);
            // Seeks to the stop's peak, where its zoom-in ends: a start of 2 s with an in-duration
            // of 0.5 s gives 2.5 s.
            if (seekPaused)
                seekPaused(k.startTime + k.inDuration);
            return;
        }
    };
    auto* inspector = new ZoomInspectorView(std::move(in), parent);
    QObject::connect(state, &RecordingEditorState::keyframesDidChange, inspector, [inspector] { inspector->refresh(); });
    QObject::connect(state, &RecordingEditorState::selectionDidChange, inspector, [inspector] { inspector->refresh(); });
    // A trim or a cut moves the edited times the inspector shows.
    QObject::connect(state, &RecordingEditorState::clipsDidChange, inspector, [inspector] { inspector->refresh(); });
    // Playback changes push just the position instead of a whole refresh.
    QObject::connect(state, &RecordingEditorState::playbackDidChange, inspector,
                     [inspector, state] { inspector->setPlaybackPosition(state->playbackPosition()); });
    QObject::connect(state, &RecordingEditorState::factsDidChange, inspector,
                     [inspector, state] { inspector->setContentPlacement(state->contentPlacement()); });
    return inspector;
}

} // namespace orvel
