// Capture teardown at stop, cancel and restart, the failed-start teardown, and smooth-cursor
// degradation. All three run on the main thread.
#include "recording/RecordingManager.h"
#include "teleprompter/TeleprompterSpeechEngine.h"
#include "recording/RecordedWindowTracker.h"
#include "overlays/DrawingStrokeManager.h"

#include "audio/AudioDeviceManager.h"
#include "audio/AudioFeedWriter.h"
#include "feeds/CameraFeedWriter.h"
#include "capture/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicrophoneCapture.h"
#include "audio/MicrophoneLevelTracker.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "camera/CameraVideoCapture.h"
#include "capture/RecordingInterruptionMarker.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/MouseTracker.h"
#include "cursor/RecordingEventLog.h"
#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"
#include "platform/capture/ScreenStream.h"
#include "stage/StageBackgroundRenderer.h"

#include <QFile>

namespace orvel {

namespace {

// Ends a settings-following task: its connections to the settings store.
void cancelSettingsTask(std::vector<QMetaObject::Connection>& task)
{
    for (const QMetaObject::Connection& connection : task)
        QObject::disconnect(connection);
    task.clear();
}

// The zoom trigger tracker stops and forgets its triggers (the session drained them before).
void stopZoomTriggerTracking()
{
    ZoomTriggerTracker& tracker = ZoomTriggerTracker::shared();
    tracker.stopTracking();
    tracker.drainTriggers();  // empties the buffer under its lock
}

void stopMicrophoneLevelTracking()
{
    MicrophoneLevelTracker& tracker = MicrophoneLevelTracker::shared();
    tracker.stopTracking();
    tracker.stopSilenceMonitoring();
}

// What a recording watches while it runs, beyond its settings: the click monitors of the ripples,
// the zoom triggers, the microphone level and silence, the per-recording device snapshot and the
// teleprompter's speech engine.
void stopRecordingMonitors(bool cursorEffectsEnabled)
{
    if (cursorEffectsEnabled)
        MouseTracker::shared().stopTracking();
    stopZoomTriggerTracking();
    stopMicrophoneLevelTracking();
    AudioDeviceManager::shared().clearSnapshot();
    TeleprompterSpeechEngine::shared().stopListening();
}

}  // namespace

void RecordingManager::degradeSmoothCursor(CursorDegradeDecision::Reason reason, std::optional<double> at)
{
    const bool wasDegraded = m_smoothCursor.isDegraded();
    m_smoothCursor.degrade(reason, at, smoothCursorStreamState());
    if (m_smoothCursor.isDegraded() != wasDegraded)
        Q_EMIT cursorPolishDegradedChanged();
}

void RecordingManager::discardCursorTrackRecorder()
{
    if (!m_capture->cursorTrackRecorder())
        return;
    m_capture->discardCursorTrack();
    Q_EMIT cursorTrackRecorderChanged();
}

SmoothCursorDegradation::StreamState RecordingManager::smoothCursorStreamState() const
{
    return {.stream = m_capture->stream(), .screenActive = m_isScreenActive, .stopping = m_isRecordingStopping};
}

QCoro::Task<std::optional<QString>> RecordingManager::tearDownCapture()
{
    // Window tracking, the click monitors of the ripples, the zoom triggers; the cursor track
    // (stopped, its track discarded); the microphone level, device snapshot and speech engine.
    m_windowTracker->stop();
    if (m_snapshot.cursorEffectsEnabled)
        MouseTracker::shared().stopTracking();
    stopZoomTriggerTracking();
    discardCursorTrackRecorder();
    stopMicrophoneLevelTracking();
    AudioDeviceManager::shared().clearSnapshot();
    TeleprompterSpeechEngine::shared().stopListening();

    // The settings observations of the overlay, cursor effects and drawings; the drawing strokes
    // of this recording; the audio settings observation.
    cancelSettingsTask(m_overlaySettingsTask);
    cancelSettingsTask(m_cursorEffectsSettingsTask);
    cancelSettingsTask(m_drawingAnnotationsSettingsTask);
    DrawingStrokeManager::shared().clear();
    cancelSettingsTask(m_audioSettingsTask);

    // The frame clock: once it has stopped no tick runs. Then the microphone and its
    // device-change observation.
    m_capture->pipeline().stopFrameClock();
    m_microphone.reset();
    m_micDeviceChangedToken.reset();

    // The rest of the recording's capture objects: receiver, stream, event log. The main thread
    // suspends while the capture threads wind down. With the clock stopped and the receiver gone,
    // what the tick read goes before the stream stops: stage renderer, transition start, overlay
    // snapshot (one lock at a time).
    QPointer<RecordingManager> self(this);
    // Named, not a temporary inside the co_await: this compiler mishandles those.
    std::function<void()> releaseTickInputs = [self] {
        if (!self)
            return;
        self->m_gradientRenderer.reset();
        {
            std::lock_guard lock(self->m_transitionLock);
            self->m_transitionStartTime.reset();
        }
        self->m_cameraBubble.clearSettings();
    };
    QCoro::Task<std::optional<QString>> teardown = m_capture->tearDown(std::move(releaseTickInputs));
    const std::optional<QString> error = co_await std::move(teardown);

    // A stop error leaves the stream, the camera's recording mode, isScreenActive and the event
    // log as they are.
    if (error)
        co_return error;
    CameraVideoCapture::shared().endRecordingMode();
    setIsScreenActive(true);  // its value for the next recording
    // The stream output, the feed writers and the microphone writer stay for the stop chain.
    co_return std::nullopt;
}

void RecordingManager::tearDownAfterFailedStart()
{
    // 1. The four settings observations.
    cancelSettingsTask(m_overlaySettingsTask);
    cancelSettingsTask(m_cursorEffectsSettingsTask);
    cancelSettingsTask(m_drawingAnnotationsSettingsTask);
    cancelSettingsTask(m_audioSettingsTask);

    // 2-6. Click monitors, zoom triggers, microphone level, device snapshot, the teleprompter's
    // speech engine.
    stopRecordingMonitors(m_snapshot.cursorEffectsEnabled);
    // 7. The drawing strokes.
    DrawingStrokeManager::shared().clear();

    // 8. A streamed upload of the composite is given up.
    abortStreamingUpload();

    // 9. Microphone.
    m_microphone.reset();
    m_micDeviceChangedToken.reset();

    // 10. The recording's capture objects. Nothing of a start that never ran is kept: the
    // composite is cancelled and removed with every feed file, so no empty recording is left in
    // the folder.
    releaseMicAudioWriter();
    m_capture->releaseAfterFailure(true);
    m_gradientRenderer.reset();

    // 11-12. The interruption marker, and the announcement of the end.
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
    MessageCenter::defaultCenter().post(RecordingDidStop{std::nullopt, true});
    // The cursor track recorder and the camera's recording mode are not touched.
}

}  // namespace orvel
