#include "editor/RecordingEditorState.h"

#include "core/AppMessages.h"
#include "core/ByteSizeText.h"
#include "cursor/RecordedLayouts.h"
#include "cursor/RecordingEventLog.h"
#include "editor/RecordingEditorRules.h"
#include "platform/Logger.h"
#include "platform/media/MediaFileProbe.h"
#include "render/MultiTrackCompositionBuilder.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace orvel {

const RecordingEventLog::FileRead& RecordingEditorState::readEventLogFile() const
{
    static const RecordingEventLog::FileRead none;
    if (!m_in.eventsURL)
        return none;
    if (!m_eventLogPass)
        m_eventLogPass = RecordingEventLog::readFile(*m_in.eventsURL);
    return *m_eventLogPass;
}

std::optional<nlohmann::json> RecordingEditorState::readEventLog() const
{
    if (m_eventLogPass || !m_in.eventsURL)
        return readEventLogFile().object;
    return RecordingEventLog::readFileObject(*m_in.eventsURL);
}

// Holds the event log read once for the loading steps run while it lives; outside a pass each
// step reads the file as it is then.
struct RecordingEditorState::EventLogPass {
    const RecordingEditorState& state;
    explicit EventLogPass(const RecordingEditorState& s)
        : state(s)
    {
        state.readEventLogFile();
    }
    ~EventLogPass() { state.m_eventLogPass.reset(); }
};

void RecordingEditorState::loadOnAppear()
{
    const EventLogPass pass(*this);
    m_suppressHistoryRecording = true;
    loadAudioSidecars();
    loadMutedTrack();
    loadCursorReplay();
    loadCursorEffects();
    loadLayoutSegments();
    loadStageBackground();
    if (m_preview.mountInitialPlayer)
        m_preview.mountInitialPlayer();
    if (m_preview.probeAudio)
        m_preview.probeAudio();
    loadZoomTimings();
    std::weak_ptr<bool> alive = m_alive;
    m_scheduler->post([this, alive] {
        if (!alive.expired() && *alive.lock())
            releaseHistorySuppression();
    });
    loadWaveform();
    loadCanRestore();
    loadDamage();
    m_persistedHashedId = m_services.remoteHashedId ? m_services.remoteHashedId(m_in.videoURL) : std::nullopt;
    if (m_edit.enhanceAudio)
        renderEnhancedPreviewIfNeeded();
    if (m_preview.setMuted)
        m_preview.setMuted(m_edit.intent.mutedTrack);
    observeRestoreCompletion();
    Q_EMIT factsDidChange();
    notify();
}

void RecordingEditorState::loadAudioSidecars()
{
    std::optional<bool> audioEnhanced;
    const auto log = readEventLog();
    if (log) {
        const auto it = log->find("audio_enhanced");
        if (it != log->end() && it->is_boolean())
            audioEnhanced = it->get<bool>();
    }
    const QString enhanced = companionFile(QStringLiteral("enhanced.m4a"));
    m_enhanceDeclinedNoSpeech = QFileInfo::exists(enhanced + QStringLiteral(".declined"));
    bool available = false;
    if (!QFileInfo::exists(companionFile(QStringLiteral("mic.m4a"))) || m_enhanceDeclinedNoSpeech) {
        available = false;
    } else if (QFileInfo::exists(enhanced)) {
        available = true;
    } else {
        std::optional<bool> inMix;
        if (log) {
            const auto it = log->find("system_audio_in_mix");
            if (it != log->end() && it->is_boolean())
                inMix = it->get<bool>();
        }
        available = QFileInfo::exists(companionFile(QStringLiteral("system.m4a"))) || (inMix && !*inMix);
    }
    m_enhanceAvailable = available;
    m_baseline.enhanceAudio = audioEnhanced.value_or(false);
    setEnhanceAudio(available ? audioEnhanced.value_or(m_suggestedEditsEnabled) : m_baseline.enhanceAudio);
    Q_EMIT factsDidChange();
    notify();
}

void RecordingEditorState::loadMutedTrack()
{
    bool muted = false;
    if (const auto log = readEventLog()) {
        if (const auto intent = RecordingEventLog::readEditIntent(*log, m_duration))
            muted = intent->mutedTrack;
    }
    m_baseline.intent.mutedTrack = muted;
    setMutedTrack(muted);
    notify();
}

void RecordingEditorState::loadCursorReplay()
{
    const auto log = readEventLog();
    m_cursorReplay = RecordingExportService::resolveCursorReplay(log ? *log : nlohmann::json(), m_in.videoURL);
    const bool hasCamera = log && RecordingEventLog::readCameraOverlayFacts(*log).has_value();
    m_recordingHasCameraBubble = hasCamera;
    // Layouts, a background or cursor effects applied earlier are drawn only by the multi-track
    // composition, as the export draws them: such a recording never plays its unedited picture.
    const bool appliedLook = log && RecordingEventLog::editStateDiffersFromRecording(*log);
    m_previewDefersCursorMultiTrack = !hasCamera && !appliedLook
        && m_cursorReplay.kind != RecordingExportService::CursorReplayResolution::Kind::ungated;
    // A redrawn cursor needs its track and glyph; a blocked one keeps the feeds out of reach.
    m_layoutsAwaitFeeds = m_previewDefersCursorMultiTrack && cursorReplayReady()
        && MultiTrackCompositionBuilder::screenFeedPath(m_in.videoURL, false, true).has_value();
    Q_EMIT factsDidChange();
    notify();
}

void RecordingEditorState::loadCursorEffects()
{
    const auto log = readEventLog();
    m_appliedCursorEffects.reset();
    if (log) {
        if (const auto stored = RecordingExportService::readCursorEffects(*log)) {
            m_appliedCursorEffects = stored;
            m_baseline.cursorEffects = *stored;
            setCursorEffects(*stored);
            return;
        }
    }
    // An applied edit's cursor is in the composite as it was applied: no suggestion over it.
    const bool applied = log && RecordingEventLog::holdsAppliedEdit(*log);
    double size = 1.0;
    bool highlight = false;
    if (cursorReplayReady()) {
        size = m_cursorReplay.replay->recordedCursorSize;
        highlight = m_cursorReplay.replay->track.ripple && m_cursorReplay.replay->track.ripple->enabled;
    }
    m_baseline.cursorEffects = CursorEffects{true, size, true, highlight};
    if (cursorReplayReady() && m_suggestedEditsEnabled && !applied)
        size = 3.0;
    setCursorEffects(CursorEffects{true, size, true, highlight});
    notify();
}

void RecordingEditorState::loadLayoutSegments()
{
    const auto log = readEventLog();
    if (!log)
        return;
    auto segments = readRecordedLayouts(*log);
    m_baseline.layoutSegments = segments;
    setLayoutSegments(std::move(segments));
    notify();
}

void RecordingEditorState::loadStageBackground()
{
    std::optional<StageBackground> background;
    if (const auto log = readEventLog())
        background = RecordingEventLog::readStageBackground(*log);
    if (!background && m_services.lastStageBackground)
        background = m_services.lastStageBackground();
    const StageBackground chosen = background.value_or(StageBackground::defaultBackground());
    m_baseline.stageBackground = chosen;
    setStageBackground(chosen);
    notify();
}

void RecordingEditorState::loadZoomTimings()
{
    if (!m_in.eventsURL || !QFileInfo::exists(*m_in.eventsURL))
        return;
    const auto log = readEventLog();
    if (!log)
        return;
    const std::vector<ZoomKeyframe> all = RecordingEventLog::zoomTimings(*log);
    // After an apply the stored zooms are in the composite: all of them are shown, and they are
    // what counts as no edit.
    const bool baked = RecordingEventLog::holdsAppliedEdit(*log);
    m_baseline.zoomKeyframes = baked ? all : std::vector<ZoomKeyframe>{};
    if (m_suggestedEditsEnabled || baked) {
        setKeyframes(all);
        // An apply made with Auto zoom off wrote no automatic zooms, but the recording's own are
        // still kept aside: they stay held back for the switch, as they were before that apply.
        const auto automatic = [](const ZoomKeyframe& k) { return k.source != ZoomSource::manual; };
        if (baked && std::none_of(all.begin(), all.end(), automatic)) {
            std::vector<ZoomKeyframe> held;
            for (const ZoomKeyframe& k : RecordingEventLog::recordedZoomTimings(*log))
                if (automatic(k))
                    held.push_back(k);
            RecordingEditorRules::sortKeyframesByStartTime(held);
            m_stashedAutoKeyframes = std::move(held);
        }
    } else {
        std::vector<ZoomKeyframe> autos, manual;
        for (const auto& k : all)
            (k.source != ZoomSource::manual ? autos : manual).push_back(k);
        m_stashedAutoKeyframes = std::move(autos);
        setKeyframes(std::move(manual));
    }
    m_fullscreenSegments = RecordingEventLog::readFullscreenSegments(*log);
    m_contentPlacement = RecordingEventLog::readContentPlacement(*log);
    const auto timings = log->find("zoom_timings");
    m_zoomLoadError = all.empty() && timings != log->end() && timings->is_array() && !timings->empty();
    Q_EMIT factsDidChange();
    Q_EMIT editFieldsDidChange();
    notify();
}

void RecordingEditorState::loadCanRestore()
{
    // An unedited copy that does not open restores nothing; the banner says why (loadDamage).
    const QString raw = companionFile(QStringLiteral("raw.mp4"));
    m_canRestore = QFileInfo::exists(raw) && !(QFileInfo(raw).isFile() && MediaFileProbe::unreadable(raw));
    Q_EMIT factsDidChange();
    notify();
}

namespace {

// What the banner says of an event log that cannot be read, or whose edit state was partly left
// out; none when it is whole (or there is none).
std::optional<QString> eventLogDamage(const RecordingEventLog::FileRead& file)
{
    using Status = RecordingEventLog::FileRead::Status;
    // The window still plays the recording and its controls stay live: what works is said with
    // what doesn't.
    const QString cannotApply = QStringLiteral(": the recording plays as it is, but edits can't be applied to it");
    switch (file.status) {
    case Status::missing:
        return std::nullopt;
    case Status::tooLarge:
        return QStringLiteral("This recording's event log is too large to open (%1, more than %2)")
                   .arg(byteSizeText(file.size), byteSizeText(RecordingEventLog::maxFileBytes))
            + cannotApply;
    case Status::notRegular:
        return QStringLiteral("This recording's event log is not a file") + cannotApply;
    case Status::unreadable:
        return QStringLiteral("This recording's event log can't be read (%1)").arg(file.error) + cannotApply;
    case Status::tooDeep:
        return QStringLiteral("This recording's event log is nested too deep to open") + cannotApply;
    case Status::notJSON:
    case Status::notObject:
        return QStringLiteral("This recording's event log is damaged") + cannotApply;
    case Status::read:
        break;
    }
    const std::vector<QString> problems = RecordingEventLog::editStateProblems(*file.object);
    if (problems.empty())
        return std::nullopt;
    // The first, named; how many more there are. The whole list goes to the log.
    constexpr int longest = 72;
    QString first = problems.front();
    if (first.size() > longest)
        first = first.left(longest - 1) + QChar(0x2026);
    QString text = QStringLiteral("This recording's saved edits are damaged and were left out: ") + first;
    if (problems.size() > 1)
        text += QStringLiteral(", and %1 more").arg(problems.size() - 1);
    return text;
}

} // namespace

void RecordingEditorState::loadDamage()
{
    // A file cut short plays only its first part, an unreadable event log makes every apply fail,
    // and edits of the wrong type are left out of the editor: the user hears of it when the
    // recording opens, not from a frozen preview, a silently different edit, or the log.
    std::optional<QString> damage;
    const QString source = RecordingExportService::editSourceURL(m_in.videoURL);
    const QString raw = companionFile(QStringLiteral("raw.mp4"));
    const std::optional<QString> rawProblem = QFileInfo(raw).isFile() ? MediaFileProbe::unreadable(raw) : std::nullopt;
    if (rawProblem) {
        // The editor shows the recording itself then; what is lost is the way back.
        damage = QStringLiteral("The original can't be restored: %1 can't be read as a video (%2)")
                     .arg(QFileInfo(raw).fileName(), *rawProblem);
        if (damage != m_damage)
            makeLogger(QStringLiteral("editor")).warning(QStringLiteral("%1: %2").arg(m_in.videoURL, *damage));
    } else if (const auto cut = MediaFileProbe::cutShort(source)) {
        damage = QStringLiteral("This recording is damaged: ") + RecordingEditorRules::playableText(cut->present, cut->declared);
    } else if (m_in.eventsURL) {
        const RecordingEventLog::FileRead& file = readEventLogFile();
        damage = eventLogDamage(file);
        if (damage && damage != m_damage) {
            QString details = *damage;
            if (file.object)
                for (const QString& problem : RecordingEventLog::editStateProblems(*file.object))
                    details += QStringLiteral("\n  ") + problem;
            makeLogger(QStringLiteral("editor")).warning(QStringLiteral("%1: %2").arg(*m_in.eventsURL, details));
        }
    }
    if (damage == m_damage)
        return;
    m_damage = std::move(damage);
    Q_EMIT factsDidChange();
    notify();
}

void RecordingEditorState::loadWaveform()
{
    if (!m_services.loadWaveform)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // The clips are windows into the edit source: its sound is what they hold (an applied mute
    // leaves the composite silent, not the recording).
    const QString source = RecordingExportService::editSourceURL(m_in.videoURL);
    m_services.loadWaveform(source, [this, alive](std::optional<Waveform> waveform) {
        if (alive.expired() || !*alive.lock() || !waveform)
            return;
        m_waveform = std::move(waveform);
        Q_EMIT factsDidChange();
        notify();
    });
}

void RecordingEditorState::renderEnhancedPreviewIfNeeded()
{
    if (!m_enhanceAvailable || QFileInfo::exists(companionFile(QStringLiteral("enhanced.m4a")))
        || m_enhancePreviewRendering)
        return;
    setEnhancePreviewRendering(true);
    if (m_preview.renderEnhancedPreview)
        m_preview.renderEnhancedPreview();
}

void RecordingEditorState::enhancedPreviewRendered(bool declinedNoSpeech, bool failed)
{
    if (declinedNoSpeech && !failed) {
        m_enhanceDeclinedNoSpeech = true;
        m_enhanceAvailable = false;
        if (m_edit.enhanceAudio != m_baseline.enhanceAudio) {
            // Not an edit of the user's: no undo step.
            const bool suppressed = m_suppressHistoryRecording;
            m_suppressHistoryRecording = true;
            setEnhanceAudio(m_baseline.enhanceAudio);
            m_suppressHistoryRecording = suppressed;
        }
        Q_EMIT factsDidChange();
    }
    setEnhancePreviewRendering(false);
    notify();
}

void RecordingEditorState::observeRestoreCompletion()
{
    if (m_restoreDidCompleteToken.isActive())
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_restoreDidCompleteToken = MessageObservation(MessageCenter::defaultCenter().observe<RecordingRestoreDidComplete>(
        [this, alive](const RecordingRestoreDidComplete& message) {
            if (!alive.expired() && *alive.lock())
                handleRestoreDidComplete(message.recordingURL);
        }));
    m_restoreDidFailToken = MessageObservation(MessageCenter::defaultCenter().observe<RecordingRestoreDidFail>(
        [this, alive](const RecordingRestoreDidFail& message) {
            if (!alive.expired() && *alive.lock())
                handleRestoreDidFail(message.recordingURL, message.reason);
        }));
}

void RecordingEditorState::handleRestoreDidComplete(const QString& recordingURL)
{
    if (QFileInfo(recordingURL).absoluteFilePath() != QFileInfo(m_in.videoURL).absoluteFilePath())
        return;
    reloadAfterRestore();
}

void RecordingEditorState::handleRestoreDidFail(const QString& recordingURL, const QString& reason)
{
    if (QFileInfo(recordingURL).absoluteFilePath() != QFileInfo(m_in.videoURL).absoluteFilePath())
        return;
    loadCanRestore();
    Q_EMIT restoreDidFail(reason);
    Q_EMIT announcement(reason);
}

// ---- Restore -------------------------------------------------------------------------------------

void RecordingEditorState::restoreOriginal()
{
    if (m_services.restoreCompositeFromRaw)
        m_services.restoreCompositeFromRaw(m_in.videoURL);
}

void RecordingEditorState::reloadAfterRestore()
{
    discardHistory();
    resetToRecording();
    std::weak_ptr<bool> alive = m_alive;
    m_scheduler->post([this, alive] {
        if (!alive.expired() && *alive.lock())
            releaseHistorySuppression();
    });
    if (m_preview.teardown)
        m_preview.teardown();
    if (m_preview.mountInitialPlayer)
        m_preview.mountInitialPlayer();
    // The restored file may differ from the one the window opened with (an applied mute had no
    // sound): asked again, as a fresh opening asks.
    if (m_preview.probeAudio)
        m_preview.probeAudio();
    loadWaveform();
    if (m_edit.enhanceAudio)
        renderEnhancedPreviewIfNeeded();
    if (m_preview.setMuted)
        m_preview.setMuted(m_edit.intent.mutedTrack);
    Q_EMIT historyDidChange();
    notify();
}

void RecordingEditorState::resetToRecording()
{
    const EventLogPass pass(*this);
    // The window shows what opening the restored recording afresh shows: every fact and edit is
    // read again from its files, from the values an opening starts with.
    setSuggestedEditsEnabledField(false);
    m_recordingHasAudio = true;
    m_waveform.reset();
    m_usingMultiTrackPreview = false;
    m_previewHasCameraLayer = false;
    m_playbackPosition = 0;
    m_playbackClipID.reset();
    m_showBackgroundPanel = false;
    m_gifSelection.reset();
    m_undoToast.reset();
    m_undoToastExpected.reset();
    loadAudioSidecars();
    loadMutedTrack();
    loadCursorReplay();
    loadCursorEffects();
    if (readEventLog()) {
        loadLayoutSegments();
    } else {
        m_baseline.layoutSegments.clear();
        setLayoutSegments({});
    }
    loadStageBackground();
    const std::vector<EditIntent::Clip> reset{EditIntent::Clip{QUuid::createUuid(), 0, m_duration, false, 1.0}};
    m_baseline.intent.clips = reset;
    setClips(reset);
    m_selectedClipID.reset();
    m_baseline.zoomKeyframes.clear();
    m_stashedAutoKeyframes.clear();
    m_fullscreenSegments.clear();
    m_contentPlacement.reset();
    m_zoomLoadError = false;
    setKeyframes({});
    loadZoomTimings();
    m_selectedKeyframeID.reset();
    m_zoomStopExplicitlySelected = false;
    m_selectedLayoutSegmentID.reset();
    m_timelineDomainStart = 0;
    m_timelineDomainEnd.reset();
    loadCanRestore();
    loadDamage();
    m_persistedHashedId = m_services.remoteHashedId ? m_services.remoteHashedId(m_in.videoURL) : std::nullopt;
    Q_EMIT selectionDidChange();
    Q_EMIT toastDidChange();
    Q_EMIT factsDidChange();
    Q_EMIT playbackDidChange();
    Q_EMIT editFieldsDidChange();
    notify();
}

} // namespace orvel
