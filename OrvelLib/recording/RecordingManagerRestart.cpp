// Restart: throw the running recording away and begin a new one at once.
#include "recording/RecordingManager.h"
#include "recording/RecordedWindowTracker.h"

#include "audio/AudioDeviceManager.h"
#include "audio/AudioFeedWriter.h"
#include "feeds/CameraFeedWriter.h"
#include "audio/FrameClock.h"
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
    const std::optional<ContentFilter> keptFilter = lastContentFilter;
    setIsRestarting(true);
    QPointer<RecordingManager> self(this);

    if (!keptFilter) {
        co_await cancelRecording();
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        if (!self)
            co_return;
        co_await startRecording();
        if (self)
            setIsRestarting(false);
        co_return;
    }

    auto fail = [this](const QString& description, bool keepMarker) {
        setIsRestarting(false);
        setIsRecording(false);
        setIsPaused(false);
        RecordingDurationTracker::shared().reset();
        releaseAfterFailedRestart(!keepMarker);
        MessageCenter::defaultCenter().post(RecordingDidStop{std::nullopt, false});
        // A composite left unfinished on disk keeps its marker, so the next launch repairs it.
        if (!keepMarker)
            RecordingInterruptionMarker::clear(BundleInfo::applicationSupportDirectory());
        logger.error(QStringLiteral("Failed to restart recording: %1").arg(description));
    };

    // Tear down and throw the old recording away.
    if (const std::optional<QString> error = co_await tearDownCapture()) {
        if (self)
            fail(*error, true);
        co_return;
    }
    if (!self)
        co_return;
    MessageCenter::defaultCenter().post(DrawingStrokesDidClear{});
    abortStreamingUpload();
    releaseWriters(true);
    setIsPaused(false);
    RecordingDurationTracker::shared().reset();

    // A fresh snapshot of the settings; the new recording reports its own rare failures.
    snapshot = RecordingSettingsSnapshot::take(SettingsManager::shared());
    resetCursorCaptureState();
    SettingsManager::shared().setSystemAudioMuted(false);
    SettingsManager::shared().setMicrophoneMuted(false);
    hasReportedContentUnavailable = false;
    hasReportedEncoderStall = false;

    // Capture set-up with the kept filter, or without the screen.
    if (snapshot.screenEnabled) {
        m_capture->setScreenFrameReceiver(std::make_shared<ScreenFrameReceiver>());
        if (const CaptureResult error = co_await createScreenStream(*keptFilter, m_capture->screenFrameReceiver())) {
            if (self)
                fail(error->description(), false);
            co_return;
        }
        if (!self)
            co_return;
        wireStreamOutputEvents(m_capture->screenFrameReceiver());
        lastContentFilter = keptFilter;
        setIsScreenActive(true);
    } else {
        setIsScreenActive(false);
        const QSize canvas = noScreenCanvas(snapshot.quality, snapshot.canvasRatio);
        storeCaptureSizes({canvas, canvas, canvas});
        m_capture->setStreamOutput(co_await makeStreamOutput(currentVideoWidth, currentVideoHeight, 30));
        if (!self)
            co_return;
        gradientRenderer = std::make_shared<StageBackgroundRenderer>(snapshot.stageBackground, currentVideoWidth,
                                                                     currentVideoHeight);
        {
            std::lock_guard lock(transitionLock);
            _transitionAnimator.currentValues = cameraOnlyLayout(currentVideoWidth, currentVideoHeight);
        }
        setCurrentRecordingDisplayID(ContentPickerManager::activeDisplayID());
    }

    // Writers, feeds and trackers.
    if (snapshot.includeMicrophone)
        micAudioWriter = makeMicAudioWriter();
    makeFeedWriters(QStringLiteral("restart"));
    wireMicAudioWriterRoutes();
    startStreamingUploadIfNeeded(currentOutputURL());
    if (snapshot.includeMicrophone)
        microphone = startMicrophone();
    m_capture->setFrameClock(std::make_shared<FrameClock>(30));
    if (!gradientRenderer)
        gradientRenderer = std::make_shared<StageBackgroundRenderer>(snapshot.stageBackground, currentVideoWidth,
                                                                     currentVideoHeight);
    createEventLog();
    wireStreamOutputCallbacks();
    wireScreenFeedFrames();
    if (m_capture->streamOutput() && currentContentInfo && currentContentInfo->type == RecordingContentType::window)
        m_capture->streamOutput()->setLetterboxFill(std::make_shared<LetterboxFillCompositor>(),
                                       StreamOutput::RecordingContentType::window);
    if (snapshot.cameraOverlayEnabled && m_capture->streamOutput()) {
        SettingsManager::shared().setOverlayVisible(true);
        const bool started = co_await setUpCameraOverlay(m_capture->streamOutput());
        if (!self)
            co_return;
        if (!started) {
            snapshot.cameraOverlayEnabled = false;
            logLayoutEvent(frameClockTime());
        }
    }
    if (snapshot.cursorEffectsEnabled && snapshot.screenEnabled && m_capture->streamOutput()) {
        co_await setUpCursorEffects(m_capture->streamOutput());
        if (!self)
            co_return;
    }
    if (m_capture->streamOutput()) {
        setUpDrawingAnnotations(m_capture->streamOutput());
        startAudioSettingsObservation(m_capture->streamOutput());
    }
    if (snapshot.includeMicrophone) {
        MicrophoneLevelTracker::shared().startTracking();
        if (!SettingsManager::shared().microphoneMuted())
            MicrophoneLevelTracker::shared().startSilenceMonitoring();
    }
    AudioDeviceManager::shared().takeSnapshot(snapshot.microphoneDeviceID, snapshot.cameraID);
    // The teardown ended the microphone-change observation; the new recording follows device
    // changes as a started one does.
    micDeviceChangedToken = MessageObservation(
        MessageCenter::defaultCenter().observe<MicDeviceChanged>([self](const MicDeviceChanged& message) {
            if (self)
                self->handleMicDeviceChanged(message);
        }));
    MessageCenter::defaultCenter().post(RecordingWillStart{});

    // Capture start.
    if (snapshot.screenEnabled) {
        if (m_capture->stream()) {
            if (const CaptureResult error = co_await startStreamCapture()) {
                if (self)
                    fail(error->description(), false);
                co_return;
            }
            if (!self)
                co_return;
        }
        windowTracker->updateRecordedWindowBounds();
        windowTracker->start();
    }
    startClockAndTrackers();
    RecordingDurationTracker::shared().start();
    setIsRestarting(false);
    MessageCenter::defaultCenter().post(RecordingDidStart{currentOutputURL().value_or(QStringLiteral("/dev/null"))});
}

void RecordingManager::releaseAfterFailedRestart(bool discardNewFiles)
{
    // The new recording's files, made moments ago, are removed with their marker; an old
    // composite whose teardown failed stays as it is, with its marker, for the launch repair.
    releaseMicAudioWriter();
    m_capture->releaseAfterFailure(discardNewFiles);
    m_capture->discardCursorTrack();
    lastContentFilter.reset();
    ZoomTriggerTracker::shared().stopTracking();
    ZoomTriggerTracker::shared().drainTriggers();
    microphone.reset();
    micDeviceChangedToken.reset();
    gradientRenderer.reset();
    // What the new recording had set up beyond these ends as a capture teardown would end it.
    for (auto* task : {&overlaySettingsTask, &cursorEffectsSettingsTask, &audioSettingsTask,
                       &drawingAnnotationsSettingsTask}) {
        for (const QMetaObject::Connection& c : *task)
            QObject::disconnect(c);
        task->clear();
    }
    MicrophoneLevelTracker::shared().stopTracking();
    AudioDeviceManager::shared().clearSnapshot();
    windowTracker->stop();
    abortStreamingUpload();
}

}  // namespace orvel
