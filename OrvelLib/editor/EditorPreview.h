#pragma once

// moc cannot read the media headers (C++20 concepts); it needs none of their types.
#ifndef Q_MOC_RUN
#include "editor/PreviewComposition.h"
#endif

#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

class PreviewPlayer;

// The editor's preview: it owns the preview player, builds what it plays from the editor's state
// (read through a provider when needed), swaps items under a still of the last frame, keeps the
// playhead in source time, pushes live edits into the compositor and rebuilds the filmstrip's
// source. Lives on the main thread; builds run on its own worker threads, which teardown waits
// for, and nothing it started runs or reports after teardown.
class EditorPreview : public QObject {
    Q_OBJECT
public:
    using StateProvider = std::function<PreviewEditState()>;
    struct Options {
        bool audioOutput = true;
        QString sinkName;
        int tickIntervalMs = 50;
        int swapPollMs = 100;        // a swapped-in item is checked this often
        int swapPollLimit = 100;     // ... this many times before it counts as not ready
        int firstRenderPollMs = 50;
        int firstRenderPollLimit = 100;
        int filmstripQuietMs = 600;  // edits settle this long before the filmstrip is rebuilt
    };

    explicit EditorPreview(StateProvider state, QObject* parent = nullptr);
    EditorPreview(StateProvider state, Options options, QObject* parent = nullptr);
    ~EditorPreview() override;

    PreviewPlayer* player() const { return m_player; }

    // Mounts the recording (with its enhanced track when that file exists), starts playing and
    // builds the preview of the current edit when the canvas is known.
    void mountFirstItem();
    // Stops and releases the player; pending work is dropped and the worker threads are joined.
    void teardownPlayer();

    // Transport.
    void togglePlayback();
    void seekToSourceTime(double seconds);
    void refreshPausedFrame();
    void setPlaybackSpeed(double speed);
    // The track's mute: the player goes silent at once (and a later player starts silent).
    void setMuted(bool muted);
    // The output time that shows a source time (identity while the recording's own item plays).
    double previewTime(double sourceSeconds) const;
    // Shows a source time without pausing (the playhead following a trim), in the item mounted
    // now; a build in flight resumes there.
    void followTrim(double sourceSeconds);
    // Moves the playhead into a selected layout section that does not hold it.
    void selectedLayoutSegmentChanged(const std::optional<QString>& id, bool boundaryDragging);
    // A layout chosen for a section: the playhead goes where the preview shows it, past the
    // section's transition when it stands on its start or inside the transition.
    void layoutChosen(const QString& id);
    void revealZoom();

    // A rebuild for the current edit, swapped in at an output time.
    void refreshPreview(double resumeAtOutputSeconds);

    // Live edits pushed into the running compositor.
    void keyframesChanged(bool zoomDragActive);
    void layoutSegmentsChanged(bool boundaryDragging);
    void stageBackgroundChanged();
    // True when the change needs a rebuild instead (cursor replay needs the multi-track preview).
    bool cursorEffectsChanged();
    void zoomDragEnded();
    void layoutBoundaryDragEnded();
    // Asks for a rebuild (previewRefreshRequested) when the mounted picture is no longer what
    // Apply writes: the edit moved between what Apply copies from the recording and what it
    // composes again, or (clipsSettled: no trim drag under way) a composition's clips are not the
    // edit's. True when it asked.
    bool followWriteKind(bool clipsSettled = false);
    // A fresh audio mix on the mounted item; false when it cannot switch (rebuild instead).
    bool applyPreviewAudioMix();

    // Filmstrip.
    void scheduleFilmstripSource();
    const std::optional<FilmstripRenderSource>& filmstripSource() const { return m_filmstripSource; }

    // Enhanced preview audio through the enhancement coordinator; the outcome is reported by
    // enhancedPreviewRendered.
    void renderEnhancedPreview(const QString& microphone, const std::optional<QString>& system, const QString& source,
                               const QString& output);
    // Reports recordingHasNoAudio when the file loads and has no audio stream.
    void checkRecordingHasAudio(const QString& path);

    // State.
    bool isPlaying() const { return m_isPlaying; }
    double playbackPosition() const { return m_playbackPosition; }
    std::optional<QUuid> playbackClipID() const { return m_playbackClipID; }
    double playbackSpeed() const { return m_playbackSpeed; }
    const EditIntent& previewIntent() const { return m_previewIntent; }
    std::optional<PlaylistTimeMap> previewTimeMap() const;
    std::optional<PreviewAudioTracks> previewAudioTracks() const { return m_previewAudioTracks; }
    std::shared_ptr<ZoomVideoCompositorRegistrar> previewRegistrar() const { return m_registrar; }
    bool usingMultiTrackPreview() const { return m_usingMultiTrack; }
    bool previewHasCameraLayer() const { return m_hasCameraLayer; }
    int videoFitTick() const { return m_videoFitTick; }

Q_SIGNALS:
    void frameReady(const QImage& frame);
    void isPlayingChanged(bool playing);
    void playbackPositionChanged(double sourceSeconds);
    // The still to show over the picture while an item swaps, and when to take it away.
    void showSnapshot(const QImage& still);
    void clearSnapshotWhenReady();
    void clearSnapshot();
    void videoFitTickChanged(int tick);
    // The mounted recording's media is this long (differs from the editor's duration by more
    // than 0.05 s): the model adopts it (RecordingEditorRules::fitClipsToMediaDuration) without an undo step.
    void mediaDurationAdopted(double seconds);
    void editorReady();  // the first frame after mounting rendered (or the wait gave up)
    void filmstripSourceChanged();
    void previewStateChanged();  // intent, audio tracks, registrar, multi-track or camera flags
    void previewRefreshRequested();
    void enhancedPreviewRendered(bool declinedNoSpeech, bool failed);
    void recordingHasNoAudio();

private:
    // Into the section when the playhead lies outside it; with toItsLayout also where the
    // section's own layout is on screen.
    void bringPlayheadToLayout(const QString& id, bool toItsLayout);
    void installPlayer(PreviewItemRef item);
    void schedulePreviewBuild(bool firstBuild, double resumeAt);
    void applyBuild(PreviewBuild build, double resumeAt, bool runAfterRender, bool soughtSinceRequest);
    double outputSeekTarget(double source) const;
    void beginSwap(PreviewItemRef item, double resumeAt);
    void awaitSwapAndResume(PreviewItemRef item, bool wantedPlayback, uint64_t pauses, int polls, uint64_t epoch);
    void afterItemRendered(bool first, int polls, uint64_t epoch);
    void adoptMediaDuration();
    void handlePlaybackTick(double t);
    void restartPlaybackAtEnd();
    void setPlaying(bool playing);
    void seekPlayer(double outputSeconds);
    template <typename Work, typename Done>
    void runOffMain(Work work, Done done);

    StateProvider m_state;
    Options m_options;
    PreviewPlayer* m_player = nullptr;
    QThreadPool m_workers;
    uint64_t m_epoch = 0;  // bumped at teardown: late results of earlier work are dropped
    bool m_tornDown = false;

    bool m_isPlaying = false;
    double m_playbackPosition = 0;
    std::optional<QUuid> m_playbackClipID;
    double m_playbackSpeed = 1;
    bool m_muted = false;
    bool m_refreshNudgeForward = true;
    // Where the last redraw nudge sent the player (output seconds), until the next seek.
    std::optional<double> m_redrawSeek;
    uint64_t m_userPauses = 0;  // pauses the user asked for; a swap started before one does not resume
    uint64_t m_userSeeks = 0;  // a build requested before one resumes where the user went
    double m_lastSoughtSource = 0;
    double m_mediaDuration = 0;  // the editor's duration as last read

    EditIntent m_previewIntent;
    std::optional<PreviewAudioTracks> m_previewAudioTracks;
    std::shared_ptr<ZoomVideoCompositorRegistrar> m_registrar;
    bool m_usingMultiTrack = false;
    bool m_streamCopy = false;  // the mounted build shows the picture Apply copies
    bool m_builtOnce = false;   // a build for the edit has been mounted
    int m_pendingBuilds = 0;
    bool m_hasCameraLayer = false;
    int m_videoFitTick = 0;

    std::optional<FilmstripRenderSource> m_filmstripSource;
    uint64_t m_filmstripGeneration = 0;
    class QTimer* m_filmstripTimer = nullptr;
    bool m_enhanceRendering = false;
};

} // namespace orvel
