/*
 * Plays a recording while it is being edited and swaps in newly built items as the edit changes.
 * Slow work goes through runOffMain to a small thread pool and comes back to the main thread,
 * where the epoch decides whether its result still counts. mountFirstItem gets a player going on
 * the recording itself; schedulePreviewBuild then builds the edit, applyBuild takes over what was
 * built, and beginSwap mounts it and polls until it can play. The playhead is kept in source
 * seconds while the player runs in output seconds, with previewTimeMap between the two. Counters
 * of user pauses and seeks let a late build or swap respect what the user did meanwhile.
 */
#include "editor/EditorPreview.h"

#include "audio/enhance/AudioEnhancementRenderCoordinator.h"
#include "editor/RecordingEditorRules.h"
#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/PreviewItem.h"
#include "platform/media/PreviewPlayer.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// With no clips the whole recording counts as one span, from 0 to the duration. Both helpers read
// only the ends of the list, so they rely on the clips being in play order.
double firstClipSourceStart(const PreviewEditState& s) { return s.edit.intent.clips.empty() ? 0 : s.edit.intent.clips.front().sourceStart; }
double lastClipSourceEnd(const PreviewEditState& s) { return s.edit.intent.clips.empty() ? s.duration : s.edit.intent.clips.back().sourceEnd; }

} // namespace

EditorPreview::EditorPreview(StateProvider state, QObject* parent)
    : EditorPreview(std::move(state), Options(), parent)
{
}

EditorPreview::EditorPreview(StateProvider state, Options options, QObject* parent)
    : QObject(parent), m_state(std::move(state)), m_options(options)
{
    m_workers.setMaxThreadCount(2);
    m_filmstripTimer = new QTimer(this);
    m_filmstripTimer->setSingleShot(true);
    connect(m_filmstripTimer, &QTimer::timeout, this, [this] {
        // Only the latest schedule builds; a newer schedule or teardown drops this result.
        const uint64_t generation = ++m_filmstripGeneration;
        // The state is read on the main thread while the lambda is being made, so the worker has
        // its own copy and never calls the provider.
        runOffMain([state = m_state()] { return PreviewComposition::buildFilmstripSource(state); },
                   [this, generation](PreviewComposition::FilmstripOutcome outcome) {
                       if (generation != m_filmstripGeneration)
                           return;
                       // An unset value means the build learned nothing about the camera, and the
                       // flag stays as it was.
                       if (outcome.hasCameraLayer && *outcome.hasCameraLayer != m_hasCameraLayer) {
                           m_hasCameraLayer = *outcome.hasCameraLayer;
                           Q_EMIT previewStateChanged();
                       }
                       // The source already published stays in use; the camera flag above has been
                       // taken over by then.
                       if (outcome.keep)
                           return;
                       m_filmstripSource = std::move(outcome.source);
                       Q_EMIT filmstripSourceChanged();
                   });
    });
}

EditorPreview::~EditorPreview()
{
    // teardownPlayer returns at once when m_tornDown is set, so the flag can go up only after it
    // has joined the workers.
    teardownPlayer();
    m_tornDown = true;
}

// Runs work on the pool and hands its result to done on the main thread. Work must use only what
// it captured, because this object belongs to the main thread; done may use members freely, since
// it runs only after the check that the object is alive and in the same epoch.
template <typename Work, typename Done>
void EditorPreview::runOffMain(Work work, Done done)
{
    if (m_tornDown)
        return;
    const uint64_t epoch = m_epoch;
    QPointer<EditorPreview> self(this);
    runInPool(&m_workers, [work = std::move(work), done = std::move(done), self, epoch]() mutable {
        auto result = work();
        runOnMain([result = std::move(result), done = std::move(done), self, epoch]() mutable {
            // Joining the workers does not remove results already posted to the main thread. The
            // pointer covers a destroyed object, the epoch a teardown followed by a new mount.
            if (!self || self->m_tornDown || self->m_epoch != epoch)
                return;
            done(std::move(result));
        });
    });
}

// ---- Lifecycle -------------------------------------------------------------------------------

void EditorPreview::mountFirstItem()
{
    if (m_tornDown || m_player)
        return;
    const PreviewEditState state = m_state();
    m_mediaDuration = state.duration;
    m_previewIntent = state.edit.intent;
    // When the enhanced file exists, both sound tracks are mounted in one item and the mix picks
    // between them, so switching enhancement later needs only a new mix. If that item cannot be
    // made, the plain recording below is used.
    runOffMain(
        [state] {
            const QString enhanced = PreviewComposition::enhancedAudioPath(state.videoPath);
            if (QFileInfo(enhanced).isFile()) {
                if (auto dual = PreviewComposition::makeDualAudioPlaybackItem(state.videoPath, enhanced)) {
                    dual->item->audioMix = PreviewComposition::makePreviewAudioMix(
                        state.edit.intent.clips, state.edit.intent.mutedTrack, dual->rawTrackID, dual->enhancedTrackID, false, state.edit.enhanceAudio,
                        state.duration);
                    PreviewBuild b;
                    b.item = dual->item;
                    b.audioTracks = PreviewAudioTracks{dual->rawTrackID, dual->enhancedTrackID};
                    return b;
                }
            }
            // The plain recording: its picture and sound as they are.
            PreviewEditState plain = state;
            plain.canvasRect = RectD{};
            PreviewBuild b = PreviewComposition::ownItemWithCompositor(plain, std::nullopt);
            b.audioTracks.reset();
            return b;
        },
        [this](PreviewBuild first) {
            m_previewAudioTracks = first.audioTracks;
            if (!first.item)
                return;
            installPlayer(first.item);
        });
}

// The signals are connected before the item is set, so nothing the player reports about its first
// item is missed.
void EditorPreview::installPlayer(PreviewItemRef item)
{
    PreviewPlayer::Options o;
    o.audioOutput = m_options.audioOutput;
    o.sinkName = m_options.sinkName;
    o.tickIntervalMs = m_options.tickIntervalMs;
    m_player = new PreviewPlayer(o, this);
    // Speed and mute may have been set while there was no player; a new one starts from the stored
    // values, and is also silent when the edit mutes the track.
    m_player->setRate(m_playbackSpeed);
    m_player->setMuted(m_muted || m_state().edit.intent.mutedTrack);
    connect(m_player, &PreviewPlayer::frameReady, this, [this](const QImage& frame, double) { Q_EMIT frameReady(frame); });
    connect(m_player, &PreviewPlayer::timeChanged, this, &EditorPreview::handlePlaybackTick);
    connect(m_player, &PreviewPlayer::reachedEnd, this, &EditorPreview::restartPlaybackAtEnd);
    m_player->replaceCurrentItem(std::move(item));
    m_player->play();
    setPlaying(true);
    // Passing true makes this the one wait that ends in editorReady; the waits started by later
    // swaps pass false.
    afterItemRendered(true, 0, m_epoch);
    // Until the canvas has a size the recording plays on as mounted, and no build of the edit is
    // started here.
    const PreviewEditState state = m_state();
    if (state.canvasRect.width > 0 && state.canvasRect.height > 0)
        schedulePreviewBuild(true, 0);
}

void EditorPreview::teardownPlayer()
{
    if (m_tornDown)
        return;
    // From here on, finished builds, waiting polls and enhancement results that carry the old
    // epoch are ignored.
    ++m_epoch;
    ++m_filmstripGeneration;
    m_filmstripTimer->stop();
    if (m_player) {
        // Disconnected first, so that nothing close reports can move the playhead or restart
        // playback.
        disconnect(m_player, nullptr, this, nullptr);
        m_player->close();  // stops the audio and joins the decoders
        m_player->deleteLater();
        m_player = nullptr;
    }
    m_previewAudioTracks.reset();
    m_registrar.reset();
    // Dropped builds never reach the callback that counts them down, so the count is cleared here;
    // otherwise followWriteKind would wait for them forever.
    m_pendingBuilds = 0;
    // The next player's first build then counts as the first again and brings a new filmstrip with
    // it.
    m_builtOnce = false;
    // Builds in flight finish on their threads; their results are dropped by the epoch. A new
    // player may be installed afterwards (the reload after a restore).
    m_workers.waitForDone();
}

// ---- Building and swapping ---------------------------------------------------------------------

void EditorPreview::schedulePreviewBuild(bool firstBuild, double resumeAt)
{
    const PreviewEditState state = m_state();
    // Compared with the counter when the build is done: if it was 3 here and the user scrubbed
    // once meanwhile, it is 4, and the build resumes at the place sought instead of at resumeAt.
    const uint64_t seeksAtRequest = m_userSeeks;
    ++m_pendingBuilds;
    runOffMain(
        [state] {
            return PreviewComposition::buildPreview(state, PreviewComposition::readSidecarFacts(state.eventsPath, state.canvasRect));
        },
        [this, resumeAt, firstBuild, seeksAtRequest](PreviewBuild build) {
            // The identity refresh keeps no after-render wait; every other swap runs it.
            const bool afterRender = build.kind != PreviewBuild::Kind::ownItem || firstBuild;
            // The first build only adds the compositor to the recording that already plays.
            const double at = firstBuild && build.kind == PreviewBuild::Kind::ownItem && m_player ? m_player->currentTime() : resumeAt;
            // Counted down before applyBuild, so the check below sees only builds other than this
            // one.
            --m_pendingBuilds;
            applyBuild(std::move(build), at, afterRender, seeksAtRequest != m_userSeeks);
            // The edit may have changed while the last build ran.
            if (m_pendingBuilds == 0)
                followWriteKind();
        });
}

void EditorPreview::refreshPreview(double resumeAtOutputSeconds) { schedulePreviewBuild(false, resumeAtOutputSeconds); }

void EditorPreview::applyBuild(PreviewBuild build, double resumeAt, bool runAfterRender, bool soughtSinceRequest)
{
    if (!m_player)
        return;
    // Set before anything else because previewTimeMap reads it: the seek target and the keyframes
    // below must be mapped through the new build's clips, not those of the item being replaced.
    m_previewIntent = build.previewIntent;
    // A seek made while the build ran is where the user is now: it wins over the place the edit
    // asked to resume at, mapped through the new build's time.
    if (soughtSinceRequest)
        resumeAt = outputSeekTarget(m_lastSoughtSource);
    // The mounted item goes on playing, and only the intent is new. No swap starts, so playback is
    // not interrupted.
    if (build.kind == PreviewBuild::Kind::keep || !build.item) {
        Q_EMIT previewStateChanged();
        return;
    }
    m_streamCopy = build.streamCopy;
    // The filmstrip (and with it what the window knows of the camera) follows the first build
    // whatever it mounts.
    const bool firstMounted = !m_builtOnce;
    m_builtOnce = true;
    // An own item built without a registrar leaves the present one in place; any other kind
    // replaces it, even with none.
    if (build.registrar || build.kind != PreviewBuild::Kind::ownItem) {
        m_registrar = build.registrar;
        // The build read the edit when it started: zooms, layouts and a background changed while
        // it ran went live into the registrar it replaces, so the new one takes them now.
        if (m_registrar) {
            const PreviewEditState state = m_state();
            const auto map = previewTimeMap();
            m_registrar->updateKeyframes(map ? ZoomKeyframe::mapToOutputTime(state.edit.zoomKeyframes, map->slots) : state.edit.zoomKeyframes);
            m_registrar->updateLayoutSegments(state.edit.layoutSegments);
            m_registrar->updateStageBackground(state.edit.stageBackground);
        }
    }
    // The separate flag tells a build that left the tracks alone from one that now has none, which
    // an empty value could not do.
    if (build.audioTracksChanged)
        m_previewAudioTracks = build.audioTracks;
    if (build.usingMultiTrackPreview)
        m_usingMultiTrack = *build.usingMultiTrackPreview;
    if (build.hasCameraLayer)
        m_hasCameraLayer = *build.hasCameraLayer;
    beginSwap(build.item, resumeAt);
    if (build.kind == PreviewBuild::Kind::multiTrack || firstMounted)
        scheduleFilmstripSource();
    Q_EMIT previewStateChanged();
    if (runAfterRender)
        afterItemRendered(false, 0, m_epoch);
}

void EditorPreview::beginSwap(PreviewItemRef item, double resumeAt)
{
    // Read before the pause below. m_isPlaying stays true while an earlier swap has the player
    // paused, so a second swap in quick succession still remembers that playback was wanted.
    const bool wanted = m_isPlaying || m_player->isPlaying();
    const QImage still = m_player->currentFrameImage();
    if (!still.isNull())
        Q_EMIT showSnapshot(still);
    m_player->pause();
    m_player->replaceCurrentItem(item);
    m_player->seek(resumeAt);
    // The present pause count goes along, so that a later pause by the user can be told from the
    // one made here.
    awaitSwapAndResume(item, wanted, m_userPauses, 0, m_epoch);
}

// Looks at the player again every swapPollMs until the item is ready, has failed, has been
// replaced or the limit is reached. With the default options that is 100 polls of 100 ms, about
// ten seconds.
void EditorPreview::awaitSwapAndResume(PreviewItemRef item, bool wantedPlayback, uint64_t pauses, int polls, uint64_t epoch)
{
    if (!m_player || epoch != m_epoch)
        return;
    const bool stillMounted = m_player->currentItem() == item;
    bool decided = false;
    bool ready = false;
    if (!stillMounted) {
        decided = true;  // replaced again: the later swap owns the still
    } else if (!m_player->presentationSize().isEmpty() || m_player->itemStatus() == PreviewPlayer::ItemStatus::readyToPlay) {
        decided = ready = true;
    } else if (m_player->itemStatus() == PreviewPlayer::ItemStatus::failed || polls >= m_options.swapPollLimit) {
        decided = true;
    }
    if (!decided) {
        QTimer::singleShot(m_options.swapPollMs, this,
                           [this, item, wantedPlayback, pauses, polls, epoch] {
                               awaitSwapAndResume(item, wantedPlayback, pauses, polls + 1, epoch);
                           });
        return;
    }
    // Neither the still nor the playing state is touched here, since the later swap has its own
    // poll running and will settle both.
    if (!stillMounted)
        return;
    // A pause the user asked for while the new item loaded stands.
    if (ready && wantedPlayback && pauses == m_userPauses) {
        // Reached only with an unchanged pause count: a swap begun at 4 stays paused if the user
        // pressed pause meanwhile and made it 5.
        m_player->play();
        setPlaying(true);
    } else if (!ready) {
        // Nothing can play, so the state shown must not go on saying that it does.
        setPlaying(false);
    }
    if (ready)
        Q_EMIT clearSnapshotWhenReady();
    else
        Q_EMIT clearSnapshot();
}

void EditorPreview::afterItemRendered(bool first, int polls, uint64_t epoch)
{
    if (!m_player || epoch != m_epoch)
        return;
    // Failure and the poll limit also end the wait, so the window is never held back by an item
    // that does not render. The defaults, 100 polls of 50 ms, give up after about five seconds.
    const bool done = !m_player->presentationSize().isEmpty() || m_player->itemStatus() == PreviewPlayer::ItemStatus::failed ||
                      polls >= m_options.firstRenderPollLimit;
    if (!done) {
        QTimer::singleShot(m_options.firstRenderPollMs, this, [this, first, polls, epoch] { afterItemRendered(first, polls + 1, epoch); });
        return;
    }
    Q_EMIT videoFitTickChanged(++m_videoFitTick);
    adoptMediaDuration();
    if (first)
        Q_EMIT editorReady();
}

void EditorPreview::adoptMediaDuration()
{
    // With a time map the player's duration is the length of the edited output, which says nothing
    // about the recording's own length.
    if (!m_player || previewTimeMap())
        return;
    const double d = m_player->duration();
    if (!std::isfinite(d) || d <= 0)
        return;
    const PreviewEditState state = m_state();
    // Small differences are left alone: for an editor duration of 60 s, media of 60.04 s changes
    // nothing, while 60.2 s is reported.
    if (std::abs(d - state.duration) <= 0.05)
        return;
    Q_EMIT mediaDurationAdopted(d);
}

// ---- Transport -----------------------------------------------------------------------------------

std::optional<PlaylistTimeMap> EditorPreview::previewTimeMap() const
{
    // Uses the intent of what was last built, not the current edit, because the mounted item plays
    // those clips until the next build is applied. With no map, player time is taken as source
    // time.
    return RecordingEditorRules::previewTimeMap(m_previewIntent, m_state ? m_state().duration : m_mediaDuration);
}

double EditorPreview::previewTime(double source) const
{
    return RecordingEditorRules::previewTime(previewTimeMap(), source);
}

void EditorPreview::setPlaying(bool playing)
{
    // Keeps the signal to real changes. The player itself is not touched; callers start or pause
    // it on their own.
    if (m_isPlaying == playing)
        return;
    m_isPlaying = playing;
    Q_EMIT isPlayingChanged(playing);
}

void EditorPreview::seekPlayer(double outputSeconds)
{
    // This seek replaces any redraw nudge, so a reported time that happens to equal the old nudge
    // must not be mistaken for it.
    m_redrawSeek.reset();
    if (m_player)
        m_player->seek(outputSeconds);
}

void EditorPreview::togglePlayback()
{
    if (!m_player)
        return;
    // Either flag counts as playing. During a swap the player is paused but m_isPlaying is still
    // true, so the press pauses, and the raised count keeps the swap from resuming.
    if (m_player->isPlaying() || m_isPlaying) {
        ++m_userPauses;
        m_player->pause();
        setPlaying(false);
        return;
    }
    const PreviewEditState state = m_state();
    // Pressing play at the end starts over: with the last clip ending at 30 s, any position from
    // 29.9 s on does. A composition starts at output time 0, the recording's own item at the first
    // clip's source start.
    if (m_playbackPosition >= lastClipSourceEnd(state) - 0.1)
        seekPlayer(previewTimeMap() ? 0.0 : firstClipSourceStart(state));
    m_player->play();
    setPlaying(true);
}

void EditorPreview::seekToSourceTime(double t)
{
    if (!m_player)
        return;
    // Both counters go up: the pause keeps a waiting swap from resuming, and the seek makes a
    // build under way land here. The playhead itself is left to handlePlaybackTick.
    ++m_userPauses;
    ++m_userSeeks;
    m_lastSoughtSource = t;
    m_player->pause();
    setPlaying(false);
    seekPlayer(outputSeekTarget(t));
}

double EditorPreview::outputSeekTarget(double source) const
{
    return RecordingEditorRules::seekTarget(previewTimeMap(), source, m_state().duration);
}

void EditorPreview::refreshPausedFrame()
{
    if (!m_player || m_player->isPlaying())
        return;
    const double c = m_player->currentTime();
    const double d = 1.0 / 600;
    // The direction alternates so that repeated redraws do not drift: from 2 s the first goes to 2
    // + 1/600 and the next comes back to 2. At the very start a step back would be negative, so it
    // goes forward instead.
    double target = m_refreshNudgeForward ? c + d : c - d;
    m_refreshNudgeForward = !m_refreshNudgeForward;
    if (!(target >= 0))
        target = c + d;
    // The nudge makes the compositor draw the frame again with its new configuration.
    m_redrawSeek = std::clamp(target, 0.0, m_player->duration());
    // Calls the player directly because seekPlayer would clear m_redrawSeek, which
    // handlePlaybackTick needs to recognize this move. The recorded value is held within the item,
    // so a step past the end of a 10 s item is noted as 10.
    m_player->seek(target);
}

void EditorPreview::setPlaybackSpeed(double speed)
{
    // Zero, negative and non-finite speeds are ignored and the last good one is kept.
    if (!std::isfinite(speed) || speed <= 0)
        return;
    m_playbackSpeed = speed;
    if (m_player)
        m_player->setRate(speed);
}

void EditorPreview::setMuted(bool muted)
{
    m_muted = muted;
    if (m_player)
        m_player->setMuted(muted);
}

void EditorPreview::followTrim(double source)
{
    if (!m_player)
        return;
    ++m_userSeeks;
    m_lastSoughtSource = source;
    // Set to the exact trim time before the seek, so the rounded time a paused player reports
    // falls within handlePlaybackTick's tolerance and does not shift it.
    m_playbackPosition = source;
    seekPlayer(outputSeekTarget(source));
}

void EditorPreview::selectedLayoutSegmentChanged(const std::optional<QString>& id, bool boundaryDragging)
{
    if (boundaryDragging || !id)
        return;
    // A section selected where the playhead stands (the one Add layout just made) leaves it
    // there: Add layout stays disabled until the user moves it.
    bringPlayheadToLayout(*id, false);
}

void EditorPreview::layoutChosen(const QString& id)
{
    bringPlayheadToLayout(id, true);
}

void EditorPreview::bringPlayheadToLayout(const QString& id, bool toItsLayout)
{
    const PreviewEditState state = m_state();
    const auto& segments = state.edit.layoutSegments;
    // A section runs to the start of the next one, or to the recording's end for the last, so the
    // segments must be in order of start time. An unknown id moves nothing.
    for (size_t i = 0; i < segments.size(); ++i) {
        if (QString::fromStdString(segments[i].id) != id)
            continue;
        const double start = segments[i].startTime;
        const double end = i + 1 < segments.size() ? segments[i + 1].startTime : state.duration;
        // Just past the transition, but never beyond the middle of a short section. For a section
        // from 10 to 20 s with a 0.5 s transition this is 10.55; if it ended at 10.6 it would be
        // 10.3.
        const double arrived = std::min((start + end) * 0.5, start + segments[i].transitionDuration + 0.05);
        // On the section's start, or inside its transition, the frame shown still has the section
        // before it: a layout just chosen would not be seen, so the playhead goes where it is.
        const bool beforeArrival = toItsLayout && i > 0 && m_playbackPosition < arrived - 0.01;
        // The end is exclusive: a playhead exactly on it already belongs to the next section.
        if (start > m_playbackPosition || m_playbackPosition >= end || beforeArrival) {
            const double target = arrived;
            // A seek of the user's: a build under way (the new section's layout) resumes here.
            ++m_userSeeks;
            m_lastSoughtSource = target;
            ++m_userPauses;
            if (m_player)
                m_player->pause();
            setPlaying(false);
            // The playhead is moved and announced at once, without waiting for the player, so it
            // moves even when there is none.
            m_playbackPosition = target;
            Q_EMIT playbackPositionChanged(target);
            seekPlayer(previewTime(target));
        }
        return;
    }
}

void EditorPreview::revealZoom()
{
    // Counted even without a running player, so a swap still waiting for its item does not start
    // playback again.
    ++m_userPauses;
    if (m_player)
        m_player->pause();
    setPlaying(false);
}

void EditorPreview::handlePlaybackTick(double t)
{
    // The time received is in output seconds; everything stored or emitted below is in source
    // seconds.
    if (!m_player)
        return;
    const auto map = previewTimeMap();
    std::optional<std::pair<QUuid, double>> mapped;
    if (map)
        mapped = map->sourceTime(t);
    const double source = mapped ? mapped->second : t;
    // Paused, the preview's own seeks move no playhead: a redraw's nudge of 1/600 s, and a
    // rebuild's resume at the playhead rounded to the player's 1/600 s grid, land beside the
    // playhead the user left (a step before it would leave a layout section just started there).
    const bool ownSeek = !m_player->isPlaying()
        && ((m_redrawSeek && t == *m_redrawSeek) || std::abs(source - m_playbackPosition) <= 0.5 / 600 + 1e-9);
    // For example, a playhead left at 12.3456 s comes back from the 1/600 s grid as 12.345 s. The
    // gap of 0.0006 is under half a step, about 0.00083, so the playhead stays at 12.3456.
    if (!ownSeek)
        m_playbackPosition = source;
    const PreviewEditState state = m_state();
    if (!mapped) {
        m_playbackClipID.reset();
    } else {
        m_playbackClipID.reset();
        for (const auto& c : state.edit.intent.clips)
            if (c.id == mapped->first)
                m_playbackClipID = c.id;
        // The mounted build may hold clip ids the current edit no longer has. The clip whose
        // source range holds the time is taken then, with its end exclusive so that adjoining
        // clips do not both match.
        if (!m_playbackClipID)
            for (const auto& c : state.edit.intent.clips)
                if (c.sourceStart <= mapped->second && mapped->second < c.sourceEnd) {
                    m_playbackClipID = c.id;
                    break;
                }
    }
    // Sent for the preview's own seeks too, with the position unchanged.
    Q_EMIT playbackPositionChanged(m_playbackPosition);
    // The recording's own item loops inside the trim.
    if (!map && m_player->isPlaying() && t >= lastClipSourceEnd(state) - 0.02)
        seekPlayer(firstClipSourceStart(state));
}

void EditorPreview::restartPlaybackAtEnd()
{
    if (!m_player)
        return;
    // The end of a composition is the end of the edit, so it loops from output time 0; the
    // recording's own item goes back to the start of the trim.
    seekPlayer(previewTimeMap() ? 0.0 : firstClipSourceStart(m_state()));
    m_player->play();
    setPlaying(true);
}

// ---- Live updates -------------------------------------------------------------------------------

void EditorPreview::keyframesChanged(bool zoomDragActive)
{
    // Zoom keyframes are stored in source time, so a composition needs them mapped through its
    // slots before the compositor can use them.
    if (m_registrar) {
        const PreviewEditState state = m_state();
        const auto map = previewTimeMap();
        m_registrar->updateKeyframes(map ? ZoomKeyframe::mapToOutputTime(state.edit.zoomKeyframes, map->slots) : state.edit.zoomKeyframes);
    }
    // During a drag the paused frame is not redrawn on each change; zoomDragEnded redraws it once.
    // While playing, refreshPausedFrame does nothing.
    if (!zoomDragActive)
        refreshPausedFrame();
}

void EditorPreview::layoutSegmentsChanged(bool boundaryDragging)
{
    if (m_registrar)
        m_registrar->updateLayoutSegments(m_state().edit.layoutSegments);
    if (!boundaryDragging)
        refreshPausedFrame();
    // Also called during a drag, which is cheap: each call restarts the quiet timer, so building
    // waits until the changes stop.
    scheduleFilmstripSource();
}

void EditorPreview::stageBackgroundChanged()
{
    if (m_registrar)
        m_registrar->updateStageBackground(m_state().edit.stageBackground);
    refreshPausedFrame();
    scheduleFilmstripSource();
}

bool EditorPreview::cursorEffectsChanged()
{
    const PreviewEditState state = m_state();
    const auto o = RecordingExportService::drawnCursorEffects(state.edit, state.appliedCursorEffects);
    // Drawing the effects needs the multi-track item. When there are none to draw, the empty value
    // still goes to the registrar below, so effects drawn before are taken away without a rebuild.
    if (o && !m_usingMultiTrack) {
        Q_EMIT previewRefreshRequested();
        return true;
    }
    if (m_registrar)
        m_registrar->updateCursorEffects(o);
    refreshPausedFrame();
    return false;
}

bool EditorPreview::followWriteKind(bool clipsSettled)
{
    // With builds pending the answer could be out of date at once; schedulePreviewBuild asks again
    // when the last of them is applied.
    if (!m_player || !m_builtOnce || m_pendingBuilds > 0)
        return false;
    PreviewEditState state = m_state();
    // Nothing an edit does in the window changes what an earlier apply baked: a mounted copy
    // was built without one.
    if (m_streamCopy)
        state.keptEdit = false;
    const bool kindChanged = PreviewComposition::writesByStreamCopy(state) != m_streamCopy;
    // A composition plays the clips it was built with: once the clips settle on others (a trim
    // of the one clip, which rebuilds nothing on its own) it is built again.
    const bool staleClips = clipsSettled && previewTimeMap() && !(m_previewIntent.clips == state.edit.intent.clips);
    if (!kindChanged && !staleClips)
        return false;
    Q_EMIT previewRefreshRequested();
    return true;
}

void EditorPreview::zoomDragEnded() { refreshPausedFrame(); }

void EditorPreview::layoutBoundaryDragEnded() { refreshPausedFrame(); }

bool EditorPreview::applyPreviewAudioMix()
{
    if (!m_player || !m_player->currentItem() || !m_previewAudioTracks)
        return false;
    const PreviewEditState state = m_state();
    // Enhancement is wanted but the mounted item has no enhanced track, so no mix can provide it
    // and the caller has to rebuild.
    if (state.edit.enhanceAudio && !m_previewAudioTracks->enhanced)
        return false;
    const auto& t = *m_previewAudioTracks;
    // Clips and track mute come from the mounted build, whose timing the mix must fit; only the
    // enhancement switch is read from the current edit.
    return m_player->setAudioMix(PreviewComposition::makePreviewAudioMix(
        m_previewIntent.clips, m_previewIntent.mutedTrack, t.raw, t.enhanced, !t.enhanced, t.enhanced && state.edit.enhanceAudio,
        state.duration));
}

void EditorPreview::scheduleFilmstripSource()
{
    if (m_tornDown)
        return;
    ++m_filmstripGeneration;  // a build already running publishes nothing
    // Starting a running timer begins the wait anew, so a burst of edits leads to one build, 600
    // ms after the last with the default options.
    m_filmstripTimer->start(m_options.filmstripQuietMs);
}

// ---- Enhanced audio and the audio probe -------------------------------------------------------

void EditorPreview::renderEnhancedPreview(const QString& microphone, const std::optional<QString>& system,
                                          const QString& source, const QString& output)
{
    // One render at a time: a request made while another runs is ignored, not queued.
    if (m_tornDown || m_enhanceRendering)
        return;
    m_enhanceRendering = true;
    // A system track whose file is missing is treated as absent, and the microphone is rendered
    // alone.
    const std::optional<QString> systemFile = system && QFileInfo(*system).isFile() ? system : std::nullopt;
    QPointer<EditorPreview> self(this);
    const uint64_t epoch = m_epoch;
    AudioEnhancementRenderCoordinator::shared().render(
        microphone, systemFile, source, output, {}, [self, epoch](const AudioEnhancementResult& result) {
            // The outcome is handled on the main thread, where the pointer and the members may be
            // read.
            runOnMain([self, epoch, result] {
                if (!self || self->m_tornDown || self->m_epoch != epoch)
                    return;
                self->m_enhanceRendering = false;
                // No outcome at all means the render failed; finding no speech is a completed
                // render that declined, and the two are reported apart.
                const bool failed = !result.outcome.has_value();
                const bool declined = !failed && *result.outcome == AudioEnhancementOutcome::declinedNoSpeech;
                Q_EMIT self->enhancedPreviewRendered(declined, failed);
                // The switch is read again now, because the user may have turned enhancement off
                // during the render; the preview is then left as it is.
                if (!failed && !declined && self->m_state().edit.enhanceAudio)
                    Q_EMIT self->previewRefreshRequested();
            });
        });
}

void EditorPreview::checkRecordingHasAudio(const QString& path)
{
    runOffMain(
        [path] {
            AudioFileReader::Error error{};
            const bool opened = AudioFileReader::openMovie(path, 48000, 2, &error).has_value();
            // Only a missing audio stream counts. A file that fails to open for another reason
            // reports nothing, so it is not mistaken for a silent recording.
            return !opened && error == AudioFileReader::Error::noAudioStream;
        },
        [this](bool noAudio) {
            if (noAudio)
                Q_EMIT recordingHasNoAudio();
        });
}

} // namespace orvel
