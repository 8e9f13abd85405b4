// The start of a recording: guard, storage gate, settings snapshot, set-up, countdown, capture start.
#include "recording/RecordingManager.h"
#include "recording/FirstScreenFrame.h"
#include "recording/RecordedWindowTracker.h"
#include "recording/RecordingEventFacts.h"

#include "audio/AudioDeviceManager.h"
#include "audio/AudioFeedWriter.h"
#include "feeds/CameraFeedWriter.h"
#include "capture/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicrophoneCapture.h"
#include "audio/MicrophoneLevelTracker.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "camera/CameraDeviceManager.h"
#include "camera/CameraCapturePreparation.h"
#include "camera/CameraVideoCapture.h"
#include "capture/LetterboxFillCompositor.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/RecordingDurationTracker.h"
#include "core/RecordingMode.h"
#include "core/SettingsManager.h"
#include "platform/UserDefaults.h"
#include "cursor/RecordingEventLog.h"
#include "library/RecordingsManager.h"
#include "library/StorageManager.h"
#include "overlays/CountdownOverlayWindow.h"
#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"
#include "platform/PoolTask.h"
#include "platform/capture/ScreenStream.h"
#include "capture/ContentPickerManager.h"
#include "stage/StageBackgroundRenderer.h"
#include "telemetry/ProductionLog.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <cmath>
#include <utility>


namespace orvel {

namespace {

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

QSize RecordingManager::noScreenCanvas(RecordingQuality quality, CanvasAspectRatio ratio)
{
    return canvasSize(quality, ratio, std::nullopt).toSize();
}

TransitionAnimator::LayoutState RecordingManager::cameraOnlyLayout(double width, double height)
{
    return TransitionAnimator::LayoutState::cameraOnly(width, height);
}

void RecordingManager::refreshStorageUsage()
{
    StorageManager::shared().refresh(false);
}

// The gate judges the figures the storage manager already holds (the start has the free space
// measured first when nothing has measured it yet). False: the start is refused (and said why).
bool RecordingManager::passStorageGate()
{
    StorageManager& storage = StorageManager::shared();
    StorageCheck check = storage.currentWarning();
    // A folder the files cannot be created in fails now, not at the stop, and is named as such
    // rather than as a full disk (a read-only mount measures no free space).
    if (const std::optional<StorageWarning> unwritable = storage.recordingsFolderProblem())
        check = StorageCheck::blocked(*unwritable);
    if (check.kind == StorageCheck::Kind::blocked && check.warning) {
        m_logger.error(QStringLiteral("Recording blocked due to storage: %1").arg(check.warning->message()));
        setLastStartFailure(RecordingStartFailure::blockedByStorage);
        MessageCenter::defaultCenter().post(RecordingBlockedByStorage{*check.warning});
        return false;
    }
    if (check.kind == StorageCheck::Kind::warning)
        storage.setStorageWarning(check.warning);
    return true;
}

void RecordingManager::logStartSettings()
{
    m_logger.info(QStringLiteral("Starting recording process..."));
    m_logger.info(QStringLiteral("Settings - Audio: %1, Mic: %2, MicDevice: %3, Quality: %4")
                    .arg(boolText(m_snapshot.includeAudio), boolText(m_snapshot.includeMicrophone),
                         m_snapshot.microphoneDeviceID.value_or(QStringLiteral("default")), rawValue(m_snapshot.quality)));
    m_logger.info(QStringLiteral("Settings - Camera Overlay: %1, CameraID: %2")
                    .arg(boolText(m_snapshot.cameraOverlayEnabled), m_snapshot.cameraID.value_or(QStringLiteral("default"))));
    m_logger.info(QStringLiteral("Settings - Cursor Effects: %1").arg(boolText(m_snapshot.cursorEffectsEnabled)));
    m_logger.info(QStringLiteral("Settings - Drawing Annotations: %1").arg(boolText(m_snapshot.drawingAnnotationsEnabled)));
}

void RecordingManager::logRecordingStarted()
{
    const RecordingMode mode = m_snapshot.screenEnabled ? (m_snapshot.cameraOverlayEnabled ? RecordingMode::screenAndCamera
                                                                                   : RecordingMode::screenOnly)
                             : (m_snapshot.cameraOverlayEnabled ? RecordingMode::cameraOnly : RecordingMode::audioOnly);
    const QString cursor = !m_smoothCursor.mode() ? QStringLiteral("off")
                         : m_smoothCursor.mode()->kind == CursorCaptureMode::Kind::window ? QStringLiteral("window")
                                                                                             : QStringLiteral("display");
    const std::optional<QString> output = currentOutputURL();
    ProductionLog::shared().log(QStringLiteral("Recording"),
                                QStringLiteral("started %1 mode=%2 quality=%3 canvas=%4x%5 cursor=%6")
                                    .arg(output ? QFileInfo(*output).fileName() : QStringLiteral("none"),
                                         rawValue(mode), rawValue(m_snapshot.quality))
                                    .arg(m_currentVideoWidth)
                                    .arg(m_currentVideoHeight)
                                    .arg(cursor));
}

QCoro::Task<> RecordingManager::startRecording()
{
    if (m_isRecording) {
        m_logger.error(QStringLiteral("Attempted to start recording while already recording"));
        co_return;
    }
    // One set of per-recording objects: a second start while one is pending would build a second
    // set over the first. It is refused until the first start has ended.
    if (m_startInProgress || m_isRecordingStarting) {
        m_logger.error(QStringLiteral("Attempted to start recording while a start is in progress"));
        co_return;
    }
    m_startInProgress = true;
    m_startCancelled = false;
    struct StartScope {
        QPointer<RecordingManager> self;
        ~StartScope()
        {
            // A camera stream opened for a start that ended before its camera is closed.
            discardCameraCapturePreparation();
            if (self)
                self->m_startInProgress = false;
        }
    } scope{this};

    setLastStartFailure(std::nullopt);
    m_lastRecordingFailure.reset();
    m_lastRecordingSoundLoss.reset();
    m_lastRecordingKeptComposite.reset();
    m_compositeWriteError.reset();
    m_soundLoss.clear();
    m_cameraLost = false;

    if (prepareRecordingWindows) {
        QPointer<RecordingManager> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->m_startInProgress && self->prepareRecordingWindows)
                self->prepareRecordingWindows();
        });
    }
    // The usage shown (and the next start's gate) is measured again beside the rest of the start,
    // which does not wait for it: it runs once the start first waits. A recording run from the
    // command line shows no usage and ends with its stop: it leaves the earlier recordings' files
    // alone.
    if (!m_reportedByCommand) {
        QTimer::singleShot(0, this, [self = QPointer<RecordingManager>(this)] {
            if (self)
                self->refreshStorageUsage();
        });
    }
    // A start right after the launch may come before the launch's measurement has ended: with no
    // free space measured the gate would let a full disk through, so it waits for that one query.
    if (StorageManager& storage = StorageManager::shared(); !storage.hasMeasuredDiskSpace()) {
        AwaitDone measured([&storage](std::function<void()> done) { storage.refreshFreeSpace(std::move(done)); });
        co_await measured;
    }
    if (!passStorageGate() || abandonCancelledStart())
        co_return;

    co_await takeStartSettings();
    if (abandonCancelledStart())
        co_return;
    // The camera is opened on a pool thread beside the screen's and the writers' set-up, not on
    // the main thread once they are done. Not earlier: loading the device inputs' library holds
    // the dynamic loader's lock, which the camera enumeration's thread then waited for.
    if (m_snapshot.cameraOverlayEnabled && !CameraVideoCapture::shared().isCapturing())
        prepareCameraCapture(m_snapshot.cameraID, recordingCameraSize);

    if (m_snapshot.screenEnabled) {
        m_capture->setScreenFrameReceiver(std::make_shared<ScreenFrameReceiver>());
        // The tray program's panel comes forward at its kept place before the screen's set-up.
        if (presentMenuBarPanel)
            presentMenuBarPanel();
        if (const CaptureResult error = co_await setUpScreenCapture(m_capture->screenFrameReceiver())) {
            logStartFailure(*error);
            co_return;
        }
        if (abandonCancelledStart())
            co_return;
        co_await runStartSetUp(true);
    } else {
        setIsScreenActive(false);
        const QSize canvas = noScreenCanvas(m_snapshot.quality, m_snapshot.canvasRatio);
        storeCaptureSizes({canvas, canvas, canvas});
        m_capture->setStreamOutput(co_await makeStreamOutput(m_currentVideoWidth, m_currentVideoHeight, 30));
        co_await runStartSetUp(false);
    }
    // A start cancelled during its set-up was torn down by the canceller: its tail would set up
    // observations nothing ends, and its countdown would count down for nothing.
    if (!m_isRecordingStarting || m_isRecordingStopping) {
        if (m_cameraSetUpTask) {
            co_await *m_cameraSetUpTask;
            m_cameraSetUpTask.reset();
        }
        co_return;
    }
    runStartSetUpTail();

    if (m_snapshot.countdown != CountdownDuration::off) {
        CountdownOverlayWindow* window = makeCountdownWindow();
        m_countdownWindow = window;
        QPointer<CountdownOverlayWindow> guard(window);
        co_await window->countdownState().start(seconds(m_snapshot.countdown), m_snapshot.countdownSound, true);
        // A canceller may have dismissed the window already.
        if (guard && m_countdownWindow == window)
            dismissCountdownWindow(m_countdownWindow);
    }

    if (m_cameraSetUpTask) {
        co_await *m_cameraSetUpTask;
        m_cameraSetUpTask.reset();
    }

    // A start cancelled during its countdown or set-up ends here; the canceller tore it down.
    if (!m_isRecordingStarting || m_isRecordingStopping)
        co_return;

    if (m_snapshot.screenEnabled && m_capture->stream()) {
        QCoro::Task<bool> stream = startScreenStream();
        if (!co_await std::move(stream))
            co_return;
    }

    QCoro::Task<bool> ready = awaitFramePathReady();
    if (!co_await std::move(ready))
        co_return;

    startClockAndTrackers();
    markRecordingStarted();

    MessageCenter::defaultCenter().post(
        RecordingDidStart{currentOutputURL().value_or(QStringLiteral("/dev/null"))});
    if (m_snapshot.screenEnabled) {
        m_windowTracker->updateRecordedWindowBounds();
        m_windowTracker->start();
    }
    m_logger.info(QStringLiteral("Recording started successfully"));
    logRecordingStarted();
}

// The per-recording resets and the settings this recording keeps to its end.
QCoro::Task<> RecordingManager::takeStartSettings()
{
    setHasReportedContentUnavailable(false);
    setHasReportedEncoderStall(false);
    m_windowTracker->resetForRecording();
    m_openFullscreenSegmentStart.reset();
    setCurrentAreaCaptureRect(std::nullopt);
    resetCursorCaptureState();

    m_snapshot = RecordingSettingsSnapshot::take(SettingsManager::shared());
    setCameraDroppedAtStart(false);

    if (m_snapshot.cameraOverlayEnabled) {
        AwaitCallback<bool> enumerated(
            [](std::function<void(bool)> done) { CameraDeviceManager::shared().refreshDevices(std::move(done)); });
        const bool anyCamera = co_await enumerated;
        if (!anyCamera) {
            m_snapshot.cameraOverlayEnabled = false;
            setCameraDroppedAtStart(true);
        }
    }

    {
        UserDefaults::Batch unmute(SettingsManager::shared().defaults());  // one write, not two
        SettingsManager::shared().setSystemAudioMuted(false);
        SettingsManager::shared().setMicrophoneMuted(false);
    }

    logStartSettings();
}

// Starts the screen's capture stream and waits for its first frame; false when the start ended
// meanwhile.
QCoro::Task<bool> RecordingManager::startScreenStream()
{
    m_logger.info(QStringLiteral("Starting capture stream..."));
    if (const CaptureResult error = co_await startStreamCapture()) {
        logStartFailure(*error);
        co_return false;
    }
    if (!m_isRecordingStarting || m_isRecordingStopping)
        co_return false;
    QPointer<RecordingManager> self(this);
    auto hasFrame = [self] {
        const std::shared_ptr<ScreenFrameReceiver> receiver = self ? self->m_capture->screenFrameReceiver() : nullptr;
        return !receiver || receiver->latestPixelBuffer();
    };
    auto goesOn = [self] { return self && self->m_isRecordingStarting && !self->m_isRecordingStopping; };
    // The wait is made before the co_await: GCC 12 destroys the temporaries of a co_await's
    // full expression (here the std::function copies of the lambdas) twice.
    if (!screenLeavesStageVisible()) {
        QCoro::Task<bool> firstFrame = awaitFirstScreenFrame(hasFrame, goesOn);
        if (!co_await std::move(firstFrame))
            co_return false;
    }
    co_return true;
}

// Waits for the frame path's set-up work; false when the start ended meanwhile.
QCoro::Task<bool> RecordingManager::awaitFramePathReady()
{
    // The first tick is counted only once the set-up work of the frame path is done (the
    // composite encoder's opening, the warm-ups): on a busy machine that work took the first half
    // second of ticks, which the clock then skipped.
    QPointer<RecordingManager> self(this);
    if (!m_stageWarmUp.isFinished()) {
        const PoolTask<void> warmUp = m_stageWarmUp;
        co_await warmUp;
    }
    if (const std::shared_ptr<StreamOutput> output = self ? m_capture->streamOutput() : nullptr) {
        AwaitDone drained([output](std::function<void()> done) {
            output->writingQueue().async([done = std::move(done)] { runOnMain(done); });
        });
        co_await drained;
    }
    co_return self && m_isRecordingStarting && !m_isRecordingStopping;
}

bool RecordingManager::abandonCancelledStart()
{
    if (!m_startCancelled)
        return false;
    m_startCancelled = false;
    // The screen's set-up may have made the stream and the composite with its marker: they go as
    // after a failed start, which also says the start ended.
    if (m_capture->streamOutput() || m_capture->stream())
        tearDownAfterFailedStart();
    else
        m_capture->releaseAfterFailure(true);
    m_logger.info(QStringLiteral("Recording start cancelled"));
    return true;
}

void RecordingManager::logStartFailure(const CaptureStartError& error)
{
    if (const std::optional<RecordingStartFailure> failure = error.startFailure())
        setLastStartFailure(failure);
    const QString description = error.description();
    m_logger.error(QStringLiteral("Failed to start recording: %1").arg(description));
    ProductionLog::shared().log(QStringLiteral("Recording"), QStringLiteral("start failed: %1").arg(description));
    setIsRecordingStarting(false);
    setIsRecording(false);
    if (m_countdownWindow) {
        if (m_countdownWindow->countdownState().isActive())
            m_countdownWindow->countdownState().finish();
        dismissCountdownWindow(m_countdownWindow);
    }
    tearDownAfterFailedStart();
}

void RecordingManager::startClockAndTrackers()
{
    // The recording's time reference starts here.
    if (!m_capture->frameClock())
        return;
    m_capture->frameClock()->setRecordingStartTime(hostTimeSeconds());
    m_capture->startFrameClock();
    if (m_snapshot.screenEnabled)
        ZoomTriggerTracker::shared().startTracking(resolveCaptureTarget(m_currentContentInfo),
                                                   m_capture->frameClock()->recordingStartTime());
    if (m_smoothCursor.mode())
        setUpCursorTrackRecorder(*m_smoothCursor.mode(), *m_capture->frameClock());
}

void RecordingManager::markRecordingStarted()
{
    setIsRecordingStarting(false);
    setIsRecording(true);
    RecordingDurationTracker::shared().start();
}

// --- Countdown window ---

CountdownOverlayWindow* RecordingManager::makeCountdownWindow()
{
    QRect frame = CountdownOverlayWindow::defaultContentRect();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        frame = screen->geometry();
    auto* window = new CountdownOverlayWindow(frame);
    placeCountdownWindow(window);
    window->setWindowOpacity(1.0);
    QPointer<RecordingManager> self(this);
    window->setEscapeHandler([self] {
        if (self)
            self->cancelCountdown();
    });
    // Over what is about to be recorded, under the panel that the start brought forward.
    window->showBelowFloatingWindows();
    window->installEscapeMonitors();
    return window;
}

void RecordingManager::dismissCountdownWindow(CountdownOverlayWindow*& window)
{
    if (!window)
        return;
    window->removeEscapeMonitors();
    window->hide();
    // Deferred: a waiter on its countdown is resumed through the event loop first.
    window->deleteLater();
    window = nullptr;
}

void RecordingManager::placeCountdownWindow(CountdownOverlayWindow* window)
{
    if (!m_currentContentInfo) {
        window->placeOnDisplay(m_currentRecordingDisplayID);
        return;
    }
    if (m_currentContentInfo->type == RecordingContentType::window) {
        window->placeOverWindow(m_currentContentInfo->windowID, m_currentContentInfo->bounds);
        return;
    }
    if (m_currentAreaCaptureRect)
        window->placeOverArea(m_currentAreaCaptureRect->toAlignedRect());
    else
        window->placeOnDisplay(m_currentRecordingDisplayID);
}

// --- Start set-up ---

bool RecordingManager::screenLeavesStageVisible() const
{
    // An area or a window is placed on the stage; a display recorded whole covers the canvas.
    return m_currentAreaCaptureRect || (m_currentContentInfo && m_currentContentInfo->type == RecordingContentType::window);
}

QCoro::Task<> RecordingManager::runStartSetUp(bool screenPath)
{
    if (screenPath) {
        wireStreamOutputEvents(m_capture->screenFrameReceiver());
        setIsScreenActive(true);
        raiseRecordedWindow();
    }

    m_gradientRenderer = std::make_shared<StageBackgroundRenderer>(m_snapshot.stageBackground, m_currentVideoWidth,
                                                                 m_currentVideoHeight);
    // Warmed beside the rest of the set-up, awaited before the first tick: the composite's buffers
    // on its own queue, the stage's first render (its static picture and grain, made once per
    // renderer) on a pool thread. Only what the recording's start uses: the stage shows only where
    // the screen leaves some of the canvas to it (a display recorded whole covers it), and a
    // canvas is drawn only where something is composed; either is made on first need otherwise.
    const bool stageShows = !screenPath || screenLeavesStageVisible();
    const bool camera = m_snapshot.cameraOverlayEnabled;
    // (A plain pointer: the stream output drains its queue before it goes.)
    if (StreamOutput* output = m_capture->streamOutput().get())
        output->writingQueue().async([output, stageShows, camera] { output->warmUpFramePath(stageShows, camera); });
    m_stageWarmUp = stageShows ? runInPool([renderer = m_gradientRenderer] { renderer->renderPixelBuffer(0); })
                             : PoolTask<void>();
    m_capture->setFrameClock(std::make_shared<FrameClock>(30));

    TransitionAnimator::LayoutState layout;
    if (!screenPath) {
        layout = cameraOnlyLayout(m_currentVideoWidth, m_currentVideoHeight);
    } else if (m_snapshot.cameraOverlayEnabled) {
        const auto placement = CameraOverlaySettings::current().normalizedPlacement(m_currentVideoWidth, m_currentVideoHeight);
        layout = {placement.relativeSize, placement.x, placement.y, 1, 0, 1};
    } else {
        layout = {0, 0, 0, 1, 0, 0};
    }
    TransitionAnimator animator = transitionAnimatorSnapshot();
    animator.fromState.reset();
    animator.toState.reset();
    animator.isAnimating = false;
    animator.currentValues = layout;
    setInitialLayout(animator);

    wireStreamOutputCallbacks();
    createEventLog();
    if (!screenPath)
        setCurrentRecordingDisplayID(ContentPickerManager::activeDisplayID());

    if (m_snapshot.includeMicrophone)
        m_micAudioWriter = makeMicAudioWriter();
    makeFeedWriters(QStringLiteral("start"));
    wireMicAudioWriterRoutes();
    startStreamingUploadIfNeeded(currentOutputURL());
    if (m_snapshot.includeMicrophone)
        m_microphone = startMicrophone();

    setIsRecordingStarting(true);
    MessageCenter::defaultCenter().post(RecordingWillStart{});

    if (m_snapshot.cameraOverlayEnabled && m_capture->streamOutput()) {
        SettingsManager::shared().setOverlayVisible(true);
        m_cameraSetUpTask = std::make_unique<QCoro::Task<>>(runCameraSetUpTask(this, m_capture->streamOutput()));
    }

    if (m_snapshot.cursorEffectsEnabled && m_snapshot.screenEnabled && m_capture->streamOutput())
        co_await setUpCursorEffects(m_capture->streamOutput());
}

QCoro::Task<> RecordingManager::runCameraSetUpTask(QPointer<RecordingManager> self,
                                                   std::shared_ptr<StreamOutput> output)
{
    if (!self)
        co_return;
    const bool started = co_await self->setUpCameraOverlay(output);
    if (!self || started)
        co_return;
    self->m_snapshot.cameraOverlayEnabled = false;
    self->setCameraDroppedAtStart(true);
    self->logLayoutEvent(self->frameClockTime());
}

void RecordingManager::createEventLog()
{
    m_capture->setEventLog(std::make_unique<RecordingEventLog>(m_currentVideoWidth, m_currentVideoHeight));
    m_capture->eventLog()->stageBackground = m_snapshot.stageBackground;
    logRecordingSetup();
    m_capture->eventLog()->mediaEvents.push_back({0, "recording_started"});
    logLayoutEvent(0.0);
}

void RecordingManager::makeFeedWriters(const QString& contextLabel)
{
    if (!m_capture->streamOutput() || m_capture->streamOutput()->outputURL().isEmpty())
        return;
    const QString composite = m_capture->streamOutput()->outputURL();
    auto companion = [&composite](const char* suffix) {
        return RecordingsManager::companionFileURL(composite, QLatin1String(suffix));
    };
    const RecordingBitRates& rates = m_capture->bitRates();
    // Each audio feed opens its file and encoder as it is made (50-200 ms each on a busy machine):
    // both are made side by side on pool threads while the video feeds are made here.
    auto audioFeed = [](QString path, int channels, int64_t rate) {
        return runInPool([path = std::move(path), channels, rate] {
            return std::make_shared<AudioFeedWriter>(path, channels, rate);
        });
    };
    std::optional<PoolTask<std::shared_ptr<AudioFeedWriter>>> mic;
    std::optional<PoolTask<std::shared_ptr<AudioFeedWriter>>> systemAudio;
    if (m_snapshot.includeMicrophone)
        mic = audioFeed(companion("mic.m4a"), 1, rates.micFeed);
    if (m_isScreenActive && m_snapshot.includeAudio)
        systemAudio = audioFeed(companion("system.m4a"), 2, rates.systemAudioFeed);
    RecordingCapture::FeedWriters feeds;
    feeds.screen = makeScreenFeedWriter(composite, rates);
    feeds.screenAlpha = makeScreenAlphaFeedWriter(composite, rates, contextLabel);
    const bool mirrored = m_snapshot.cameraOverlayEnabled ? SettingsManager::shared().overlayMirrored() : true;
    feeds.camera = std::make_shared<CameraFeedWriter>(companion("camera.mp4"), rates.cameraFeed.average, mirrored,
                                                      m_snapshot.includeMicrophone, rates.cameraFeed.maximum);
    if (mic)
        feeds.mic = mic->result();
    if (systemAudio)
        feeds.systemAudio = systemAudio->result();
    m_capture->setFeedWriters(std::move(feeds));
}

void RecordingManager::runStartSetUpTail()
{
    if (m_capture->streamOutput()) {
        setUpDrawingAnnotations(m_capture->streamOutput());
        if (m_currentContentInfo && m_currentContentInfo->type == RecordingContentType::window)
            m_capture->streamOutput()->compositor().setLetterboxFill(std::make_shared<LetterboxFillCompositor>(),
                                           StreamOutput::RecordingContentType::window);
        startAudioSettingsObservation(m_capture->streamOutput());
    }
    if (m_snapshot.includeMicrophone) {
        MicrophoneLevelTracker::shared().startTracking();
        if (!SettingsManager::shared().microphoneMuted())
            MicrophoneLevelTracker::shared().startSilenceMonitoring();
    }
    AudioDeviceManager::shared().takeSnapshot(m_snapshot.includeMicrophone ? m_snapshot.microphoneDeviceID : std::nullopt,
                                              m_snapshot.cameraID);
    QPointer<RecordingManager> self(this);
    m_micDeviceChangedToken = MessageObservation(
        MessageCenter::defaultCenter().observe<MicDeviceChanged>([self](const MicDeviceChanged& message) {
            if (self)
                self->handleMicDeviceChanged(message);
        }));
}

}  // namespace orvel
