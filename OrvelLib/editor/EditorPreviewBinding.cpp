#include "editor/EditorPreviewBinding.h"

#include "editor/EditorPreview.h"
#include "editor/EditorPreviewSurface.h"
#include "editor/RecordingEditorState.h"
#include "editor/RecordingEditorView.h"
#include "export/RecordingExportService.h"
#include "platform/media/PreviewPlayer.h"

#include <QFile>
#include <QPointer>

#include <utility>

namespace orvel {

namespace {

// The edit the preview renders, read from the state whenever the preview rebuilds.
EditorPreview::StateProvider editStateOf(RecordingEditorState* state)
{
    QPointer<RecordingEditorState> weakState(state);
    return [weakState]() {
        PreviewEditState s;
        if (!weakState)
            return s;
        const RecordingEditorState& e = *weakState;
        s.videoPath = e.videoURL();
        s.eventsPath = e.eventsURL();
        s.duration = e.duration();
        s.canvasRect = e.canvasRect();
        s.edit = e.appliedEdit();
        s.cursorReplayResolution = e.cursorReplayResolution();
        s.appliedCursorEffects = e.appliedCursorEffects();
        s.previewDefersCursorMultiTrack
            = e.previewDefersCursorMultiTrack() && !s.edit.layoutsEdited && !s.edit.backgroundEdited;
        return s;
    };
}

// The state drives the preview.
RecordingEditorState::PreviewHooks previewHooks(EditorPreview* previewObject, RecordingEditorState* state,
                                                RecordingEditorView* view)
{
    QPointer<RecordingEditorState> weakState(state);
    RecordingEditorState::PreviewHooks hooks;
    QPointer<EditorPreview> preview(previewObject);
    hooks.currentTime = [preview]() -> std::optional<double> {
        if (!preview || !preview->player())
            return std::nullopt;
        return preview->player()->currentTime();
    };
    hooks.refresh = [preview](const EditIntent&, double resumeTime) {
        if (preview)
            preview->refreshPreview(resumeTime);
    };
    hooks.setMuted = [preview](bool muted) {
        if (preview)
            preview->setMuted(muted);
    };
    hooks.applyAudioMix = [preview] { return preview && preview->applyPreviewAudioMix(); };
    hooks.renderEnhancedPreview = [preview, weakState] {
        if (!preview || !weakState)
            return;
        // The feeds run on the unedited recording's clock: after an apply that is the kept
        // original, whose length bounds the render.
        const QString mic = weakState->companionFile(QStringLiteral("mic.m4a"));
        const QString system = weakState->companionFile(QStringLiteral("system.m4a"));
        preview->renderEnhancedPreview(mic, QFile::exists(system) ? std::optional<QString>(system) : std::nullopt,
                                       RecordingExportService::editSourceURL(weakState->videoURL()),
                                       weakState->companionFile(QStringLiteral("enhanced.m4a")));
    };
    hooks.pause = [preview] {
        if (preview && preview->isPlaying())
            preview->togglePlayback();
    };
    hooks.seek = [preview](double sourceTime) {
        if (preview)
            preview->seekToSourceTime(sourceTime);
    };
    hooks.followTrim = [preview](double sourceTime) {
        if (preview)
            preview->followTrim(sourceTime);
    };
    hooks.refreshPausedFrame = [preview] {
        if (preview)
            preview->zoomDragEnded();
    };
    hooks.teardown = [preview] {
        if (preview)
            preview->teardownPlayer();
    };
    hooks.mountInitialPlayer = [preview, view = QPointer<RecordingEditorView>(view)] {
        if (!preview)
            return;
        preview->mountFirstItem();
        if (view)
            view->previewSurface()->setHasPlayer(preview->player() != nullptr);
    };
    hooks.probeAudio = [preview, weakState] {
        if (preview && weakState)
            preview->checkRecordingHasAudio(RecordingExportService::editSourceURL(weakState->videoURL()));
    };
    return hooks;
}

} // namespace

EditorPreviewBinding::EditorPreviewBinding(RecordingEditorState* state, RecordingEditorView* view, Options options,
                                           QObject* parent)
    : QObject(parent), m_state(state), m_view(view)
{
    EditorPreview::Options previewOptions;
    previewOptions.audioOutput = options.audioOutput;
    m_preview = new EditorPreview(editStateOf(state), previewOptions, this);
    state->setPreviewHooks(previewHooks(m_preview, state, view));
    feedBack(state, view);
    followEdits(state);

    // The transport bar plays through the preview.
    view->setTransport({[this] { m_preview->togglePlayback(); }, [this](double speed) {
                            m_preview->setPlaybackSpeed(speed);
                            m_state->setPlaybackSpeed(speed);
                        }});
}

void EditorPreviewBinding::feedBack(RecordingEditorState* state, RecordingEditorView* view)
{
    // The preview feeds the state and the window.
    EditorPreviewSurface* surface = view->previewSurface();
    connect(m_preview, &EditorPreview::frameReady, surface, [surface](const QImage& frame) {
        surface->setHasPlayer(true);
        surface->setFrame(frame);
    });
    // The picture and the still over a swap (kept until the new item shows, at most 2 s).
    surface->attachPreview(m_preview);
    connect(m_preview, &EditorPreview::isPlayingChanged, state, &RecordingEditorState::setIsPlaying);
    connect(m_preview, &EditorPreview::playbackPositionChanged, state, [this](double seconds) {
        m_state->setPlaybackPosition(seconds);
        m_state->setPlaybackClipID(m_preview->playbackClipID());
    });
    connect(m_preview, &EditorPreview::previewStateChanged, state, [this] {
        m_state->setPreviewIntent(m_preview->previewIntent());
        // The camera first: the layout panel is then built once, with its camera choices.
        m_state->setPreviewHasCameraLayer(m_preview->previewHasCameraLayer());
        m_state->setUsingMultiTrackPreview(m_preview->usingMultiTrackPreview());
    });
    connect(m_preview, &EditorPreview::mediaDurationAdopted, state, &RecordingEditorState::adoptMediaDuration);
    connect(m_preview, &EditorPreview::recordingHasNoAudio, state, [this] { m_state->setRecordingHasAudio(false); });
    connect(m_preview, &EditorPreview::enhancedPreviewRendered, state, &RecordingEditorState::enhancedPreviewRendered);
    connect(m_preview, &EditorPreview::previewRefreshRequested, state, &RecordingEditorState::requestPreviewRefresh);
    // The first picture of this opening is on screen (or the wait gave up): reported once.
    connect(m_preview, &EditorPreview::editorReady, view, &RecordingEditorView::noteEditorReady);
}

void EditorPreviewBinding::followEdits(RecordingEditorState* state)
{
    // Live edits into the running compositor (the zoom drag's end redraws the paused frame through
    // the refreshPausedFrame hook).
    // The recording's own picture shows only while Apply would copy it: the first edit that
    // Apply composes again (a zoom, a layout, a background, the cursor, a cut, a mute) rebuilds
    // the preview as Apply renders it, and undoing the last such edit goes back.
    connect(state, &RecordingEditorState::keyframesDidChange, m_preview, [this] {
        if (!m_preview->followWriteKind())
            m_preview->keyframesChanged(m_state->zoomDragActive());
    });
    auto leaveOwnPicture = [this] { return m_preview->followWriteKind(); };
    connect(state, &RecordingEditorState::layoutSegmentsDidChange, m_preview, [this, leaveOwnPicture] {
        if (!leaveOwnPicture())
            m_preview->layoutSegmentsChanged(m_state->layoutBoundaryDragging());
    });
    auto followClips = [this] {
        if (!m_state->interiorTrimDragging())
            m_preview->followWriteKind(!m_state->trimDragActive());
    };
    connect(state, &RecordingEditorState::clipsDidChange, m_preview, followClips);
    // The end of a trim drag commits its history step.
    connect(state, &RecordingEditorState::historyDidChange, m_preview, followClips);
    // The edit as the preview last followed it. Background and cursor effects go live into the
    // compositor (cursor effects that need the multi-track preview rebuild it); the mute and the
    // enhancement reach the player through the state's hooks. Any other part of the edit has no
    // live path: the preview is built again, from the whole edit.
    auto followed = std::make_shared<Edit>(state->edit());
    connect(state, &RecordingEditorState::editFieldsDidChange, m_preview, [this, followed, leaveOwnPicture] {
        const Edit before = std::exchange(*followed, m_state->edit());
        const Edit now = *followed;
        // First what Apply would write (a mute can move it): a rebuild asked for here draws every
        // part from the whole edit, so nothing below need go live.
        if (leaveOwnPicture())
            return;
        const auto rebuild = [this] { m_preview->refreshPreview(m_preview->player() ? m_preview->player()->currentTime() : 0); };
        if (!(before.stageBackground == now.stageBackground))
            m_preview->stageBackgroundChanged();
        if (!(before.cursorEffects == now.cursorEffects) && m_preview->cursorEffectsChanged()) {
            rebuild();
            return;
        }
        Edit unfollowed = now;
        unfollowed.intent = before.intent;
        unfollowed.zoomKeyframes = before.zoomKeyframes;
        unfollowed.layoutSegments = before.layoutSegments;
        unfollowed.stageBackground = before.stageBackground;
        unfollowed.cursorEffects = before.cursorEffects;
        unfollowed.enhanceAudio = before.enhanceAudio;
        if (!(unfollowed == before))
            rebuild();
    });
}

EditorPreviewBinding::~EditorPreviewBinding()
{
    teardown();
}

void EditorPreviewBinding::teardown()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    m_preview->teardownPlayer();
}

} // namespace orvel
