#pragma once

#include "core/MessageCenter.h"
#include "core/StageBackground.h"
#include "cursor/RecordingEventLog.h"
#include "edit/CursorEffects.h"
#include "edit/EditIntent.h"
#include "edit/EditedTime.h"
#include "edit/EditorLayoutSegment.h"
#include "edit/PlaylistTimeMap.h"
#include "edit/TimelineDeleteTarget.h"
#include "edit/TimelineDomain.h"
#include "editor/EditHistorySnapshot.h"
#include "editor/EditorScheduler.h"
#include "editor/EditorZoomRules.h"
#include "export/RecordingExportService.h"
#include "platform/Geometry.h"
#include "render/WaveformGenerator.h"
#include "edit/ZoomModel.h"
#include "telemetry/EditApplyBreakdown.h"
#include "upload/UploadTask.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

class LayoutSegmentsModel;

// One undo toast of the editor: a message, and for a deletion what its Undo restores.
struct EditorToastItem {
    struct Undo {
        TimelineDeleteTarget target = TimelineDeleteTarget::layout;
        std::optional<std::string> restoreID;
        bool operator==(const Undo&) const = default;
    };
    QUuid id;
    QString message;
    std::optional<Undo> undo;
    bool operator==(const EditorToastItem&) const = default;
};

// Everything the post-recording editor knows and edits about one opened recording, apart from
// any widget: the edit and its applied baselines, facts loaded from the companion files,
// selections, playback position, the undo history, the apply and its phase. The window, the
// timeline, the zoom lane and the sidebar read it and call its commands; the preview player feeds
// the playback fields and is driven through PreviewHooks. Created once per opened recording, lives
// on the main thread and is only touched there.
class RecordingEditorState : public QObject {
    Q_OBJECT
public:
    enum class ApplyingPhase { working, done, failed };

    // What the zoom lane has selected: a zoom, or one focus point of it.
    struct ZoomSelectionKey {
        std::optional<std::string> id;
        bool focusPointScoped = false;
        bool operator==(const ZoomSelectionKey&) const = default;
    };

    // What the contextual Delete button and the delete key act on, and why they may refuse.
    struct ContextualDeleteTarget {
        TimelineDeleteTarget target = TimelineDeleteTarget::layout;
        bool enabled = false;
        QString helpText;
        bool operator==(const ContextualDeleteTarget&) const = default;
    };

    // One chip of the suggested-edits card ("zoom", "enhance", "bigCursor", "smoothMovement").
    struct SuggestedEditChip {
        QString id;
        QString label;
        QString systemImage;
        bool isOn = false;
        bool operator==(const SuggestedEditChip&) const = default;
    };

    // The edit handed to the host on apply (see appliedEdit()).
    using AppliedEdit = orvel::AppliedEdit;
    // The host answers once whether it took the edit (queued it) or refused it (the recording is
    // gone, the queue is unavailable). Main thread.
    using ApplyReply = std::function<void(bool accepted)>;
    using ApplyEditsHandler = std::function<void(const AppliedEdit& edit, ApplyReply reply)>;

    // Seconds the host has to answer an apply before the apply counts as failed. The host may wait
    // up to 30 s for a streamed upload to settle before it queues the edit.
    static constexpr double applyAnswerTimeout = 45.0;

    // The shared services the editor reads and calls; live() wires the application's singletons.
    struct Services {
        std::function<std::optional<UploadTask>(const QString& recordingURL)> uploadTask;
        std::function<std::optional<QString>(const QString& recordingURL)> remoteHashedId;
        std::function<bool()> isAuthenticated;
        std::function<bool()> autoUploadEnabled;
        // The user's last chosen background, when one is stored and decodes.
        std::function<std::optional<StageBackground>()> lastStageBackground;
        std::function<void(const QString& recordingURL)> markEditApplyStarted;
        std::function<void(const QString& recordingURL, const std::optional<QString>& hashedId,
                           const EditApplyBreakdown& breakdown)>
            trackEditBreakdown;
        // Starts the restore of the unedited composite; the outcome arrives as the app-wide
        // RecordingRestoreDidComplete message.
        std::function<void(const QString& recordingURL)> restoreCompositeFromRaw;
        // Loads the waveform of a file and answers on the main thread (none on failure).
        std::function<void(const QString& path, std::function<void(std::optional<Waveform>)> done)> loadWaveform;
        // Calls back on every change of the upload queue (the apply phase follows it).
        std::function<void(QObject* context, std::function<void()> onChange)> observeUploadQueue;
        // The application's services; the restore goes to the one the recording session installs
        // with setSessionRestore (the session sits above the editor).
        static Services live();
    };
    // Installed by the recording session when the library loads.
    static void setSessionRestore(std::function<void(const QString& recordingURL)> restore);

    // How the model drives the preview player, installed by whoever owns the player. Every hook
    // may be left empty (no player yet).
    struct PreviewHooks {
        // The player's current time in its own (output) time; none without a player.
        std::function<std::optional<double>()> currentTime;
        // Rebuild the preview for clips and track flag and resume at the output time given.
        std::function<void(const EditIntent& intent, double resumeTime)> refresh;
        std::function<void(bool muted)> setMuted;
        // Swap the mounted item's audio mix in place; false when it cannot.
        std::function<bool()> applyAudioMix;
        std::function<void()> renderEnhancedPreview;
        std::function<void()> pause;
        // Pause and show a source time (the transport's seek).
        std::function<void(double sourceTime)> seek;
        // Show a source time without pausing: the playhead following a trim.
        std::function<void(double sourceTime)> followTrim;
        // Redraw the paused frame (a one-frame nudge), after a zoom drag ended.
        std::function<void()> refreshPausedFrame;
        std::function<void()> teardown;
        std::function<void()> mountInitialPlayer;
        // Finds out whether the recording has a sound track (the answer: setRecordingHasAudio).
        std::function<void()> probeAudio;
    };

    struct Inputs {
        QString videoURL;
        double duration = 0;
        std::optional<QString> eventsURL;
        RectD canvasRect;
        std::vector<EditIntent::Clip> initialClips;
    };

    // scheduler: the state's clock; when null a Qt one owned by the state is used.
    RecordingEditorState(Inputs inputs, Services services, EditorScheduler* scheduler = nullptr,
                         QObject* parent = nullptr);
    ~RecordingEditorState() override;

    // Host callbacks.
    void setOnApplyEdits(ApplyEditsHandler handler) { m_onApplyEdits = std::move(handler); }
    void setOnDone(std::function<void()> fn) { m_onDone = std::move(fn); }
    void setOnDiscard(std::function<void()> fn) { m_onDiscard = std::move(fn); }
    void setOnRerecord(std::function<void()> fn) { m_onRerecord = std::move(fn); }
    void discard() { if (m_onDiscard) m_onDiscard(); }
    void rerecord() { if (m_onRerecord) m_onRerecord(); }
    void done() { if (m_onDone) m_onDone(); }
    void setPreviewHooks(PreviewHooks hooks) { m_preview = std::move(hooks); }

    // ---- Inputs and loaded facts ----
    const QString& videoURL() const { return m_in.videoURL; }
    const std::optional<QString>& eventsURL() const { return m_in.eventsURL; }
    const RectD& canvasRect() const { return m_in.canvasRect; }
    double duration() const { return m_duration; }
    void setDuration(double duration);
    // The player's first rendered item reports its real length d: with the recording's own item
    // mounted and d more than 0.05 s off, clips that ran to the old end (and the applied baseline)
    // end at d, without an undo step, and the duration becomes d.
    void adoptMediaDuration(double mediaDuration);
    // "<stem>.<suffix>" beside the recording.
    QString companionFile(const QString& suffix) const;

    bool enhanceAvailable() const { return m_enhanceAvailable; }
    bool enhanceDeclinedNoSpeech() const { return m_enhanceDeclinedNoSpeech; }
    bool canRestore() const { return m_canRestore; }
    bool recordingHasAudio() const { return m_recordingHasAudio; }
    void setRecordingHasAudio(bool value);
    const RecordingExportService::CursorReplayResolution& cursorReplayResolution() const { return m_cursorReplay; }
    bool cursorReplayReady() const;
    bool previewDefersCursorMultiTrack() const { return m_previewDefersCursorMultiTrack; }
    // The event log places the camera bubble the recorder drew: the picture's camera is drawn there.
    bool recordingHasCameraBubble() const { return m_recordingHasCameraBubble; }
    // The cursor effects the last apply drew, as the event log holds them; none when it drew the
    // recorded cursor.
    const std::optional<CursorEffects>& appliedCursorEffects() const { return m_appliedCursorEffects; }
    const std::optional<RectD>& contentPlacement() const { return m_contentPlacement; }
    const std::vector<RecordingEventLog::FullscreenSegment>& fullscreenSegments() const { return m_fullscreenSegments; }
    bool zoomLoadError() const { return m_zoomLoadError; }
    // What is wrong with a damaged recording's files, said when it opens; none when they are whole.
    const std::optional<QString>& damage() const { return m_damage; }
    const std::optional<QString>& persistedHashedId() const { return m_persistedHashedId; }
    const std::optional<Waveform>& waveform() const { return m_waveform; }

    // ---- The edit and its baseline ----
    // The edit as it stands, as one value (what undo keeps and the preview rebuilds from).
    const Edit& edit() const { return m_edit; }
    // The edit the recording holds, as recorded or last applied: what counts as no edit, and what
    // a reset goes back to (the automatic zooms of an unedited recording aside: none are baked).
    const Edit& baseline() const { return m_baseline; }
    // The edit with which of its layouts, background and cursor differ from the recording's: what
    // Apply hands on and what the preview draws.
    AppliedEdit appliedEdit() const;
    const std::vector<EditIntent::Clip>& clips() const { return m_edit.intent.clips; }
    bool mutedTrack() const { return m_edit.intent.mutedTrack; }
    bool enhanceAudio() const { return m_edit.enhanceAudio; }
    const std::vector<ZoomKeyframe>& keyframes() const { return m_edit.zoomKeyframes; }
    const std::vector<ZoomKeyframe>& stashedAutoKeyframes() const { return m_stashedAutoKeyframes; }
    bool suggestedEditsEnabled() const { return m_suggestedEditsEnabled; }
    const std::vector<EditorLayoutSegment>& layoutSegments() const { return m_edit.layoutSegments; }
    const StageBackground& stageBackground() const { return m_edit.stageBackground; }
    const CursorEffects& cursorEffects() const { return m_edit.cursorEffects; }

    // Writes of the edit (the timeline's and sidebar's bindings). Each change outside a suppressed
    // window becomes part of an undo step (changes within 0.5 s of each other form one step).
    // setEdit writes the whole value; every other write goes through it, and so do undo, redo and
    // reset: it emits the signal of each part that changed and tells the preview.
    void setEdit(Edit edit);
    void setClips(std::vector<EditIntent::Clip> clips);
    void setMutedTrack(bool muted);
    // The Audio section's Mute: the edit operation that flips the whole track's mute.
    void toggleMute();
    void setEnhanceAudio(bool on);
    void setKeyframes(std::vector<ZoomKeyframe> keyframes);
    void setLayoutSegments(std::vector<EditorLayoutSegment> segments);
    void setStageBackground(StageBackground background);
    void setCursorEffects(CursorEffects effects);
    void setSuggestedEditsEnabledField(bool on);  // the plain field; the card's switch is setSuggestedEditsEnabled

    // Trim bindings: the first clip's start and the last clip's end (0 and the duration without
    // clips; a write without clips does nothing). Writes go through the trim operations, so the
    // clip keeps the minimum length and the end stays within the recording.
    double firstClipSourceStart() const;
    double lastClipSourceEnd() const;
    void setTrimStart(double t);
    void setTrimEnd(double t);
    TimelineDomain timelineDomain() const;
    // The conversion between the recording time the edit is stored in and the edited time the
    // user reads and sets, for the clips as they are now.
    EditedTime editedTime() const { return EditedTime(m_edit.intent.clips, m_duration); }

    // ---- Derived ----
    bool clipsChanged() const;
    bool hasEdits() const;
    // The chip's unsaved-changes mark: follows hasEdits while no apply runs; an apply clears it.
    bool chipHasEdits() const { return m_chipHasEdits; }
    bool canSplitAtPlayhead() const;
    std::optional<QString> hostedHashedId() const;
    bool willUploadOnApply() const;
    // Layouts are drawn from the feeds: shown once the preview plays them, or while it plays the
    // recording's own picture in their place (the first layout or background edit switches it).
    bool layoutLaneVisible() const
    {
        // A recording with its camera offers its layouts while the preview still shows the
        // recording's own picture (what Apply copies while nothing is edited): choosing one is
        // what makes the preview a composition.
        return (m_usingMultiTrackPreview || m_layoutsAwaitFeeds || m_previewHasCameraLayer) && !m_edit.layoutSegments.empty();
    }
    bool hasAutoKeyframes() const;
    bool autoZoomAvailable() const;
    ApplyingPhase applyingPhase() const;
    // "Trimmed m:ss" when the first clip starts after 0.01 s or the last ends before duration − 0.01;
    // else a single space.
    QString trimmedLabel() const;

    // ---- Selection and timeline view ----
    const std::optional<QUuid>& selectedClipID() const { return m_selectedClipID; }
    void setSelectedClipID(std::optional<QUuid> id);
    const std::optional<std::string>& selectedKeyframeID() const { return m_selectedKeyframeID; }
    void setSelectedKeyframeID(std::optional<std::string> id);
    bool zoomStopExplicitlySelected() const { return m_zoomStopExplicitlySelected; }
    void setZoomStopExplicitlySelected(bool value);
    ZoomSelectionKey zoomSelectionKey() const { return {m_selectedKeyframeID, m_zoomStopExplicitlySelected}; }
    const std::optional<std::string>& selectedLayoutSegmentID() const { return m_selectedLayoutSegmentID; }
    void setSelectedLayoutSegmentID(std::optional<std::string> id);
    // The layouts and their selection as the layout lane and the layout panel share them: it
    // follows the edit, and what the views write into it becomes an edit.
    LayoutSegmentsModel* layoutModel() const { return m_layoutModel; }
    double timelineDomainStart() const { return m_timelineDomainStart; }
    const std::optional<double>& timelineDomainEnd() const { return m_timelineDomainEnd; }
    double timelineZoom() const { return m_timelineZoom; }
    void setTimelineZoom(double zoom);
    bool interiorTrimDragging() const { return m_interiorTrimDragging; }
    bool layoutBoundaryDragging() const { return m_layoutBoundaryDragging; }
    void setLayoutBoundaryDragging(bool dragging);
    bool zoomDragActive() const { return m_zoomDragActive; }
    void setZoomDragActive(bool active);
    // A trim handle of the first or last clip is being dragged.
    bool trimDragActive() const { return m_trimDragActive; }
    void setTrimDragActive(bool active);
    bool showBackgroundPanel() const { return m_showBackgroundPanel; }
    void setShowBackgroundPanel(bool show);
    const std::optional<std::pair<double, double>>& gifSelection() const { return m_gifSelection; }
    void setGifSelection(std::optional<std::pair<double, double>> range);

    // ---- Playback (fed by the player) ----
    double playbackPosition() const { return m_playbackPosition; }
    // Also drops a layout selection that the playhead left (unless a boundary is being dragged).
    void setPlaybackPosition(double sourceTime);
    const std::optional<QUuid>& playbackClipID() const { return m_playbackClipID; }
    void setPlaybackClipID(std::optional<QUuid> id);
    bool isPlaying() const { return m_isPlaying; }
    void setIsPlaying(bool playing);
    double playbackSpeed() const { return m_playbackSpeed; }
    void setPlaybackSpeed(double speed);

    // ---- Preview composition (fed by the player) ----
    const EditIntent& previewIntent() const { return m_previewIntent; }
    void setPreviewIntent(EditIntent intent);
    bool usingMultiTrackPreview() const { return m_usingMultiTrackPreview; }
    void setUsingMultiTrackPreview(bool value);
    // The multi-track preview draws a camera layer (the layout choices follow it).
    bool previewHasCameraLayer() const { return m_previewHasCameraLayer; }
    void setPreviewHasCameraLayer(bool value);
    bool enhancePreviewRendering() const { return m_enhancePreviewRendering; }
    void setEnhancePreviewRendering(bool value);
    // The map of the mounted edit when the preview plays a composition; else none (source time).
    std::optional<PlaylistTimeMap> previewTimeMap() const;
    // Where a seek to a source time puts the player (never before 0 nor in the last 1/15 s).
    double seekTarget(double sourceTime) const;

    // ---- Loading ----
    void loadOnAppear();
    void loadAudioSidecars();
    void loadMutedTrack();
    void loadCursorReplay();
    void loadCursorEffects();
    void loadLayoutSegments();
    void loadStageBackground();
    void loadZoomTimings();
    void loadDamage();
    void loadCanRestore();
    void loadWaveform();
    void renderEnhancedPreviewIfNeeded();
    // The outcome of the enhanced preview render: without speech the enhancement goes away for
    // this editor and the switch returns to its applied value; a failure changes nothing shown.
    void enhancedPreviewRendered(bool declinedNoSpeech, bool failed);
    void observeRestoreCompletion();

    // ---- Restore ----
    void restoreOriginal();
    void reloadAfterRestore();
    void resetToRecording();

    // ---- History ----
    EditHistorySnapshot makeHistorySnapshot() const;
    void scheduleHistoryCommit(const EditHistorySnapshot& previous);
    void commitHistory();
    void undo();
    void redo();
    bool canUndo() const { return m_pendingUndoSnapshot.has_value() || !m_undoStack.empty(); }
    bool canRedo() const { return !m_redoStack.empty(); }
    void restoreHistorySnapshot(const EditHistorySnapshot& snapshot);
    void resetEdits();
    void releaseHistorySuppression();
    bool suppressHistoryRecording() const { return m_suppressHistoryRecording; }
    const std::vector<EditHistorySnapshot>& undoStack() const { return m_undoStack; }
    const std::vector<EditHistorySnapshot>& redoStack() const { return m_redoStack; }
    const std::optional<EditHistorySnapshot>& pendingUndoSnapshot() const { return m_pendingUndoSnapshot; }
    static constexpr size_t maxUndoSteps = 100;
    static constexpr double historyCoalesceSeconds = 0.5;

    // ---- Clip commands ----
    void split(double sourceTime);
    void trimInteriorEdge(const QUuid& clipID, bool leading, double sourceTime);
    void endInteriorTrim();
    void reorderClips(const std::vector<QUuid>& ids);
    void toggleClipMute(const QUuid& id);
    void setClipVolume(const QUuid& id, double volume);
    void deleteSelectedClip();
    // The delete keys; false lets the key travel on. textEditing: a text field has focus.
    bool handleDeleteKey(bool textEditing = false);

    // ---- Timeline delete commands and toasts ----
    std::optional<ContextualDeleteTarget> contextualDeleteTarget() const;
    void performContextualDelete();
    void deleteLayoutSegment(const std::string& id);
    void deleteZoom(const std::string& containingID);
    void deleteFocusPoint(const std::string& id);
    void undoFromToast();
    const std::optional<EditorToastItem>& undoToast() const { return m_undoToast; }
    const std::optional<EditHistorySnapshot>& undoToastExpected() const { return m_undoToastExpected; }
    void showDeleteToast(TimelineDeleteTarget target, std::optional<std::string> restoreID);
    void showToast(const QString& message);
    void dismissToast();
    static QString deleteToastMessage(TimelineDeleteTarget target);

    // ---- Zooms and focus points ----
    void addFocusPoint(const std::string& zoomContainingID);
    std::optional<std::vector<ZoomKeyframe>> selectedZoomChain() const;
    void addZoomAtPlayhead();
    void setAutoZoom(bool on);
    void stashAutoKeyframes(const std::vector<ZoomKeyframe>& keyframes);
    void clearAllZooms();
    void asSingleUndoStep(const std::function<void()>& change);

    // ---- Layouts ----
    std::optional<size_t> selectedLayoutIndex() const;
    void addLayoutAtPlayhead();

    // ---- Suggested edits ----
    std::vector<SuggestedEditChip> suggestedEditChips() const;
    void setSuggestedEditsEnabled(bool on);          // the card's switch, one undo step
    void toggleSuggestedEditChip(const QString& id);  // a chip press, with the card's wrap-up

    // ---- Apply ----
    void applyEdits();
    bool isApplyingEdits() const { return m_isApplyingEdits; }
    const std::optional<QUuid>& appliedEditTaskId() const { return m_appliedEditTaskId; }
    const std::optional<QUuid>& preApplyTaskId() const { return m_preApplyTaskId; }
    bool gifApplySawBakeTask() const { return m_gifApplySawBakeTask; }
    void setGifApplySawBakeTask(bool value);
    void setHasPendingGifExport(bool value);
    // The host's answer to the running apply: none yet, accepted, or refused (also a timeout).
    enum class HostAnswer { none, accepted, rejected };
    // The answer to the last apply; none while the host has not answered (or before any apply).
    HostAnswer hostAnswer() const { return m_hostAnswer; }
    // Re-reads the upload queue (connected to the queue's change signal by live services).
    void uploadQueueDidChange();

    // ---- Restore message wiring for tests and the window ----
    void handleRestoreDidComplete(const QString& recordingURL);
    // A restore that did not happen: Restore is offered again only while the unedited file is
    // there, and the reason goes to the window.
    void handleRestoreDidFail(const QString& recordingURL, const QString& reason);

Q_SIGNALS:
    // Any change of the state, after the specific signal.
    void changed();
    void clipsDidChange();
    void keyframesDidChange();
    void layoutSegmentsDidChange();
    void editFieldsDidChange();   // mute, enhance, background, cursor effects, suggested edits, stash
    void selectionDidChange();
    void historyDidChange();
    void factsDidChange();
    void playbackDidChange();
    void hasEditsChanged(bool hasEdits);
    void chipHasEditsChanged(bool hasEdits);
    void applyingPhaseChanged(orvel::RecordingEditorState::ApplyingPhase phase);
    void isApplyingEditsChanged(bool applying);
    void toastDidChange();
    void zoomDragActiveChanged(bool active);
    // An accessibility announcement to speak.
    void announcement(const QString& text);
    // A selection announced earlier ended: its words no longer hold.
    void announcementWithdrawn(const QString& text);
    // A restore of this recording did not happen; the recording is as it was.
    void restoreDidFail(const QString& reason);

private:
    // The delayed commit of the pending undo step, historyCoalesceSeconds from now.
    void startHistoryCommitWait();
    // A drag makes one undo step however long the pointer rests mid-way: the wait starts at its end.
    bool dragHoldsHistoryStep() const
    {
        return m_zoomDragActive || m_trimDragActive || m_interiorTrimDragging || m_layoutBoundaryDragging;
    }
    // A drag ended: the step it collected now waits to be committed.
    void dragReleasedHistoryStep();
    struct Emit;
    void notify();
    // Drops undo, redo and a pending undo step, and records no history until released.
    void discardHistory();
    // Keeps the automatic zooms for a later restore, then removes every zoom.
    void stashAutoZoomsAndClear();
    // The views and the preview told of the parts of the edit that differ from `before`.
    void editDidChange(const Edit& before);
    void onClipsChanged(const std::vector<EditIntent::Clip>& before, const std::vector<EditIntent::Clip>& after);
    // A trim never leaves the playhead on time it removed.
    void followTrim();
    void onEnhanceAudioChanged(bool on);
    void onMutedTrackChanged(bool muted);
    void applySuggestedEditsCheck();
public:
    // Rebuilds the preview for the current clips and mute, resuming where the playhead is.
    void requestPreviewRefresh();
private:
    void announceZoomSelection();
    void announceLayoutSelection();
    void endApply(HostAnswer answer);
    std::optional<nlohmann::json> readEventLog() const;
    const RecordingEventLog::FileRead& readEventLogFile() const;
    // One read of the event log serves a whole loading pass: each step asks for it, and a large
    // log read once per step kept the window frozen for as many reads.
    struct EventLogPass;
    QUuid newClipID() const { return QUuid::createUuid(); }
    // Writes a field of the undo snapshot beside the edit as one observed change.
    template <typename T> bool writeObserved(T& field, T value);

    Inputs m_in;
    Services m_services;
    std::unique_ptr<QtEditorScheduler> m_ownScheduler;
    EditorScheduler* m_scheduler = nullptr;
    PreviewHooks m_preview;
    EditorZoomRules m_zoomRules;
    ApplyEditsHandler m_onApplyEdits;
    std::function<void()> m_onDone, m_onDiscard, m_onRerecord;

    double m_duration = 0;

    // The edit as it stands: clips, mute, zooms, layouts, background, cursor and enhancement.
    Edit m_edit;
    // The edit the recording holds. Its zooms are those baked into the composite: an applied
    // edit's, none for an unedited recording.
    Edit m_baseline;
    std::optional<CursorEffects> m_appliedCursorEffects;
    std::vector<ZoomKeyframe> m_stashedAutoKeyframes;
    bool m_suggestedEditsEnabled = false;

    bool m_enhanceAvailable = false;
    bool m_enhanceDeclinedNoSpeech = false;
    bool m_canRestore = false;
    bool m_recordingHasAudio = true;
    RecordingExportService::CursorReplayResolution m_cursorReplay;
    bool m_previewDefersCursorMultiTrack = false;
    bool m_recordingHasCameraBubble = false;
    bool m_layoutsAwaitFeeds = false;
    std::optional<RectD> m_contentPlacement;
    std::vector<RecordingEventLog::FullscreenSegment> m_fullscreenSegments;
    bool m_zoomLoadError = false;
    std::optional<QString> m_damage;
    mutable std::optional<RecordingEventLog::FileRead> m_eventLogPass;
    std::optional<QString> m_persistedHashedId;
    std::optional<Waveform> m_waveform;

    std::optional<QUuid> m_selectedClipID;
    std::optional<std::string> m_selectedKeyframeID;
    bool m_zoomStopExplicitlySelected = false;
    std::optional<std::string> m_selectedLayoutSegmentID;
    LayoutSegmentsModel* m_layoutModel = nullptr;
    double m_timelineDomainStart = 0;
    std::optional<double> m_timelineDomainEnd;
    double m_timelineZoom = 1.0;
    bool m_showBackgroundPanel = false;
    bool m_interiorTrimDragging = false;
    bool m_layoutBoundaryDragging = false;
    bool m_zoomDragActive = false;
    bool m_trimDragActive = false;
    std::optional<std::pair<double, double>> m_gifSelection;

    double m_playbackPosition = 0;
    std::optional<QUuid> m_playbackClipID;
    bool m_isPlaying = false;
    double m_playbackSpeed = 1.0;

    EditIntent m_previewIntent;
    bool m_usingMultiTrackPreview = false;
    bool m_previewHasCameraLayer = false;
    bool m_enhancePreviewRendering = false;

    std::vector<EditHistorySnapshot> m_undoStack;
    std::vector<EditHistorySnapshot> m_redoStack;
    std::optional<EditHistorySnapshot> m_pendingUndoSnapshot;
    std::optional<EditorScheduler::Handle> m_undoCommitTask;
    bool m_suppressHistoryRecording = false;
    std::optional<EditorToastItem> m_undoToast;
    std::optional<EditHistorySnapshot> m_undoToastExpected;

    bool m_isApplyingEdits = false;
    std::optional<QUuid> m_appliedEditTaskId;
    std::optional<QUuid> m_preApplyTaskId;
    bool m_gifApplySawBakeTask = false;
    bool m_hasPendingGifExport = false;
    HostAnswer m_hostAnswer = HostAnswer::none;
    bool m_closeOnAccept = false;
    std::optional<EditorScheduler::Handle> m_applyDeadline;
    std::shared_ptr<int> m_applyGeneration;

    bool m_chipHasEdits = false;
    bool m_lastHasEdits = false;
    std::optional<ApplyingPhase> m_lastPhase;
    ZoomSelectionKey m_lastZoomKey;
    std::optional<std::string> m_lastLayoutSelection;
    // The selections' last announcements, withdrawn when their selection ends.
    QString m_zoomAnnouncement;
    QString m_layoutAnnouncement;
    MessageObservation m_restoreDidCompleteToken;
    MessageObservation m_restoreDidFailToken;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvel
