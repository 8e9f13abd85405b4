#pragma once

#include "editor/RecordingEditorState.h"
#include "recording/RecordingHandOff.h"

#include <functional>

namespace orvel {

// Joins an editor's model to the recording session: the model's apply goes to the apply callback
// the session hands an editor, with the session's answer passed back.
namespace EditorSessionBridge {

// The model's apply handler over the session's editor apply callback.
RecordingEditorState::ApplyEditsHandler applyHandler(std::function<void(const ReviewEditorEdits&)> apply);

} // namespace EditorSessionBridge

} // namespace orvel
