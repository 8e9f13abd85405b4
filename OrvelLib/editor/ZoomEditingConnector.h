#pragma once

#include "editor/EditorZoomRules.h"

#include <functional>

class QWidget;

namespace orvel {

class RecordingEditorState;
class RecordingTimelineView;
class ZoomInspectorView;
class ZoomKeyframeTrackView;

// Hooks the zoom lane, the zoom inspector and the editor's zoom commands to the editor's state:
// the views' bindings read and write the state's keyframes and zoom selection, their closures run
// the state's commands, and the state consults the zoom editing rules through EditorZoomRules.
struct ZoomEditingConnector {
    // A lane for the timeline's setZoomLane; it follows the state's keyframes, selection and domain.
    // onCompactBarTapped goes to the timeline (which widens the zoom), showAutoBars to the lane.
    static ZoomKeyframeTrackView* makeLane(RecordingEditorState* state, bool showAutoBars,
                                           std::function<void(double start, double end, int stops)> onCompactBarTapped,
                                           QWidget* parent = nullptr);

    // makeLane for a timeline: installed as its zoom lane, compact-bar taps widening the timeline.
    // seek: where a compact bar's click takes the playhead (the middle of its zoom); may be empty.
    static ZoomKeyframeTrackView* installLane(RecordingEditorState* state, RecordingTimelineView* timeline,
                                              std::function<void(double)> seek = {});

    // The sidebar page of the selected zoom; seekPaused moves the paused playhead (a row chosen).
    static ZoomInspectorView* makeInspector(RecordingEditorState* state, std::function<void(double)> seekPaused,
                                            QWidget* parent = nullptr);
};

} // namespace orvel
