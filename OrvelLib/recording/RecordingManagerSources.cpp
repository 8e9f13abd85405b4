// The recording's microphone, camera overlay, cursor effects, drawing and settings observation.
#include "recording/RecordingManager.h"

#include "platform/input/DesktopGeometry.h"

#include "audio/AudioFeedWriter.h"
#include "audio/AudioInputDevice.h"
#include "audio/CameraFeedWriter.h"
#include "audio/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicLevelController.h"
#include "audio/MicrophoneCapture.h"
#include "audio/MicrophoneLevelTracker.h"
#include "camera/CameraVideoCapture.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "cursor/CursorEffectsCompositor.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/MouseTracker.h"
#include "platform/media/MediaTime.h"
#include "telemetry/ProductionLog.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <initializer_list>

namespace orvel {

namespace {

using namespace std::chrono_literals;

using SettingsSignal = void (SettingsManager::*)();

constexpr int kCameraStartAttempts = 3;
constexpr double kCameraFadeDuration = 0.3;
constexpr auto kCameraFadeOutFinishDelay = 350ms;

// Follows some settings for the rest of a recording: `action` runs once soon after this call (the
// current values) and again after each change of any of the watched settings, on the main thread
// after the setter returned. Changes that come together run the action once; it reads the
// settings itself. Disconnecting the returned connections ends the observation, also for a run
// that is already scheduled.
std::vector<QMetaObject::Connection> observeSettings(QObject* context, std::initializer_list<SettingsSignal> watched,
                                                     std::function<void()> action)
{
    struct State {
        QMetaObject::Connection guard;
        bool scheduled = false;
    };
    auto state = std::make_shared<State>();
    auto schedule = [context, state, action = std::move(action)] {
        if (state->scheduled)
            return;
        state->scheduled = true;
        QTimer::singleShot(0, context, [state, action] {
            state->scheduled = false;
            if (state->guard)  // still connected: not torn down meanwhile
                action();
        });
    };
    std::vector<QMetaObject::Connection> connections;
    for (SettingsSignal signal : watched)
        connections.push_back(QObject::connect(&SettingsManager::shared(), signal, context, schedule));
    state->guard = connections.front();
    schedule();
    return connections;
}

void appendConnections(std::vector<QMetaObject::Connection>& task, std::vector<QMetaObject::Connection> connections)
{
    // A second start of the same observation keeps the first one; the teardown ends both.
    task.insert(task.end(), connections.begin(), connections.end());
}

// Polls until the camera has delivered a frame or the time is up; false when the session went
// away meanwhile.
QCoro::Task<bool> waitForCameraReady(QPointer<RecordingManager> self, std::chrono::milliseconds limit)
{
    auto& camera = CameraVideoCapture::shared();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!camera.isReady() && std::chrono::steady_clock::now() < deadline) {
        co_await QCoro::sleepFor(50ms);
        if (!self)
            co_return false;
    }
    co_return true;
}

}  // namespace

// ---- microphone -------------------------------------------------------------------------------

std::unique_ptr<MicrophoneCapture> RecordingManager::startMicrophoneCapture()
{
    auto capture = std::make_unique<MicrophoneCapture>();
    wireMicAudioWriter(*capture);
    if (auto error = capture->start(snapshot.microphoneDeviceID)) {
        announceMicrophoneLost(QStringLiteral("Failed to start MicrophoneCapture: ")
                               + MicrophoneCapture::errorDescription(*error));
        return nullptr;
    }
    if (snapshot.automaticLevelControl)
        MicLevelController::shared()->bind(capture->activeDeviceUID());
    return capture;
}

// A microphone that cannot be captured (no sound server, or it went away) leaves the recording
// silent on that side: logged, and told to the user through the device-change notice, which names
// no device because none is left. This session does not rebuild again for its own notice.
void RecordingManager::announceMicrophoneLost(const QString& what)
{
    logger.error(what);
    ProductionLog::shared().log(QStringLiteral("Recording"), QStringLiteral("microphone lost: %1").arg(what));
    announcingMicFallback = true;
    MessageCenter::defaultCenter().post(MicDeviceChanged{QStringLiteral("Unknown Microphone")});
    announcingMicFallback = false;
}

void RecordingManager::wireMicAudioWriter(MicrophoneCapture& capture)
{
    if (micAudioWriter) {
        std::weak_ptr<MicAudioWriter> weakWriter = micAudioWriter;
        capture.onAudioSample = [weakWriter](const SampleBuffer& buffer) {
            if (auto writer = weakWriter.lock())
                writer->processingQueue().sync([&] { writer->process(buffer); });
        };
    }
    QPointer<RecordingManager> self(this);
    capture.onSessionInterrupted = [self] {
        if (!self)
            return;
        // Later, not inside the capture's own callback: the rebuild replaces that capture.
        QTimer::singleShot(0, self.data(), [self] {
            if (!self || !self->m_isRecording || self->m_isRecordingStopping)
                return;
            self->rebuildMicrophoneCapture(QStringLiteral("session interrupted"));
        });
    };
}

void RecordingManager::handleMicDeviceChanged(const MicDeviceChanged& message)
{
    if (!m_isRecording || m_isRecordingStopping || announcingMicFallback)
        return;
    logger.info(QStringLiteral("Microphone changed to %1").arg(message.deviceName));
    // The device manager's message has already told the user which device is now in use.
    rebuildMicrophoneCapture(QStringLiteral("device changed to ") + message.deviceName, true);
}

void RecordingManager::rebuildMicrophoneCapture(const QString& reason)
{
    rebuildMicrophoneCapture(reason, false);
}

void RecordingManager::rebuildMicrophoneCapture(const QString& reason, bool changeAnnounced)
{
    if (!snapshot.includeMicrophone) {
        logger.debug(QStringLiteral("Mic recovery skipped — mic not included in this recording (") + reason
                     + QStringLiteral(")"));
        return;
    }
    std::optional<MediaTime> lastEnd;
    if (microphoneCapture) {
        lastEnd = microphoneCapture->lastDeliveredEndPTS();
        microphoneCapture->stop();
        microphoneCapture.reset();
    }
    auto capture = std::make_unique<MicrophoneCapture>();
    if (lastEnd)
        capture->setLastDeliveredEndPTS(lastEnd);  // the new capture continues the old timeline
    wireMicAudioWriter(*capture);
    // The microphone chosen for the recording when it is there; the capture falls back to the
    // system default input when it is not.
    if (auto error = capture->start(snapshot.microphoneDeviceID)) {
        announceMicrophoneLost(QStringLiteral("Mic rebuild failed (") + MicrophoneCapture::errorDescription(*error)
                               + QStringLiteral(", ") + reason
                               + QStringLiteral(") — mic capture disabled for remainder of recording"));
        return;
    }
    if (snapshot.automaticLevelControl)
        MicLevelController::shared()->bind(capture->activeDeviceUID());
    // The teleprompter's speech engine is not built on this platform: it takes no microphone buffers.
    const std::optional<QString> chosen = snapshot.microphoneDeviceID;
    const bool fellBack = chosen && !chosen->isEmpty() && *chosen != QLatin1String(AudioInputDevice::systemDefaultID)
        && capture->activeDeviceUID() != chosen;
    const QString deviceName = capture->activeDeviceName().value_or(
        capture->activeDeviceUID().value_or(QStringLiteral("Unknown Microphone")));
    logger.debug(QStringLiteral("Mic rebuilt on ") + capture->activeDeviceName().value_or(QStringLiteral("default"))
                 + QStringLiteral(" (") + reason + QStringLiteral(")"));
    microphoneCapture = std::move(capture);
    if (fellBack) {
        logger.notice(QStringLiteral("Microphone %1 is unavailable; recording continues on %2 (%3)")
                          .arg(*chosen, deviceName, reason));
        if (!changeAnnounced) {
            // Tells the user through the device-change notice; this session does not rebuild again for it.
            announcingMicFallback = true;
            MessageCenter::defaultCenter().post(MicDeviceChanged{deviceName});
            announcingMicFallback = false;
        }
    }
}

// The two sample routes run on the microphone writer's processing queue. The writers they read are
// made before the microphone starts and released only after the teardown has dropped the capture,
// whose queue drains before it goes, so no block is routed while they change.
void RecordingManager::routeProcessedMicSample(const SampleBuffer& buffer)
{
    if (auto camera = m_capture->cameraFeedWriter())
        camera->writingQueue().sync([&] { camera->appendAudio(buffer); });
    // A block without a valid time has no place on the composite's timeline.
    if (auto output = m_capture->streamOutput(); output && buffer.presentationTime().isValid())
        output->pushMicrophoneBuffer(buffer);  // placed from the composite's first frame, never before 0
}

void RecordingManager::routeRawMicSample(const SampleBuffer& buffer)
{
    if (auto feed = m_capture->micFeedWriter())
        feed->writingQueue().sync([&] { feed->appendSampleBuffer(buffer); });
}

void RecordingManager::startAudioSettingsObservation(const std::shared_ptr<StreamOutput>& output)
{
    applyAudioSettings(output);
    QPointer<RecordingManager> self(this);
    std::weak_ptr<StreamOutput> weakOutput = output;
    appendConnections(audioSettingsTask,
                      observeSettings(this, {&SettingsManager::systemAudioMutedChanged, &SettingsManager::microphoneMutedChanged},
                                      [self, weakOutput] {
                                          auto output = weakOutput.lock();
                                          if (self && output)
                                              self->applyAudioSettings(output);
                                      }));
}

void RecordingManager::applyAudioSettings(const std::shared_ptr<StreamOutput>& output)
{
    auto& settings = SettingsManager::shared();
    if (output)
        output->setSystemAudioMuted(settings.systemAudioMuted());
    const bool micMuted = settings.microphoneMuted();
    if (auto writer = micAudioWriter)
        writer->processingQueue().sync([&] { writer->setMuted(micMuted); });
    auto& tracker = MicrophoneLevelTracker::shared();
    if (micMuted) {
        tracker.setSilenceMonitoringEnabled(false);
    } else if (m_isRecording && !m_isPaused && snapshot.includeMicrophone) {
        // The no-sound warning times from the moment the microphone is live again.
        tracker.startSilenceMonitoring();
    }
}

// ---- camera overlay ---------------------------------------------------------------------------

QCoro::Task<bool> RecordingManager::setUpCameraOverlay(std::shared_ptr<StreamOutput> output)
{
    logger.info(QStringLiteral("Setting up camera overlay..."));
    QPointer<RecordingManager> self(this);
    auto& camera = CameraVideoCapture::shared();
    // Recording frames are pulled by the frame tick through latestFrame(); no callback needed.
    if (camera.isCapturing()) {
        // A preview already runs it: switch to recording mode without a new start.
        camera.configureForRecording(nullptr);
        if (!co_await waitForCameraReady(self, 2s))
            co_return false;
    } else {
        std::optional<CameraVideoCaptureError> lastError;
        int attempt = 1;
        for (; attempt <= kCameraStartAttempts; ++attempt) {
            logger.debug(QStringLiteral("📹 Camera capture attempt %1 starting...").arg(attempt));
            lastError = camera.startCapture(snapshot.cameraID, QSize(1920, 1080), nullptr);
            if (!lastError)
                break;
            logger.debug(QStringLiteral("📹 Camera capture attempt %1 failed: %2").arg(attempt).arg(describe(*lastError)));
            if (attempt < kCameraStartAttempts) {
                logger.debug(QStringLiteral("📹 Waiting %1ms before retry...").arg(attempt * 200));
                co_await QCoro::sleepFor(std::chrono::milliseconds(attempt * 200));
                if (!self)
                    co_return false;
            }
        }
        if (lastError) {
            logger.error(QStringLiteral("Failed to start camera after 3 attempts: %1").arg(describe(*lastError)));
            co_return false;
        }
        logger.debug(QStringLiteral("📹 Camera capture started on attempt %1").arg(attempt));
        // Running out of time is not a failure: the bubble shows once frames come.
        if (!co_await waitForCameraReady(self, 5s))
            co_return false;
        camera.configureForRecording(nullptr);
        if (!co_await waitForCameraReady(self, 2s))
            co_return false;
    }

    applyCameraOverlayVisibility(output);
    std::weak_ptr<StreamOutput> weakOutput = output;
    appendConnections(overlaySettingsTask,
                      observeSettings(this,
                                      {&SettingsManager::overlayAnchorChanged, &SettingsManager::overlayMarginChanged,
                                       &SettingsManager::overlayRelativeSizeChanged, &SettingsManager::overlayVisibleChanged,
                                       &SettingsManager::cameraOverlayEnabledChanged},
                                      [self, weakOutput] {
                                          auto output = weakOutput.lock();
                                          if (self && output)
                                              self->applyCameraOverlayVisibility(output);
                                      }));
    logger.info(QStringLiteral("Camera overlay setup completed"));
    co_return true;
}

// The stream output takes the bubble's settings from the snapshot, handed to it on every tick.
void RecordingManager::applyCameraOverlayVisibility(const std::shared_ptr<StreamOutput>&)
{
    const CameraOverlaySettings settings = CameraOverlaySettings::current();
    const bool visible = SettingsManager::shared().overlayVisible();
    if (m_isRecording && lastLoggedCameraVisible && *lastLoggedCameraVisible != visible)
        logLayoutEvent(std::nullopt, kCameraFadeDuration, QStringLiteral("ease_in_out"));
    lastLoggedCameraVisible = visible;
    // Kept while hidden too, so the bubble keeps its geometry while it fades out.
    {
        std::lock_guard lock(overlaySnapshotLock);
        _overlaySettingsSnapshot = settings;
    }

    std::optional<TransitionAnimator::LayoutState> current;
    {
        std::lock_guard lock(transitionLock);
        current = _transitionAnimator.currentValues;
    }
    if (visible) {
        if (!cameraFadingOut && (!current || current->cameraOpacity >= 1))
            return;  // already shown
        TransitionAnimator::LayoutState start = current ? *current : cameraOnlyLayout(currentVideoWidth, currentVideoHeight);
        start.cameraOpacity = 0;
        TransitionAnimator::LayoutState target = start;
        target.cameraOpacity = 1;
        {
            std::lock_guard lock(transitionLock);
            _transitionStartTime = hostTimeSeconds();
            _transitionAnimator.fromState = start;
            _transitionAnimator.toState = target;
            _transitionAnimator.duration = kCameraFadeDuration;
            _transitionAnimator.isAnimating = true;
            _transitionAnimator.currentValues = start;  // a fade-in always begins at opacity 0
        }
        cameraFadingOut = false;
        return;
    }

    if (current && current->cameraOpacity > 0) {
        TransitionAnimator::LayoutState target = *current;
        target.cameraOpacity = 0;
        {
            std::lock_guard lock(transitionLock);
            _transitionStartTime = hostTimeSeconds();
            _transitionAnimator.fromState = *current;
            _transitionAnimator.toState = target;
            _transitionAnimator.duration = kCameraFadeDuration;
            _transitionAnimator.isAnimating = true;
        }
        cameraFadingOut = true;
        QPointer<RecordingManager> self(this);
        QTimer::singleShot(kCameraFadeOutFinishDelay, this, [self] {
            if (self)
                self->finishCameraFadeOut();
        });
    } else {
        std::lock_guard lock(overlaySnapshotLock);
        _overlaySettingsSnapshot.reset();
    }
}

void RecordingManager::finishCameraFadeOut()
{
    // A fade-in that started meanwhile has cleared the flag and keeps the bubble.
    if (!cameraFadingOut)
        return;
    {
        std::lock_guard lock(overlaySnapshotLock);
        _overlaySettingsSnapshot.reset();
    }
    cameraFadingOut = false;
}

// ---- cursor and drawing -----------------------------------------------------------------------

void RecordingManager::handOverRecordingBounds(StreamOutput& output, bool trace)
{
    const double screenHeight = DesktopGeometry::mainDisplayHeight();
    const double displayScale = currentContentInfo ? currentContentInfo->scale : 1.0;
    if (trace)
        logger.debug(QStringLiteral("🖱️ Primary screen height for coordinate conversion: %1, displayScale: %2")
                         .arg(screenHeight)
                         .arg(displayScale));
    output.setRecordingBounds(currentRecordingBounds, screenHeight, displayScale);
}

QCoro::Task<> RecordingManager::setUpCursorEffects(std::shared_ptr<StreamOutput> output)
{
    logger.info(QStringLiteral("Setting up cursor effects..."));
    if (!output)
        co_return;
    MouseTracker::shared().startTracking(SettingsManager::shared().cursorRippleDuration());
    output->setMouseTracker(&MouseTracker::shared());
    logger.debug(QStringLiteral("🖱️ [Cursor] setMouseTracker called with tracker: true"));
    output->updateCursorEffects(CursorEffectsSettings::current());
    handOverRecordingBounds(*output, true);

    QPointer<RecordingManager> self(this);
    std::weak_ptr<StreamOutput> weakOutput = output;
    appendConnections(cursorEffectsSettingsTask,
                      observeSettings(this,
                                      {&SettingsManager::cursorEffectsEnabledChanged,
                                       &SettingsManager::cursorRippleDurationChanged,
                                       &SettingsManager::cursorRippleMaxRadiusChanged},
                                      [self, weakOutput] {
                                          auto output = weakOutput.lock();
                                          if (!self || !output)
                                              return;
                                          const CursorEffectsSettings effects = CursorEffectsSettings::current();
                                          output->updateCursorEffects(effects);
                                          self->logger.debug(QStringLiteral("🖱️ [Cursor] enabled=%1, rippleMaxRadius=%2")
                                                                 .arg(effects.enabled ? QStringLiteral("true")
                                                                                      : QStringLiteral("false"))
                                                                 .arg(effects.rippleMaxRadius));
                                      }));
    logger.info(QStringLiteral("Cursor effects setup completed"));
}

void RecordingManager::setUpDrawingAnnotations(const std::shared_ptr<StreamOutput>& output)
{
    if (!output)
        return;
    output->setDrawingAnnotationsEnabled(snapshot.drawingAnnotationsEnabled);
    handOverRecordingBounds(*output, false);
    QPointer<RecordingManager> self(this);
    std::weak_ptr<StreamOutput> weakOutput = output;
    appendConnections(drawingAnnotationsSettingsTask,
                      observeSettings(this, {&SettingsManager::drawingAnnotationsEnabledChanged}, [self, weakOutput] {
                          auto output = weakOutput.lock();
                          if (!self || !output)
                              return;
                          const bool enabled = SettingsManager::shared().drawingAnnotationsEnabled();
                          output->setDrawingAnnotationsEnabled(enabled);
                          self->snapshot.drawingAnnotationsEnabled = enabled;
                          if (self->drawingOverlayVisibility)
                              self->drawingOverlayVisibility(enabled);
                      }));
}

void RecordingManager::setUpCursorTrackRecorder(const CursorCaptureMode& mode, FrameClock& clock)
{
    auto recorder = std::make_shared<CursorTrackRecorder>();
    m_capture->setCursorTrackRecorder(recorder);
    if (auto output = m_capture->streamOutput()) {
        std::weak_ptr<StreamOutput> weakOutput = output;
        recorder->setOnEvent([weakOutput](const CursorRecorderEvent& event) {
            if (auto out = weakOutput.lock())
                out->enqueueCursorEvent(event, hostTimeSeconds());
        });
        std::weak_ptr<CursorTrackRecorder> weakRecorder = recorder;
        output->setCursorRecorderLiveness([weakRecorder]() -> std::optional<double> {
            auto r = weakRecorder.lock();
            if (!r)
                return std::nullopt;
            // 0 until the first sample: no sample yet is not a stalled sampler.
            const double last = r->lastTickHostTime();
            return last > 0 ? std::optional<double>(last) : std::nullopt;
        });
        output->setCursorSessionStartHostTime(clock.recordingStartTime());
    }

    CursorTrackRecorder::ContentRectProvider provider;
    double displayScale = 1;
    SizeD captureSize;
    if (mode.isWindow()) {
        std::weak_ptr<ScreenFrameReceiver> weakReceiver = m_capture->screenFrameReceiver();
        provider = [weakReceiver]() -> std::optional<RectD> {
            auto receiver = weakReceiver.lock();
            if (!receiver)
                return std::nullopt;
            const std::optional<QRect> rect = receiver->currentContentRect();
            if (!rect)
                return std::nullopt;
            return RectD{double(rect->x()), double(rect->y()), double(rect->width()), double(rect->height())};
        };
        displayScale = currentContentInfo ? currentContentInfo->scale : 1.0;
        captureSize = SizeD{double(currentCaptureWidth), double(currentCaptureHeight)};
    }
    recorder->start(mode, std::move(provider), clock.recordingStartTime(), displayScale, captureSize);
}

}  // namespace orvel
