/*
 * Adapts the editor's model to the recording session: an applied edit is repacked as
 * ReviewEditorEdits, and the restore service is pointed at the shared RecordingManager.
 */
#include "recording/EditorSessionBridge.h"

#include "recording/RecordingManager.h"

namespace orvel::EditorSessionBridge {

RecordingEditorState::ApplyEditsHandler applyHandler(std::function<void(const ReviewEditorEdits&)> apply)
{
    return [apply = std::move(apply)](const RecordingEditorState::AppliedEdit& edit,
                                      RecordingEditorState::ApplyReply reply) {
        // With no callback to pass the edit to, the model is told false at once instead of being
        // left without an answer.
        if (!apply) {
            if (reply)
                reply(false);
            return;
        }
        ReviewEditorEdits edits;
        edits.clips = edit.clips;
        edits.zoomKeyframes = edit.keyframes;
        edits.enhanceAudio = edit.enhanceAudio;
        edits.mutedTrack = edit.mutedTrack;
        edits.stageBackground = edit.stageBackground;
        edits.layoutSegments = edit.layoutSegments;
        edits.cursorEffects = edit.cursorEffects;
        // The reply travels inside the edits, so the answer is up to the receiver; nothing here
        // calls it after apply() returns.
        edits.reply = std::move(reply);
        apply(edits);
    };
}

RecordingEditorState::Services services()
{
    RecordingEditorState::Services s = RecordingEditorState::Services::live();
    s.restoreCompositeFromRaw = [](const QString& recordingURL) {
        (void)RecordingManager::shared().restoreCompositeFromRaw(recordingURL);
    };
    return s;
}

} // namespace orvel::EditorSessionBridge
