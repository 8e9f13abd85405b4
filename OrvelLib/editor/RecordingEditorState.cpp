/*
 * Holds the edit of one recording while its editor is open and tells the views what changed. A
 * setter builds a changed copy of the edit and passes it to setEdit, which takes a history
 * snapshot, stores the copy and lets editDidChange run the handlers and signals for the parts that
 * differ. Most setters end in notify, which works out the derived facts again and signals those
 * that moved. The edit is compared with a baseline to tell whether there is anything to apply,
 * while a separate preview intent records what the player has mounted, so that times can be mapped
 * between the recording and the player's output.
 */
#include "editor/RecordingEditorState.h"

#include "edit/EditIntentOps.h"
#include "edit/LayoutSegmentOperations.h"
#include "edit/LayoutSegmentsModel.h"
#include "editor/RecordingEditorRules.h"
#include "editor/ZoomTexts.h"
#include "library/RecordingsManager.h"
#include "render/ZoomCompositor.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvel {

namespace Rules = RecordingEditorRules;

// The starting clips go into both the edit and the baseline, so clips handed in already trimmed do
// not count as an edit by themselves.
RecordingEditorState::RecordingEditorState(Inputs inputs, Services services, EditorScheduler* scheduler,
                                           QObject* parent)
    : QObject(parent)
    , m_in(std::move(inputs))
    , m_services(std::move(services))
    , m_zoomRules(EditorZoomRules::defaults())
{
    // A scheduler passed in is kept as a bare pointer and used again in the destructor, so it must
    // outlive this object; without one the state creates and owns its own.
    if (!scheduler) {
        m_ownScheduler = std::make_unique<QtEditorScheduler>();
        scheduler = m_ownScheduler.get();
    }
    m_scheduler = scheduler;
    m_duration = m_in.duration;
    m_edit.intent.clips = m_in.initialClips;
    m_baseline.intent.clips = m_in.initialClips;
    // Read only after both clip lists are filled, so that the first notify has the true starting
    // value to compare with and does not report a change that never happened.
    m_lastHasEdits = hasEdits();
    m_layoutModel = new LayoutSegmentsModel(this);
    // State and layout model mirror each other: editDidChange hands segments to the model, and the
    // model's signal brings them back here. The loop ends at setEdit's equality test once both
    // hold the same segments.
    connect(m_layoutModel, &LayoutSegmentsModel::segmentsChanged, this,
            [this] { setLayoutSegments(m_layoutModel->segments()); });
    connect(m_layoutModel, &LayoutSegmentsModel::selectedIDChanged, this,
            [this] { setSelectedLayoutSegmentID(m_layoutModel->selectedID()); });
    if (m_services.observeUploadQueue)
        m_services.observeUploadQueue(this, [this] { uploadQueueDidChange(); });
}

// Tasks already posted check the shared flag before they touch this object, so it is lowered
// first; the two delayed tasks are cancelled by their handles. An owned scheduler is still alive
// here, since members are destroyed after this body.
RecordingEditorState::~RecordingEditorState()
{
    *m_alive = false;
    if (m_undoCommitTask)
        m_scheduler->cancel(*m_undoCommitTask);
    if (m_applyDeadline)
        m_scheduler->cancel(*m_applyDeadline);
}

QString RecordingEditorState::companionFile(const QString& suffix) const
{
    return RecordingsManager::companionFileURL(m_in.videoURL, suffix);
}

// Replaces the length alone and leaves the clips as they are; adoptMediaDuration is the one that
// also fits the clips to the new length.
void RecordingEditorState::setDuration(double duration)
{
    if (!std::isfinite(duration) || duration <= 0 || duration == m_duration)
        return;
    m_duration = duration;
    Q_EMIT factsDidChange();
    notify();
}

// Takes over the length the opened media really has. With a stored length of 30.0 and media of
// 29.4, a clip ending at 30.0 and its baseline both end at 29.4 afterwards, so the correction does
// not show up as an edit.
void RecordingEditorState::adoptMediaDuration(double d)
{
    // With a composition mounted, the player's length is that of the edited output and says
    // nothing about the recording. Differences up to 0.05 s are ignored.
    if (previewTimeMap() || !std::isfinite(d) || d <= 0 || std::abs(d - m_duration) <= 0.05)
        return;
    auto fitted = Rules::fitClipsToMediaDuration(m_edit.intent.clips, m_baseline.intent.clips, m_duration, d);
    // The baseline must move before setClips, because setClips ends in notify, which compares the
    // two; the other order would briefly report an edit nobody made.
    m_baseline.intent.clips = std::move(fitted.initialClips);
    // Raised before the clips are written, since setEdit schedules a history commit for every
    // change and this one is not the user's.
    m_suppressHistoryRecording = true;
    if (!m_edit.intent.clips.empty())
        setClips(std::move(fitted.clips));
    std::weak_ptr<bool> alive = m_alive;
    // The release is left to a posted task, which may run after this object is gone; the weak
    // pointer and the flag behind it keep it from touching a destroyed state.
    m_scheduler->post([this, alive] {
        if (!alive.expired() && *alive.lock())
            releaseHistorySuppression();
    });
    // Stored last because the fit above needs the old length to recognise a clip that ended there.
    // Slots called from setClips therefore still read the old length, and factsDidChange tells
    // them of the new one.
    m_duration = d;
    Q_EMIT factsDidChange();
    notify();
}

void RecordingEditorState::setRecordingHasAudio(bool value)
{
    if (m_recordingHasAudio == value)
        return;
    m_recordingHasAudio = value;
    Q_EMIT factsDidChange();
    notify();
}

// Both conditions must hold, so a caller that gets true can read the replay without testing for
// it.
bool RecordingEditorState::cursorReplayReady() const
{
    return m_cursorReplay.kind == RecordingExportService::CursorReplayResolution::Kind::ready
        && m_cursorReplay.replay.has_value();
}

// ---- Observed writes -----------------------------------------------------------------------

template <typename T>
bool RecordingEditorState::writeObserved(T& field, T value)
{
    if (field == value)
        return false;
    // The snapshot before the write is the current state with the old value of this field.
    const EditHistorySnapshot previous = makeHistorySnapshot();
    field = std::move(value);
    scheduleHistoryCommit(previous);
    return true;
}

void RecordingEditorState::setEdit(Edit edit)
{
    if (edit == m_edit)
        return;
    // The snapshot before the write is the current state with the old edit.
    const EditHistorySnapshot previous = makeHistorySnapshot();
    // The new edit is in place before any handler or signal runs, so a slot that reads the state
    // sees the new values and only this copy still has the old ones.
    const Edit before = std::exchange(m_edit, std::move(edit));
    scheduleHistoryCommit(previous);
    editDidChange(before);
}

void RecordingEditorState::editDidChange(const Edit& before)
{
    // All differences are worked out before the first handler runs, because a handler or slot may
    // write to the state again and would otherwise change which signals are sent for this edit.
    const bool clips = before.intent.clips != m_edit.intent.clips;
    const bool keyframes = before.zoomKeyframes != m_edit.zoomKeyframes;
    const bool layouts = before.layoutSegments != m_edit.layoutSegments;
    const bool muted = before.intent.mutedTrack != m_edit.intent.mutedTrack;
    const bool enhance = before.enhanceAudio != m_edit.enhanceAudio;
    // The parts without a signal of their own (mute, enhancement, background, cursor and any
    // other) are told together.
    Edit others = before;
    // Parts that have their own signal are overwritten with the new values, so whatever still
    // differs belongs to the rest. A moved clip edge leaves nothing over and editFieldsDidChange
    // stays silent; a mute toggle leaves the track flag and sends it.
    others.intent.clips = m_edit.intent.clips;
    others.zoomKeyframes = m_edit.zoomKeyframes;
    others.layoutSegments = m_edit.layoutSegments;
    const bool fields = !(others == m_edit);
    if (layouts)
        m_layoutModel->setSegments(m_edit.layoutSegments);
    // The suggested edits' switch stays on only while one of its chips is.
    if (keyframes || enhance || before.cursorEffects != m_edit.cursorEffects)
        applySuggestedEditsCheck();
    if (clips) {
        onClipsChanged(before.intent.clips, m_edit.intent.clips);
        Q_EMIT clipsDidChange();
    }
    if (keyframes)
        Q_EMIT keyframesDidChange();
    if (layouts)
        Q_EMIT layoutSegmentsDidChange();
    if (muted)
        onMutedTrackChanged(m_edit.intent.mutedTrack);
    if (enhance)
        onEnhanceAudioChanged(m_edit.enhanceAudio);
    if (fields)
        Q_EMIT editFieldsDidChange();
    notify();
}

void RecordingEditorState::setClips(std::vector<EditIntent::Clip> clips)
{
    Edit next = m_edit;
    next.intent.clips = std::move(clips);
    setEdit(std::move(next));
}

// Only the track flag is taken from the operation's result; the clips stay those of the current
// edit.
void RecordingEditorState::toggleMute()
{
    setMutedTrack(EditIntentOps::apply(editop::ToggleMute{}, m_edit.intent).mutedTrack);
}

void RecordingEditorState::setMutedTrack(bool muted)
{
    Edit next = m_edit;
    next.intent.mutedTrack = muted;
    setEdit(std::move(next));
}

void RecordingEditorState::setEnhanceAudio(bool on)
{
    Edit next = m_edit;
    next.enhanceAudio = on;
    setEdit(std::move(next));
}

void RecordingEditorState::setKeyframes(std::vector<ZoomKeyframe> keyframes)
{
    Edit next = m_edit;
    next.zoomKeyframes = std::move(keyframes);
    setEdit(std::move(next));
}

void RecordingEditorState::setLayoutSegments(std::vector<EditorLayoutSegment> segments)
{
    Edit next = m_edit;
    next.layoutSegments = std::move(segments);
    setEdit(std::move(next));
}

void RecordingEditorState::setStageBackground(StageBackground background)
{
    Edit next = m_edit;
    next.stageBackground = std::move(background);
    setEdit(std::move(next));
}

void RecordingEditorState::setCursorEffects(CursorEffects effects)
{
    Edit next = m_edit;
    next.cursorEffects = effects;
    setEdit(std::move(next));
}

// The switch lives outside the edit, so it goes through writeObserved to get its history step, and
// hasEdits does not count it.
void RecordingEditorState::setSuggestedEditsEnabledField(bool on)
{
    if (!writeObserved(m_suggestedEditsEnabled, on))
        return;
    Q_EMIT editFieldsDidChange();
    notify();
}

// ---- Trim bindings ----------------------------------------------------------------------------

double RecordingEditorState::firstClipSourceStart() const
{
    return m_edit.intent.clips.empty() ? 0.0 : m_edit.intent.clips.front().sourceStart;
}

// No clips stands for the whole recording, so the end is the full length here, just as the start
// is 0 above.
double RecordingEditorState::lastClipSourceEnd() const
{
    return m_edit.intent.clips.empty() ? m_duration : m_edit.intent.clips.back().sourceEnd;
}

// Trims the first clip, found by its id, whatever the number of clips. Without clips there is
// nothing to trim and the call does nothing, as with a time that is not finite.
void RecordingEditorState::setTrimStart(double t)
{
    if (m_edit.intent.clips.empty() || !std::isfinite(t))
        return;
    // The edit operation keeps the clip at least its minimum length and the start at or after 0.
    const EditIntent result
        = EditIntentOps::apply(editop::TrimClipStart{m_edit.intent.clips.front().id, t}, m_edit.intent);
    setClips(result.clips);
    followTrim();
}

// Trims the last clip. In a recording of 30 s a requested end of 31.2 becomes 30; while the length
// is still 0 the time is passed on without that limit.
void RecordingEditorState::setTrimEnd(double t)
{
    if (m_edit.intent.clips.empty() || !std::isfinite(t))
        return;
    // The operation does not know the recording's length: a trim never reaches past it.
    const EditIntent result = EditIntentOps::apply(editop::TrimClipEnd{m_edit.intent.clips.back().id, m_duration > 0 ? std::min(t, m_duration) : t},
                                                   m_edit.intent);
    setClips(result.clips);
    followTrim();
}

// Must run after the clips are written, as it reads the new bounds. With 2 to 10 s kept, a
// playhead at 1 goes to 2 and one at 12 goes to about 9.93, one fifteenth of a second before the
// end. A playhead between the bounds stays, even in a gap between two clips.
void RecordingEditorState::followTrim()
{
    // The playhead left on trimmed-away time would show a frame the edit no longer has, and the
    // transport would read the kept start for it: it moves to the first kept frame (the last one
    // for the end), and the preview shows it there, playing on when it played.
    const double start = firstClipSourceStart(), end = lastClipSourceEnd();
    double target = m_playbackPosition;
    if (m_playbackPosition < start)
        target = start;
    else if (m_playbackPosition > end)
        target = std::max(start, end - 1.0 / 15);
    else
        return;
    setPlaybackPosition(target);
    if (m_preview.followTrim)
        m_preview.followTrim(target);
}

// Until a domain end has been set, the current length stands in for it, so the timeline then
// follows a corrected duration.
TimelineDomain RecordingEditorState::timelineDomain() const
{
    return TimelineDomain::fromClips(m_edit.intent.clips, m_timelineDomainStart, m_timelineDomainEnd.value_or(m_duration));
}

// ---- Derived ---------------------------------------------------------------------------------

bool RecordingEditorState::clipsChanged() const
{
    return Rules::clipsChanged(m_edit.intent.clips, m_baseline.intent.clips);
}

// Clips are judged loosely and everything else exactly. An edge moved from 10.0 to 10.0005 is no
// edit, one moved to 10.002 is, and so is any change of background, cursor, keyframes or layouts.
bool RecordingEditorState::hasEdits() const
{
    if (clipsChanged())
        return true;
    if (m_edit.intent.clips == m_baseline.intent.clips)
        return !(m_edit == m_baseline);
    // The baseline's clips with their edges moved by at most a millisecond are no edit (nor is a
    // clip's own mute or volume); every other part counts exactly.
    Edit edit = m_edit;
    // Putting the baseline's clips into a copy takes the tolerated differences out, so the
    // comparison below sees only the other parts.
    edit.intent.clips = m_baseline.intent.clips;
    return !(edit == m_baseline);
}

// The flags are measured against the same baseline as hasEdits, so whoever receives the edit can
// tell a part that was changed from one that merely has a value.
AppliedEdit RecordingEditorState::appliedEdit() const
{
    AppliedEdit applied{m_edit};
    applied.layoutsEdited = m_edit.layoutSegments != m_baseline.layoutSegments;
    applied.backgroundEdited = !(m_edit.stageBackground == m_baseline.stageBackground);
    applied.cursorEdited = m_edit.cursorEffects != m_baseline.cursorEffects;
    return applied;
}

// Both halves must come out longer than the minimum length, so a playhead exactly that far from an
// edge does not qualify. In removed time, or without clips, no clip matches and the answer is
// false.
bool RecordingEditorState::canSplitAtPlayhead() const
{
    const double p = m_playbackPosition;
    return std::any_of(m_edit.intent.clips.begin(), m_edit.intent.clips.end(), [p](const EditIntent::Clip& c) {
        return c.sourceStart + EditIntentOps::minimumClipLength < p && p < c.sourceEnd - EditIntentOps::minimumClipLength;
    });
}

// The live upload task is asked first, for its own id and then for the one it is to replace; the
// stored id answers when there is no task or the task has neither.
std::optional<QString> RecordingEditorState::hostedHashedId() const
{
    if (m_services.uploadTask) {
        if (const auto task = m_services.uploadTask(m_in.videoURL)) {
            if (task->tavimoHashedId)
                return task->tavimoHashedId;
            if (task->swapTargetHashedId)
                return task->swapTargetHashedId;
        }
    }
    return m_persistedHashedId;
}

// Signed out, nothing uploads. Signed in, a recording that is already hosted uploads whatever the
// automatic upload setting says; the setting decides only for the others. A service left empty
// counts as a no.
bool RecordingEditorState::willUploadOnApply() const
{
    const bool signedIn = m_services.isAuthenticated && m_services.isAuthenticated();
    if (!signedIn)
        return false;
    return hostedHashedId().has_value() || (m_services.autoUploadEnabled && m_services.autoUploadEnabled());
}

bool RecordingEditorState::hasAutoKeyframes() const
{
    return std::any_of(m_edit.zoomKeyframes.begin(), m_edit.zoomKeyframes.end(),
                       [](const ZoomKeyframe& k) { return k.source != ZoomSource::manual; });
}

// Stashed keyframes count as well, so this stays true while the edit itself has no automatic ones.
bool RecordingEditorState::autoZoomAvailable() const
{
    return hasAutoKeyframes() || !m_stashedAutoKeyframes.empty();
}

// Worked out afresh on each call from the host's answer and the upload task; notify keeps the last
// result to see when it changes. Whatever cannot yet be tied to this edit reads as working.
RecordingEditorState::ApplyingPhase RecordingEditorState::applyingPhase() const
{
    // The host refused the edit or never answered: nothing will bake it.
    if (m_hostAnswer == HostAnswer::rejected)
        return ApplyingPhase::failed;
    const std::optional<UploadTask> task
        = m_services.uploadTask ? m_services.uploadTask(m_in.videoURL) : std::nullopt;
    if (!task) {
        // A task that was seen and has since left the queue reads as finished; one never seen may
        // still be on its way.
        if (m_gifApplySawBakeTask)
            return ApplyingPhase::done;
        // The recording went away after the host took the edit: no task will ever report.
        if (m_hostAnswer == HostAnswer::accepted && !QFileInfo::exists(m_in.videoURL))
            return ApplyingPhase::failed;
        return ApplyingPhase::working;
    }
    // As long as the edit's task id is unknown, a task counts only if it carries edits and is not
    // the one that stood in the queue before applying. Otherwise the finished state of an earlier
    // upload would pass for this edit's result.
    if (!m_appliedEditTaskId) {
        if (!task->carriesEdits())
            return ApplyingPhase::working;
        if (m_preApplyTaskId && task->id == *m_preApplyTaskId)
            return ApplyingPhase::working;
    } else if (*m_appliedEditTaskId != task->id) {
        return ApplyingPhase::working;
    }
    switch (task->state.kind) {
    case UploadState::Kind::failed:
        return ApplyingPhase::failed;
    case UploadState::Kind::pending:
    case UploadState::Kind::preparing:
    case UploadState::Kind::uploading:
        return ApplyingPhase::working;
    case UploadState::Kind::readyToShare:
    case UploadState::Kind::completed:
        return ApplyingPhase::done;
    }
    return ApplyingPhase::working;
}

// Measures from the first kept moment to the last, with gaps included: clips 2 to 5 and 8 to 12
// read "Trimmed 0:10" although 7 s are kept. Untrimmed, the text is a single space, so it is never
// empty.
QString RecordingEditorState::trimmedLabel() const
{
    const double start = firstClipSourceStart();
    const double end = lastClipSourceEnd();
    if (start > 0.01 || end < m_duration - 0.01)
        return QStringLiteral("Trimmed ") + Rules::formatMinutesSeconds(end - start);
    return QStringLiteral(" ");
}

// ---- Selection -------------------------------------------------------------------------------

void RecordingEditorState::setSelectedClipID(std::optional<QUuid> id)
{
    if (m_selectedClipID == id)
        return;
    m_selectedClipID = id;
    Q_EMIT selectionDidChange();
    notify();
}

void RecordingEditorState::setSelectedKeyframeID(std::optional<std::string> id)
{
    if (m_selectedKeyframeID == id)
        return;
    m_selectedKeyframeID = std::move(id);
    Q_EMIT selectionDidChange();
    notify();
}

void RecordingEditorState::setZoomStopExplicitlySelected(bool value)
{
    if (m_zoomStopExplicitlySelected == value)
        return;
    m_zoomStopExplicitlySelected = value;
    Q_EMIT selectionDidChange();
    notify();
}

// notify passes the selection to the layout model, whose signal calls this again; the equality
// test ends that round trip.
void RecordingEditorState::setSelectedLayoutSegmentID(std::optional<std::string> id)
{
    if (m_selectedLayoutSegmentID == id)
        return;
    m_selectedLayoutSegmentID = std::move(id);
    Q_EMIT selectionDidChange();
    notify();
}

void RecordingEditorState::setTimelineZoom(double zoom)
{
    if (!std::isfinite(zoom) || zoom == m_timelineZoom)
        return;
    m_timelineZoom = zoom;
    Q_EMIT selectionDidChange();
    notify();
}

// While this is set, setPlaybackPosition keeps the layout selection even when the playhead leaves
// the section.
void RecordingEditorState::setLayoutBoundaryDragging(bool dragging)
{
    if (m_layoutBoundaryDragging == dragging)
        return;
    m_layoutBoundaryDragging = dragging;
    if (!dragging)
        dragReleasedHistoryStep();
    notify();
}

void RecordingEditorState::setTrimDragActive(bool active)
{
    if (m_trimDragActive == active)
        return;
    m_trimDragActive = active;
    // A moved edge leaves the number of clips unchanged, so onClipsChanged asks for no rebuild
    // during the drag; letting go is the moment to catch up.
    if (!active) {
        dragReleasedHistoryStep();
        // A preview playing the clips as a composition still plays the trimmed-away time: it is
        // rebuilt for the trimmed clips once the handle is let go.
        if (previewTimeMap() && !EditIntentOps::playsSame(m_previewIntent.clips, m_edit.intent.clips))
            requestPreviewRefresh();
    }
}

void RecordingEditorState::setZoomDragActive(bool active)
{
    if (m_zoomDragActive == active)
        return;
    m_zoomDragActive = active;
    if (!active)
        dragReleasedHistoryStep();
    // The paused frame shows the zoom as it was before the drag until it is drawn again.
    if (!active && !m_isPlaying && m_preview.refreshPausedFrame)
        m_preview.refreshPausedFrame();
    Q_EMIT zoomDragActiveChanged(active);
    notify();
}

void RecordingEditorState::setShowBackgroundPanel(bool show)
{
    if (m_showBackgroundPanel == show)
        return;
    m_showBackgroundPanel = show;
    Q_EMIT selectionDidChange();
    notify();
}

void RecordingEditorState::setGifSelection(std::optional<std::pair<double, double>> range)
{
    if (m_gifSelection == range)
        return;
    m_gifSelection = range;
    Q_EMIT selectionDidChange();
    notify();
}

// ---- Playback --------------------------------------------------------------------------------

void RecordingEditorState::setPlaybackPosition(double sourceTime)
{
    // The position is a time in the recording, not in the edited output; NaN and infinities are
    // dropped here, so later comparisons need not expect them.
    if (!std::isfinite(sourceTime) || sourceTime == m_playbackPosition)
        return;
    m_playbackPosition = sourceTime;
    // The layout selection follows the playhead out of its section.
    if (!m_layoutBoundaryDragging && m_selectedLayoutSegmentID) {
        for (size_t i = 0; i < m_edit.layoutSegments.size(); ++i) {
            if (m_edit.layoutSegments[i].id != *m_selectedLayoutSegmentID)
                continue;
            const double start = m_edit.layoutSegments[i].startTime;
            // A section runs up to the start of the next, that start excluded, and the last one to
            // the end of the recording. With sections starting at 0, 4 and 9, the second is kept
            // for 4 up to just under 9 and dropped at 9.
            const double end = i + 1 < m_edit.layoutSegments.size() ? m_edit.layoutSegments[i + 1].startTime : m_duration;
            if (sourceTime < start || sourceTime >= end) {
                // The field is cleared directly; the notify at the end then passes it to the
                // layout model and withdraws the spoken selection.
                m_selectedLayoutSegmentID.reset();
                Q_EMIT selectionDidChange();
            }
            break;
        }
    }
    Q_EMIT playbackDidChange();
    notify();
}

void RecordingEditorState::setPlaybackClipID(std::optional<QUuid> id)
{
    if (m_playbackClipID == id)
        return;
    m_playbackClipID = id;
    Q_EMIT playbackDidChange();
    notify();
}

void RecordingEditorState::setIsPlaying(bool playing)
{
    if (m_isPlaying == playing)
        return;
    m_isPlaying = playing;
    Q_EMIT playbackDidChange();
    notify();
}

void RecordingEditorState::setPlaybackSpeed(double speed)
{
    if (!std::isfinite(speed) || speed <= 0 || speed == m_playbackSpeed)
        return;
    m_playbackSpeed = speed;
    Q_EMIT playbackDidChange();
    notify();
}

// ---- Preview ---------------------------------------------------------------------------------

void RecordingEditorState::setPreviewIntent(EditIntent intent)
{
    // This is the edit the player has mounted, which can lag behind the current one.
    // previewTimeMap and seekTarget go by it, so it has to change together with what the player
    // really plays.
    if (m_previewIntent == intent)
        return;
    m_previewIntent = std::move(intent);
    Q_EMIT playbackDidChange();
    notify();
}

void RecordingEditorState::setUsingMultiTrackPreview(bool value)
{
    if (m_usingMultiTrackPreview == value)
        return;
    m_usingMultiTrackPreview = value;
    Q_EMIT factsDidChange();
    notify();
}

void RecordingEditorState::setPreviewHasCameraLayer(bool value)
{
    if (m_previewHasCameraLayer == value)
        return;
    m_previewHasCameraLayer = value;
    Q_EMIT factsDidChange();
    notify();
}

void RecordingEditorState::setEnhancePreviewRendering(bool value)
{
    if (m_enhancePreviewRendering == value)
        return;
    m_enhancePreviewRendering = value;
    Q_EMIT factsDidChange();
    notify();
}

std::optional<PlaylistTimeMap> RecordingEditorState::previewTimeMap() const
{
    return Rules::previewTimeMap(m_previewIntent, m_duration);
}

// Turns a time in the recording into a player time for the mounted edit. With the plain 30 s
// recording mounted, a seek to 30 lands at about 29.93, and one to -1 at 0.
double RecordingEditorState::seekTarget(double sourceTime) const
{
    return Rules::seekTarget(previewTimeMap(), sourceTime, m_duration);
}

// ---- Change handlers and refresh -------------------------------------------------------------

void RecordingEditorState::onMutedTrackChanged(bool muted)
{
    if (m_preview.setMuted)
        m_preview.setMuted(muted);
}

void RecordingEditorState::onClipsChanged(const std::vector<EditIntent::Clip>& before,
                                          const std::vector<EditIntent::Clip>& after)
{
    // The clips change continually while an inner edge is dragged, so no rebuild is asked for from
    // here until that flag is down.
    if (m_interiorTrimDragging)
        return;
    const size_t o = before.size(), n = after.size();
    // Only a step between one clip and several, or another count among several, goes further.
    // Moved edges and a reorder with the same count stop here.
    const bool structural = ((o >= 2) != (n >= 2)) || (o >= 2 && n >= 2 && o != n);
    if (!structural)
        return;
    // A different count need not sound or look different, so the merged runs are compared: lists
    // that reduce to the same runs keep the mounted preview.
    const auto a = EditIntentOps::mergeRuns(before);
    const auto b = EditIntentOps::mergeRuns(after);
    bool differ = a.size() != b.size();
    for (size_t i = 0; !differ && i < a.size(); ++i) {
        // The negated comparisons make a NaN edge or volume count as a difference, which leads to
        // a rebuild and not to a stale preview.
        differ = !(std::abs(a[i].sourceStart - b[i].sourceStart) < 0.0005)
            || !(std::abs(a[i].sourceEnd - b[i].sourceEnd) < 0.0005) || a[i].muted != b[i].muted
            || !(std::abs(a[i].volume - b[i].volume) < 0.0001);
    }
    if (differ)
        requestPreviewRefresh();
}

// Switching on needs the enhanced audio file beside the recording. If it is absent, rendering is
// requested and the preview is left alone for now.
void RecordingEditorState::onEnhanceAudioChanged(bool on)
{
    if (on && !QFileInfo::exists(companionFile(QStringLiteral("enhanced.m4a")))) {
        renderEnhancedPreviewIfNeeded();
        return;
    }
    // Changing the mix in place leaves the mounted preview standing; it is rebuilt only when there
    // is no such hook or the hook reports that it could not.
    if (!(m_preview.applyAudioMix && m_preview.applyAudioMix()))
        requestPreviewRefresh();
}

// Does nothing unless the preview has supplied both hooks and can name its current time, so edits
// made before a player is attached are simply stored.
void RecordingEditorState::requestPreviewRefresh()
{
    if (!m_preview.currentTime || !m_preview.refresh)
        return;
    const std::optional<double> t = m_preview.currentTime();
    if (!t)
        return;
    const EditIntent next = edit().intent;
    // Paused, the new build shows the moment the playhead stands on: the player's own time is the
    // frame it shows, which can lie a step of its clock before the playhead, and so before the
    // start of the layout section the user is choosing for.
    double at = *t;
    // With the recording itself mounted, a playhead at 4.000 and a player at 3.985 lie within a
    // thirtieth of a second, so 4.000 is used; a player at 2.0 keeps its own time.
    if (!m_isPlaying) {
        std::optional<double> playhead = m_playbackPosition;
        if (const auto map = previewTimeMap())
            playhead = map->outputTime(m_playbackPosition);
        // Only the playhead of the frame shown: a player elsewhere was moved by something else.
        if (playhead && std::abs(*playhead - *t) <= 1.0 / 30)
            at = *playhead;
    }
    // The time is in the old build's output, so the intent still mounted must be the one passed as
    // the source. Going from the whole 30 s recording to clips 0 to 4 and 6 to 30, a time of 5
    // lies in the removed part and resumes at 4, where the second clip starts.
    const double resume = Rules::refreshResumeTime(m_previewIntent, next, m_duration, at);
    m_preview.refresh(next, resume);
}

// Works in one direction only: it turns the switch off when no chip is on, and a chip turned on
// later does not bring it back.
void RecordingEditorState::applySuggestedEditsCheck()
{
    if (!m_suggestedEditsEnabled)
        return;
    const auto chips = suggestedEditChips();
    if (std::none_of(chips.begin(), chips.end(), [](const SuggestedEditChip& c) { return c.isOn; }))
        setSuggestedEditsEnabledField(false);
}

// ---- Notification ----------------------------------------------------------------------------

void RecordingEditorState::notify()
{
    // Each derived value is compared with the one last told and stored before its signal goes out,
    // so a slot that leads back into notify does not set off the same signal again. The general
    // changed signal comes last, whether or not anything else was sent.
    const bool edits = hasEdits();
    if (edits != m_lastHasEdits) {
        m_lastHasEdits = edits;
        Q_EMIT hasEditsChanged(edits);
    }
    // The chip's value is frozen while edits are being applied and catches up at the first notify
    // after that.
    if (!m_isApplyingEdits && m_chipHasEdits != edits) {
        m_chipHasEdits = edits;
        Q_EMIT chipHasEditsChanged(edits);
    }
    if (m_isApplyingEdits) {
        const ApplyingPhase phase = applyingPhase();
        if (m_lastPhase != phase) {
            m_lastPhase = phase;
            Q_EMIT applyingPhaseChanged(phase);
        }
    }
    const ZoomSelectionKey key = zoomSelectionKey();
    // Takes back the last announced text when its selection is gone. Nothing is sent if nothing
    // was said, and clearing the text keeps it from being withdrawn twice.
    const auto withdraw = [this](QString& said) {
        if (said.isEmpty())
            return;
        Q_EMIT announcementWithdrawn(said);
        said.clear();
    };
    if (!(key == m_lastZoomKey)) {
        m_lastZoomKey = key;
        if (key.id)
            announceZoomSelection();
        else
            withdraw(m_zoomAnnouncement);
    }
    if (m_lastLayoutSelection != m_selectedLayoutSegmentID) {
        // Stored before the model is told, since the model's signal can lead back into this
        // function.
        m_lastLayoutSelection = m_selectedLayoutSegmentID;
        m_layoutModel->setSelectedID(m_selectedLayoutSegmentID);
        if (m_selectedLayoutSegmentID)
            announceLayoutSelection();
        else
            withdraw(m_layoutAnnouncement);
    }
    Q_EMIT changed();
}

// Numbers are counted from 1, by chain for a zoom and inside the chain for a focus point. With
// chains a, b and c alone, selecting c gives zoom 2 of 2, while b explicitly selected as a stop
// reads "Focus point 2 selected".
void RecordingEditorState::announceZoomSelection()
{
    if (!m_selectedKeyframeID)
        return;
    const auto chains = ZoomCompositor::chains(m_edit.zoomKeyframes);
    int zoomIndex = 1;
    const std::vector<ZoomKeyframe>* selectedChain = nullptr;
    for (size_t i = 0; i < chains.size(); ++i) {
        for (const auto& k : chains[i].keyframes) {
            if (k.id == *m_selectedKeyframeID) {
                zoomIndex = static_cast<int>(i) + 1;
                selectedChain = &chains[i].keyframes;
            }
        }
    }
    // At least 1, so the count never falls below the index, which stays at 1 when the selected
    // keyframe is in no chain.
    const int zoomCount = std::max<int>(1, static_cast<int>(chains.size()));
    if (m_zoomStopExplicitlySelected && selectedChain) {
        for (size_t i = 0; i < selectedChain->size(); ++i) {
            if ((*selectedChain)[i].id == *m_selectedKeyframeID) {
                m_zoomAnnouncement = QStringLiteral("Focus point %1 selected").arg(i + 1);
                Q_EMIT announcement(m_zoomAnnouncement);
                return;
            }
        }
    }
    m_zoomAnnouncement = zoomSelectionAnnouncement(zoomIndex, zoomCount);
    Q_EMIT announcement(m_zoomAnnouncement);
}

// The number is the section's place in the list, counted from 1. An id that is no longer in the
// list announces nothing and leaves the previous text in place.
void RecordingEditorState::announceLayoutSelection()
{
    if (!m_selectedLayoutSegmentID)
        return;
    for (size_t i = 0; i < m_edit.layoutSegments.size(); ++i) {
        if (m_edit.layoutSegments[i].id == *m_selectedLayoutSegmentID) {
            m_layoutAnnouncement = QStringLiteral("Layout %1 selected").arg(i + 1);
            Q_EMIT announcement(m_layoutAnnouncement);
            return;
        }
    }
}

} // namespace orvel
