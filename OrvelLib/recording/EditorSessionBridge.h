#pragma once

#include "editor/RecordingEditorState.h"
#include "recording/RecordingHandOff.h"

#include <functional>

namespace orvel {

// Joins an editor's model to the recording session: the model's apply goes to the apply callback
// the session hands an editor (with the session's answer passed back), and its restore to the
// session's restore of the unedited composite.
namespace EditorSessionBridge {

// The model's apply handler over the session's editor apply callback.
RecordingEditorState::ApplyEditsHandler applyHandler(std::function<void(const ReviewEditorEdits&)> apply);

// The application's services with the session's restore installed.
RecordingEditorState::Services services();

} // namespace EditorSessionBridge

} // namespace orvel
