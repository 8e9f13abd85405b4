// The recording's microphone, camera overlay, cursor effects, drawing and settings observation.
#include "recording/RecordingManager.h"

#include "platform/input/DesktopGeometry.h"

#include "audio/AudioFeedWriter.h"
#include "audio/AudioInputDevice.h"
#include "feeds/CameraFeedWriter.h"
#include "capture/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "audio/MicLevelController.h"
#include "audio/MicPreviewMeter.h"
#include "audio/MicrophoneCapture.h"
#include "audio/MicrophoneLevelTracker.h"
#include "camera/CameraCapturePreparation.h"
#include "camera/CameraVideoCapture.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "cursor/CursorEffectsCompositor.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/MouseTracker.h"
#include "overlays/DrawingAnnotationsCompositor.h"
#include "platform/media/MediaTime.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <initializer_list>

namespace orvel {

namespace {

std::shared_ptr<FrameAnnotator> makeDrawingAnnotator(bool enabled)
{
    return enabled ? std::make_shared<DrawingAnnotationsCompositor>() : nullptr;
}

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
    // Woken by the change itself: a 50 ms poll added up to 50 ms to every start with the camera.
    while (!camera.isReady() && std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto changed = qCoro(&camera, &CameraVideoCapture::isReadyChanged, std::max(left, 1ms));
        co_await std::move(changed);
        if (!self)
            co_return false;
    }
    co_return true;
}

}  // namespace

// ---- microphone -------------------------------------------------------------------------------

std::unique_ptr<RecordingMicrophone> RecordingManager::startMicrophone()
{
    // The panel's level preview lets go of the microphone first: a stream opened beside another
    // one on the same source may get nothing for the first seconds.
    MicPreviewMeter::shared().releaseAllForRecording();
    auto microphone = std::make_unique<RecordingMicrophone>(
        RecordingMicrophone::Options{m_snapshot.microphoneDeviceID, m_snapshot.automaticLevelControl}, m_micAudioWriter);
    QPointer<RecordingManager> self(this);
    microphone->onSessionInterrupted = [self] {
        if (!self)
            return;
        // Later, not inside the capture's own callback: the rebuild replaces that capture.
        QTimer::singleShot(0, self.data(), [self] {
            if (!self || !self->m_isRecording || self->m_isRecordingStopping)
                return;
            self->rebuildMicrophone(QStringLiteral("session interrupted"));
        });
    };
    // Lost: unless it comes back, the event log and the stop say from when there is no
    // microphone sound (from the start when it never opened).
    microphone->onLost = [self] {
        if (self && !self->m_isRecordingStopping)
            self->m_soundLoss.lose(RecordingSoundLoss::Source::microphone,
                                   self->m_isRecording ? std::optional(self->frameClockTime()) : std::nullopt);
    };
    // Back: what it missed is a hole its writer reports as a gap.
    microphone->onRestored = [self] {
        if (self)
            self->m_soundLoss.restore(RecordingSoundLoss::Source::microphone);
    };
    microphone->start();
    return microphone;
}

void RecordingManager::handleMicDeviceChanged(const MicDeviceChanged& message)
{
    if (!m_isRecording || m_isRecordingStopping)
        return;
    rebuildMicrophone(QStringLiteral("device changed to ") + message.deviceName);
}

void RecordingManager::rebuildMicrophone(const QString& reason)
{
    if (!m_snapshot.includeMicrophone || !m_microphone) {
        m_logger.debug(QStringLiteral("Mic recovery skipped — mic not included in this recording (") + reason
                     + QStringLiteral(")"));
        return;
    }
    m_microphone->rebuild(reason);
}

void RecordingManager::startAudioSettingsObservation(const std::shared_ptr<StreamOutput>& output)
{
    applyAudioSettings(output);
    QPointer<RecordingManager> self(this);
    std::weak_ptr<StreamOutput> weakOutput = output;
    appendConnections(m_audioSettingsTask,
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
        output->audioMix().setSystemAudioMuted(settings.systemAudioMuted());
    const bool micMuted = settings.microphoneMuted();
    if (auto writer = m_micAudioWriter)
        writer->processingQueue().sync([&] { writer->setMuted(micMuted); });
    auto& tracker = MicrophoneLevelTracker::shared();
    if (micMuted) {
        tracker.setSilenceMonitoringEnabled(false);
    } else if (m_isRecording && !m_isPaused && m_snapshot.includeMicrophone) {
        // The no-sound warning times from the moment the microphone is live again.
        tracker.startSilenceMonitoring();
    }
}

// ---- camera overlay ---------------------------------------------------------------------------

QCoro::Task<bool> RecordingManager::setUpCameraOverlay(std::shared_ptr<StreamOutput> output)
{
    m_logger.info(QStringLiteral("Setting up camera overlay..."));
    m_cameraLost = false;
    QPointer<RecordingManager> self(this);
    auto& camera = CameraVideoCapture::shared();
    // Recording frames are pulled by the frame tick through latestFrame(); no callback needed.
    if (camera.isCapturing()) {
        // A preview already runs it: switch to recording mode without a new start, unless its
        // device delivers nothing (its message, if any, is the preview's).
        if (camera.isDeviceSuspended())
            co_return false;
        camera.configureForRecording(nullptr);
        if (!co_await waitForCameraReady(self, 2s))
            co_return false;
    } else {
        // The stream opened ahead (if any) is waited for here rather than inside startCapture on
        // the main thread.
        if (const PoolTask<void> opening = cameraCapturePreparation(); !opening.isFinished())
            co_await opening;
        if (!self)
            co_return false;
        std::optional<CameraVideoCaptureError> lastError;
        int attempt = 1;
        for (; attempt <= kCameraStartAttempts; ++attempt) {
            m_logger.debug(QStringLiteral("📹 Camera capture attempt %1 starting...").arg(attempt));
            lastError = camera.startCapture(m_snapshot.cameraID, recordingCameraSize, nullptr);
            if (!lastError)
                break;
            m_logger.debug(QStringLiteral("📹 Camera capture attempt %1 failed: %2").arg(attempt).arg(describe(*lastError)));
            if (attempt < kCameraStartAttempts) {
                m_logger.debug(QStringLiteral("📹 Waiting %1ms before retry...").arg(attempt * 200));
                co_await QCoro::sleepFor(std::chrono::milliseconds(attempt * 200));
                if (!self)
                    co_return false;
            }
        }
        if (lastError) {
            m_logger.error(QStringLiteral("Failed to start camera after 3 attempts: %1").arg(describe(*lastError)));
            // Without it the bubble's window waits for a picture that never comes.
            camera.noteStartFailure(QStringLiteral("Camera unavailable"));
            co_return false;
        }
        m_logger.debug(QStringLiteral("📹 Camera capture started on attempt %1").arg(attempt));
        if (camera.isDeviceSuspended()) {
            camera.stopCapture();
            camera.noteStartFailure(QStringLiteral("Camera unavailable"));  // the stop cleared any message
            co_return false;
        }
        // Running out of time is not a failure: the bubble shows once frames come.
        if (!co_await waitForCameraReady(self, 5s))
            co_return false;
        camera.configureForRecording(nullptr);
        if (!co_await waitForCameraReady(self, 2s))
            co_return false;
    }

    // The composite's tick takes the shared camera's newest frame from here on.
    m_logger.debug(QStringLiteral("📹 [Video] setCameraCapture called with capture: true"));
    applyCameraOverlayVisibility(output);
    std::weak_ptr<StreamOutput> weakOutput = output;
    appendConnections(m_overlaySettingsTask,
                      observeSettings(this,
                                      {&SettingsManager::overlayAnchorChanged, &SettingsManager::overlayMarginChanged,
                                       &SettingsManager::overlayRelativeSizeChanged, &SettingsManager::overlayVisibleChanged,
                                       &SettingsManager::cameraOverlayEnabledChanged},
                                      [self, weakOutput] {
                                          auto output = weakOutput.lock();
                                          if (self && output)
                                              self->applyCameraOverlayVisibility(output);
                                      }));
    // A camera lost for good hides the bubble as turning it off does, and ends its feed there.
    m_overlaySettingsTask.push_back(QObject::connect(&camera, &CameraVideoCapture::sessionLost, this, [self, weakOutput] {
        if (auto output = weakOutput.lock(); self && output)
            self->handleCameraLost(output);
    }));
    m_logger.info(QStringLiteral("Camera overlay setup completed"));
    co_return true;
}

// The tick hands the bubble's settings to the stream output on every frame.
void RecordingManager::applyCameraOverlayVisibility(const std::shared_ptr<StreamOutput>&)
{
    std::optional<TransitionAnimator::LayoutState> live;
    {
        std::lock_guard lock(m_transitionLock);
        live = m_transitionAnimator.currentValues;
    }
    const CameraBubbleVisibility::Change change
        = m_cameraBubble.apply(CameraOverlaySettings::current(), SettingsManager::shared().overlayVisible() && !m_cameraLost,
                             m_isRecording,
                             live, cameraOnlyLayout(m_currentVideoWidth, m_currentVideoHeight));
    // Logged before the fade starts: the event carries the layout the fade leaves.
    if (change.logsTransition)
        logLayoutEvent(std::nullopt, kCameraFadeDuration, QStringLiteral("ease_in_out"));
    if (change.fade) {
        std::lock_guard lock(m_transitionLock);
        m_transitionStartTime = hostTimeSeconds();
        m_transitionAnimator.fromState = change.fade->from;
        m_transitionAnimator.toState = change.fade->to;
        m_transitionAnimator.duration = kCameraFadeDuration;
        m_transitionAnimator.isAnimating = true;
        if (change.fade->fadesIn)
            m_transitionAnimator.currentValues = change.fade->from;
    }
    if (change.endsFadeOutLater) {
        QPointer<RecordingManager> self(this);
        QTimer::singleShot(kCameraFadeOutFinishDelay, this, [self] {
            if (self)
                self->m_cameraBubble.finishFadeOut();
        });
    }
}

void RecordingManager::handleCameraLost(const std::shared_ptr<StreamOutput>& output)
{
    if (!m_isRecording || m_isRecordingStopping || m_cameraLost)
        return;
    m_cameraLost = true;
    appendMediaEvent("camera_lost");
    if (m_capture->frameClock())
        m_capture->endCameraFeedAt(
            MediaTime::fromSeconds(hostTimeSeconds() - m_capture->frameClock()->pausedDuration(), 90000));
    applyCameraOverlayVisibility(output);
}

// ---- cursor and drawing -----------------------------------------------------------------------

void RecordingManager::handOverRecordingBounds(StreamOutput& output, bool trace)
{
    const double screenHeight = DesktopGeometry::mainDisplayHeight();
    const double displayScale = m_currentContentInfo ? m_currentContentInfo->scale : 1.0;
    if (trace)
        m_logger.debug(QStringLiteral("🖱️ Primary screen height for coordinate conversion: %1, displayScale: %2")
                         .arg(screenHeight)
                         .arg(displayScale));
    output.setRecordingBounds(m_currentRecordingBounds, screenHeight, displayScale);
}

QCoro::Task<> RecordingManager::setUpCursorEffects(std::shared_ptr<StreamOutput> output)
{
    m_logger.info(QStringLiteral("Setting up cursor effects..."));
    if (!output)
        co_return;
    MouseTracker::shared().startTracking(SettingsManager::shared().cursorRippleDuration());
    output->setMouseTracker(&MouseTracker::shared());
    m_logger.debug(QStringLiteral("🖱️ [Cursor] setMouseTracker called with tracker: true"));
    output->updateCursorEffects(CursorEffectsSettings::current());
    handOverRecordingBounds(*output, true);

    QPointer<RecordingManager> self(this);
    std::weak_ptr<StreamOutput> weakOutput = output;
    appendConnections(m_cursorEffectsSettingsTask,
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
                                          self->m_logger.debug(QStringLiteral("🖱️ [Cursor] enabled=%1, rippleMaxRadius=%2")
                                                                 .arg(effects.enabled ? QStringLiteral("true")
                                                                                      : QStringLiteral("false"))
                                                                 .arg(effects.rippleMaxRadius));
                                      }));
    m_logger.info(QStringLiteral("Cursor effects setup completed"));
}

void RecordingManager::setUpDrawingAnnotations(const std::shared_ptr<StreamOutput>& output)
{
    if (!output)
        return;
    output->compositor().setDrawingAnnotator(makeDrawingAnnotator(m_snapshot.drawingAnnotationsEnabled));
    handOverRecordingBounds(*output, false);
    QPointer<RecordingManager> self(this);
    std::weak_ptr<StreamOutput> weakOutput = output;
    appendConnections(m_drawingAnnotationsSettingsTask,
                      observeSettings(this, {&SettingsManager::drawingAnnotationsEnabledChanged}, [self, weakOutput] {
                          auto output = weakOutput.lock();
                          if (!self || !output)
                              return;
                          const bool enabled = SettingsManager::shared().drawingAnnotationsEnabled();
                          output->compositor().setDrawingAnnotator(makeDrawingAnnotator(enabled));
                          if (self->m_snapshot.drawingAnnotationsEnabled != enabled) {
                              self->m_snapshot.drawingAnnotationsEnabled = enabled;
                              Q_EMIT self->currentDrawingAnnotationsEnabledChanged();
                          }
                          if (self->drawingOverlayVisibility)
                              self->drawingOverlayVisibility(enabled);
                      }));
}

void RecordingManager::setUpCursorTrackRecorder(const CursorCaptureMode& mode, FrameClock& clock)
{
    auto recorder = std::make_shared<CursorTrackRecorder>();
    m_capture->setCursorTrackRecorder(recorder);
    Q_EMIT cursorTrackRecorderChanged();
    if (auto output = m_capture->streamOutput()) {
        std::weak_ptr<StreamOutput> weakOutput = output;
        recorder->setOnEvent([weakOutput](const CursorRecorderEvent& event) {
            if (auto out = weakOutput.lock())
                out->smoothCursor().enqueueCursorEvent(event, hostTimeSeconds());
        });
        std::weak_ptr<CursorTrackRecorder> weakRecorder = recorder;
        output->smoothCursor().setCursorRecorderLiveness([weakRecorder]() -> std::optional<double> {
            auto r = weakRecorder.lock();
            if (!r)
                return std::nullopt;
            // 0 until the first sample: no sample yet is not a stalled sampler.
            const double last = r->lastTickHostTime();
            return last > 0 ? std::optional<double>(last) : std::nullopt;
        });
        output->smoothCursor().setCursorSessionStartHostTime(clock.recordingStartTime());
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
        displayScale = m_currentContentInfo ? m_currentContentInfo->scale : 1.0;
        captureSize = SizeD{double(m_currentCaptureWidth), double(m_currentCaptureHeight)};
    }
    recorder->start(mode, std::move(provider), clock.recordingStartTime(), displayScale, captureSize);
}

}  // namespace orvel
