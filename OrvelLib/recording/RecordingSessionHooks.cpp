/*
 * Fills the callback slots of the recording HUD and the recordings library with lambdas that
 * forward to the shared RecordingManager. The HUD learns the session's status through state and
 * observe, and its commands go back through calls. The library gets an editor opener, whose apply
 * and discard lead back into the session, and a way to drop upload tasks. A static initialiser at
 * the end runs install on the shared objects and gives the editor its restore call.
 */
#include "recording/RecordingSessionHooks.h"

#include "editor/RecordingEditorState.h"
#include "library/RecordingEditorOpening.h"
#include "library/RecordingsSessionServices.h"
#include "overlays/RecordingHUDSession.h"
#include "recording/RecordingManager.h"

#include <QObject>
#include <QPointer>

namespace orvel {

void RecordingSessionHooks::install(RecordingHUDSession& hud, RecordingsSessionServices& library)
{
    hud.state = [] {
        const RecordingManager& r = RecordingManager::shared();
        RecordingHUDSession::State state;
        state.isRecording = r.isRecording();
        state.isRecordingStarting = r.isRecordingStarting();
        state.isRecordingStopping = r.isRecordingStopping();
        state.isPaused = r.isPaused();
        state.isUnpauseCountdownActive = r.isUnpauseCountdownActive();
        state.isScreenActive = r.isScreenActive();
        return state;
    };
    hud.observe = [](QObject* context, std::function<void()> changed, std::function<void()> pausedChanged) {
        RecordingManager* session = &RecordingManager::shared();
        // These signals share one member pointer type, which the braced list needs, and one
        // callback. Pausing has a callback of its own and is connected separately. With context as
        // the receiver, the connections end when it is destroyed.
        for (auto signal : {&RecordingManager::isRecordingChanged, &RecordingManager::isRecordingStartingChanged,
                            &RecordingManager::isRecordingStoppingChanged,
                            &RecordingManager::isUnpauseCountdownActiveChanged, &RecordingManager::isScreenActiveChanged})
            QObject::connect(session, signal, context, changed);
        QObject::connect(session, &RecordingManager::isPausedChanged, context, pausedChanged);
    };
    hud.calls.cancelPendingStart = [] { RecordingManager::shared().cancelPendingStart(); };
    hud.calls.stopRecording = [] { RecordingManager::shared().stopRecording(); };
    hud.calls.togglePause = [] { RecordingManager::shared().togglePause(); };
    hud.calls.restartRecording = [] { RecordingManager::shared().restartRecording(); };
    hud.calls.cancelRecording = [] { RecordingManager::shared().cancelRecording(); };
    hud.calls.toggleScreen = [] { RecordingManager::shared().toggleScreen(); };

    library.openEditor = [](const RecordingEditorOpening& o) {
        const auto& open = RecordingManager::shared().handOff().openEditor;
        // The opener is a function that may not be set; the request is then dropped without a
        // word.
        if (!open)
            return;
        HandOffServices::EditorStart start{o.trimStart, o.trimEnd, o.clips};
        // Applying and discarding from this editor take the session's own paths.
        auto& session = RecordingManager::shared();
        QPointer<RecordingManager> weak(&session);
        // The callbacks below run after this call, when o may be gone, so the path and the change
        // callback are copied out and the session's apply is built now and moved into the lambda.
        const QString composite = o.videoURL;
        const std::function<void()> changed = o.afterChange;
        EditorApply apply = [apply = session.makeEditorApply(o.videoURL, o.eventsURL, o.canvas),
                             changed](const RecordingEditorState::AppliedEdit& edits,
                                      RecordingEditorState::ApplyReply reply) {
            // The change callback runs as soon as apply returns, whether or not reply has been
            // called by then.
            apply(edits, std::move(reply));
            if (changed)
                changed();
        };
        open(o.videoURL, o.eventsURL, o.duration, o.canvas, start, std::move(apply), [weak, composite, changed] {
            // The editor can outlive the session: the discard is then skipped, but the change is
            // still announced. The discard comes first, so that listeners look at the recordings
            // after it was asked for.
            if (weak)
                weak->discardRecording(composite);
            if (changed)
                changed();
        });
    };
    library.removeUploadTasks = [](const QString& path) {
        RecordingManager::shared().handOff().uploads().removeStaleTasks(path, true);
    };
}

namespace {

// The HUD and the recordings window are made by tests and by the application alike; both find the
// shared session connected without a set-up step of their own.
const bool sharedHooksInstalled = [] {
    // Runs during static initialisation, where C++ leaves the order between source files open.
    // Whatever is called from here must not rely on another file's plain global already being
    // constructed.
    RecordingSessionHooks::install(RecordingHUDSession::shared(), RecordingsSessionServices::shared());
    // The editor's restore of the unedited recording is the session's.
    RecordingEditorState::setSessionRestore(
        [](const QString& url) { (void)RecordingManager::shared().restoreCompositeFromRaw(url); });
    return true;
}();

} // namespace

} // namespace orvel
