// Restart: throw the running recording away and begin a new one at once.
#include "recording/RecordingManager.h"
#include "recording/FirstScreenFrame.h"
#include "recording/RecordedWindowTracker.h"

#include "audio/AudioDeviceManager.h"
#include "audio/AudioFeedWriter.h"
#include "feeds/CameraFeedWriter.h"
#include "capture/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicrophoneCapture.h"
#include "audio/MicrophoneLevelTracker.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "capture/ContentPickerManager.h"
#include "capture/LetterboxFillCompositor.h"
#include "capture/RecordingInterruptionMarker.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/BundleInfo.h"
#include "core/RecordingDurationTracker.h"
#include "core/SettingsManager.h"
#include "platform/UserDefaults.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/RecordingEventLog.h"
#include "platform/capture/ScreenStream.h"
#include "stage/StageBackgroundRenderer.h"

#include <QFile>

#include <qcoro/qcorotimer.h>

namespace orvel {

QCoro::Task<> RecordingManager::restartRecording()
{
    // A recording already being saved is not thrown away half-way through its stop chain.
    if (!m_isRecording || m_isRestarting || m_isRecordingStopping)
        co_return;
    const std::optional<ContentFilter> keptFilter = m_lastContentFilter;
    setIsRestarting(true);
    m_pauseAfterRestart.reset();
    QPointer<RecordingManager> self(this);

    if (!keptFilter) {
        co_await discardRunningRecording();
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        if (!self)
            co_return;
        co_await startRecording();
        if (self) {
            setIsRestarting(false);
            applyPauseAfterRestart();
        }
        co_return;
    }

    // Tear down and throw the old recording away.
    if (const std::optional<QString> error = co_await tearDownCapture()) {
        if (self)
            failRestart(*error);
        co_return;
    }
    if (!self)
        co_return;
    discardForRestart();
    // The new recording's sound starts afresh.
    m_soundLoss.clear();

    // Capture set-up with the kept filter, or without the screen.
    if (m_snapshot.screenEnabled) {
        m_capture->setScreenFrameReceiver(std::make_shared<ScreenFrameReceiver>());
        if (const CaptureResult error = co_await createScreenStream(*keptFilter, m_capture->screenFrameReceiver())) {
            if (self)
                failRestart(error->description());
            co_return;
        }
        if (!self)
            co_return;
        wireStreamOutputEvents(m_capture->screenFrameReceiver());
        m_lastContentFilter = keptFilter;
        setIsScreenActive(true);
    } else {
        setIsScreenActive(false);
        const QSize canvas = noScreenCanvas(m_snapshot.quality, m_snapshot.canvasRatio);
        storeCaptureSizes({canvas, canvas, canvas});
        m_capture->setStreamOutput(co_await makeStreamOutput(m_currentVideoWidth, m_currentVideoHeight, 30));
        if (!self)
            co_return;
        m_gradientRenderer = std::make_shared<StageBackgroundRenderer>(m_snapshot.stageBackground, m_currentVideoWidth,
                                                                     m_currentVideoHeight);
        {
            std::lock_guard lock(m_transitionLock);
            m_transitionAnimator.currentValues = cameraOnlyLayout(m_currentVideoWidth, m_currentVideoHeight);
        }
        setCurrentRecordingDisplayID(ContentPickerManager::activeDisplayID());
    }

    // Writers, feeds and trackers.
    if (m_snapshot.includeMicrophone)
        m_micAudioWriter = makeMicAudioWriter();
    makeFeedWriters(QStringLiteral("restart"));
    wireMicAudioWriterRoutes();
    startStreamingUploadIfNeeded(currentOutputURL());
    if (m_snapshot.includeMicrophone)
        m_microphone = startMicrophone();
    m_capture->setFrameClock(std::make_shared<FrameClock>(30));
    if (!m_gradientRenderer)
        m_gradientRenderer = std::make_shared<StageBackgroundRenderer>(m_snapshot.stageBackground, m_currentVideoWidth,
                                                                     m_currentVideoHeight);
    createEventLog();
    wireStreamOutputCallbacks();
    if (m_capture->streamOutput() && m_currentContentInfo && m_currentContentInfo->type == RecordingContentType::window)
        m_capture->streamOutput()->compositor().setLetterboxFill(std::make_shared<LetterboxFillCompositor>(),
                                       StreamOutput::RecordingContentType::window);
    if (m_snapshot.cameraOverlayEnabled && m_capture->streamOutput()) {
        SettingsManager::shared().setOverlayVisible(true);
        const bool started = co_await setUpCameraOverlay(m_capture->streamOutput());
        if (!self)
            co_return;
        if (!started) {
            m_snapshot.cameraOverlayEnabled = false;
            logLayoutEvent(frameClockTime());
        }
    }
    if (m_snapshot.cursorEffectsEnabled && m_snapshot.screenEnabled && m_capture->streamOutput()) {
        co_await setUpCursorEffects(m_capture->streamOutput());
        if (!self)
            co_return;
    }
    followSourcesAfterRestart();
    MessageCenter::defaultCenter().post(RecordingWillStart{});

    // Capture start.
    if (m_snapshot.screenEnabled) {
        if (m_capture->stream()) {
            if (const CaptureResult error = co_await startStreamCapture()) {
                if (self)
                    failRestart(error->description());
                co_return;
            }
            if (!self)
                co_return;
            // The restarted recording, too, begins with the screen, not with a black frame.
            auto hasFrame = [self] {
                const std::shared_ptr<ScreenFrameReceiver> receiver = self ? self->m_capture->screenFrameReceiver() : nullptr;
                return !receiver || receiver->latestPixelBuffer();
            };
            // The wait is made before the co_await: GCC 12 destroys the temporaries of a co_await's
            // full expression (here the std::function copies of the lambdas) twice.
            auto stillHere = [self] { return bool(self); };
            if (!screenLeavesStageVisible()) {
                QCoro::Task<bool> firstFrame = awaitFirstScreenFrame(hasFrame, stillHere);
                if (!co_await std::move(firstFrame))
                    co_return;
            }
        }
        m_windowTracker->updateRecordedWindowBounds();
        m_windowTracker->start();
    }
    startClockAndTrackers();
    RecordingDurationTracker::shared().start();
    setIsRestarting(false);
    MessageCenter::defaultCenter().post(RecordingDidStart{currentOutputURL().value_or(QStringLiteral("/dev/null"))});
    applyPauseAfterRestart();
}

void RecordingManager::failRestart(const QString& description)
{
    m_pauseAfterRestart.reset();
    setIsRestarting(false);
    setIsRecording(false);
    setIsPaused(false);
    RecordingDurationTracker::shared().reset();
    releaseAfterFailedRestart();
    MessageCenter::defaultCenter().post(RecordingDidStop{std::nullopt, false});
    // The recording was being thrown away: the next launch has nothing of it to repair.
    RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
    m_logger.error(QStringLiteral("Failed to restart recording: %1").arg(description));
}

// The old recording thrown away, and the settings taken afresh.
void RecordingManager::discardForRestart()
{
    MessageCenter::defaultCenter().post(DrawingStrokesDidClear{});
    abortStreamingUpload();
    releaseWriters(true);
    setIsPaused(false);
    RecordingDurationTracker::shared().reset();

    m_snapshot = RecordingSettingsSnapshot::take(SettingsManager::shared());
    resetCursorCaptureState();
    {
        UserDefaults::Batch unmute(SettingsManager::shared().defaults());  // one write, not two
        SettingsManager::shared().setSystemAudioMuted(false);
        SettingsManager::shared().setMicrophoneMuted(false);
    }
    // The blank-screen and encoder-stall reports keep their flags: one sent for the discarded
    // recording is not sent again for the restarted one (only a start resets them).
}

// Drawing, audio settings and microphone levels followed as a started recording follows them (the
// teardown ended the old observations); a change of microphone is not followed after a restart.
void RecordingManager::followSourcesAfterRestart()
{
    if (m_capture->streamOutput()) {
        setUpDrawingAnnotations(m_capture->streamOutput());
        startAudioSettingsObservation(m_capture->streamOutput());
    }
    if (m_snapshot.includeMicrophone) {
        MicrophoneLevelTracker::shared().startTracking();
        if (!SettingsManager::shared().microphoneMuted())
            MicrophoneLevelTracker::shared().startSilenceMonitoring();
    }
    AudioDeviceManager::shared().takeSnapshot(m_snapshot.microphoneDeviceID, m_snapshot.cameraID);
}

void RecordingManager::releaseAfterFailedRestart()
{
    // The writers are dropped as they are: neither finished nor cancelled, their files left.
    releaseMicAudioWriter();
    m_capture->releaseAfterFailure(false);
    discardCursorTrackRecorder();
    m_lastContentFilter.reset();
    ZoomTriggerTracker::shared().stopTracking();
    ZoomTriggerTracker::shared().drainTriggers();
    m_microphone.reset();
    m_micDeviceChangedToken.reset();
    m_gradientRenderer.reset();
    // What the new recording had set up beyond these ends as a capture teardown would end it.
    for (auto* task : {&m_overlaySettingsTask, &m_cursorEffectsSettingsTask, &m_audioSettingsTask,
                       &m_drawingAnnotationsSettingsTask}) {
        for (const QMetaObject::Connection& c : *task)
            QObject::disconnect(c);
        task->clear();
    }
    MicrophoneLevelTracker::shared().stopTracking();
    AudioDeviceManager::shared().clearSnapshot();
    m_windowTracker->stop();
    abortStreamingUpload();
}

}  // namespace orvel
