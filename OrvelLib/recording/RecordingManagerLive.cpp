// Live control of a running recording and the notices it shows.

#include "recording/RecordingManager.h"
#include "recording/RecordedWindowTracker.h"

#include "capture/FrameClock.h"
#include "camera/CameraOverlaySettings.h"
#include "capture/ContentPickerManager.h"
#include "capture/LetterboxFillCompositor.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "core/AppMessages.h"
#include "core/SettingsManager.h"
#include "cursor/CursorTrackRecorder.h"
#include "overlays/RecordingToastManager.h"
#include "overlays/WindowClosedBanner.h"
#include "platform/UserDefaults.h"
#include "platform/capture/CaptureBackendLoader.h"
#include "platform/capture/ScreenStream.h"
#include "platform/media/MediaTime.h"
#include "cursor/RecordingEventLog.h"

#include <QPointer>

namespace orvel {

// Hands the shared toast manager two callbacks that read the recording's state at the moment they
// are called, so the session never goes stale as the display or camera state changes.
void RecordingManager::installNoticeSession()
{
    // The callbacks hold a QPointer because the shared toast manager can outlive this object. Once
    // the manager is destroyed they answer 0 for the display and false for the dropped camera.
    QPointer<RecordingManager> self(this);
    RecordingToastManager::Session session;
    session.currentRecordingDisplayID = [self] { return self ? self->currentRecordingDisplayID() : 0u; };
    session.cameraDroppedAtStart = [self] { return self && self->cameraDroppedAtStart(); };
    RecordingToastManager::shared().setSession(std::move(session));
}

void RecordingManager::showWindowClosedBanner(uint32_t displayID)
{
    // A newer banner replaces the last one.
    m_windowClosedBanner = std::make_shared<WindowClosedBanner>();
    m_windowClosedBanner->show(displayID);
}

// ===== Screen off and on during a recording =====

namespace {

// Used both as the animator's duration and as the duration written to the event log, so the logged
// move matches the one shown.
constexpr double kScreenTransitionSeconds = 0.5;

// Clears a flag on every way out of a scope.
struct ClearOnExit {
    bool& flag;
    ~ClearOnExit() { flag = false; }
};

} // namespace

// Switching off finishes within this call, apart from the delayed stream teardown; switching on
// may suspend while a selection is resolved. The call does nothing outside a recording, during a
// restart or while another toggle is still running.
QCoro::Task<> RecordingManager::toggleScreen()
{
    if (!m_isRecording || m_isTogglingScreen || m_isRestarting)
        co_return;
    // Raised before the first suspension point, so a second call that arrives while enableScreen
    // is waiting returns at the check above.
    setIsTogglingScreen(true);
    QPointer<RecordingManager> self(this);
    if (m_isScreenActive) {
        disableScreen();
        // Cleared while the old stream is still running out its teardown delay. A switch-on in
        // that interval is accepted, and enableScreen cancels the pending teardown.
        setIsTogglingScreen(false);
        co_return;
    }
    co_await enableScreen();
    // The manager may have been destroyed during the await, so no member is touched until the
    // pointer has been checked.
    if (self)
        self->setIsTogglingScreen(false);
}

// The signal goes out only on a real change, and after the member holds the new value, so a slot
// that reads it sees the current state.
void RecordingManager::setIsTogglingScreen(bool v)
{
    if (m_isTogglingScreen == v)
        return;
    m_isTogglingScreen = v;
    Q_EMIT isTogglingScreenChanged();
}

// Flips the state and starts the fade at once, but leaves the stream running. The timer later
// calls tearDownScreenAfterDisable to stop it, because the fade still needs screen frames.
void RecordingManager::disableScreen()
{
    // 1. The smooth cursor ends with the screen.
    m_smoothCursor.endWithScreen(m_capture->cursorTrackRecorder().get(), m_capture->streamOutput().get());
    m_windowTracker->stop();
    if (m_capture->streamOutput())
        m_capture->streamOutput()->compositor().setLetterboxFill(nullptr, std::nullopt);

    // 2. A half-second move to the camera-only layout, from wherever the layout is now.
    std::optional<TransitionAnimator::LayoutState> current;
    {
        std::lock_guard lock(m_transitionLock);
        current = m_transitionAnimator.currentValues;
    }
    // Without current values the move starts from the default layout. If a switch-on is only part
    // way through its move, the fade begins at those in-between values instead of jumping.
    const TransitionAnimator::LayoutState start = current.value_or(TransitionAnimator::LayoutState::defaultStart());
    {
        std::lock_guard lock(m_transitionLock);
        m_transitionStartTime = hostTimeSeconds();
    }
    {
        std::lock_guard lock(m_transitionLock);
        m_transitionAnimator.fromState = start;
        m_transitionAnimator.toState = cameraOnlyLayout(m_currentVideoWidth, m_currentVideoHeight);
        m_transitionAnimator.duration = kScreenTransitionSeconds;
        m_transitionAnimator.isAnimating = true;
        // Set along with the start state because logLayoutEvent below reads currentValues through
        // currentLayoutState. That function takes m_transitionLock itself, so the event is logged
        // only after this scope has released it.
        m_transitionAnimator.currentValues = start;
    }

    // 3. The stream keeps delivering through the fade and goes afterwards.
    const uint64_t generation = ++m_screenTeardownGeneration;
    // Assigning a new timer destroys an earlier one and its pending timeout. The generation is a
    // second guard: if this switch-off is number 5 and enableScreen raises the counter to 6, a
    // timeout carrying 5 does nothing.
    m_screenTeardownTask = std::make_unique<QTimer>();
    m_screenTeardownTask->setSingleShot(true);
    m_screenTeardownTask->setTimerType(Qt::PreciseTimer);
    QPointer<RecordingManager> self(this);
    QObject::connect(m_screenTeardownTask.get(), &QTimer::timeout, this, [self, generation] {
        if (self)
            self->tearDownScreenAfterDisable(generation);
    });
    m_screenTeardownTask->start(screenTeardownDelay);

    // Must come before logLayoutEvent, which reads m_isScreenActive; the other way round, the
    // event would record the screen as still on.
    setIsScreenActive(false);
    MessageCenter::defaultCenter().post(ScreenToggleDidChange{false});
    // With no time passed in, the event is stamped with the frame clock's elapsed recording time,
    // or 0 if there is no clock.
    logLayoutEvent(std::nullopt, kScreenTransitionSeconds, QStringLiteral("ease_in_out"));
    const bool cameraShown = SettingsManager::shared().overlayVisible() && m_snapshot.cameraOverlayEnabled;
    m_logger.debug(QStringLiteral("Screen disabled mid-recording \u2014 transitioning to %1")
                     .arg(cameraShown ? QStringLiteral("camera-only") : QStringLiteral("audio-only")));
}

void RecordingManager::tearDownScreenAfterDisable(uint64_t generation)
{
    // Leaves everything alone if a later toggle has raised the counter or the recording has ended
    // since the timer was started.
    if (generation != m_screenTeardownGeneration || !m_isRecording)
        return;
    if (m_capture->stream()) {
        // A stop error is only logged; the stream is released and the receiver detached either
        // way.
        if (const std::optional<QString> error = m_capture->stream()->stopCapture())
            m_logger.debug(QStringLiteral("Stream stop error during screen disable: %1").arg(*error));
    }
    m_capture->releaseStream();
    if (const std::shared_ptr<ScreenFrameReceiver> receiver = m_capture->screenFrameReceiver()) {
        receiver->clearLatestPixelBuffer();
        receiver->onStreamDidStop = nullptr;
    }
    m_capture->setScreenFrameReceiver(nullptr);
}

// Takes ownership of the old stream, which is destroyed when this returns. Either argument may be
// null.
void RecordingManager::retireScreenStream(std::unique_ptr<ScreenStream> oldStream,
                                          const std::shared_ptr<ScreenFrameReceiver>& oldReceiver)
{
    if (oldReceiver)
        oldReceiver->onStreamDidStop = nullptr;
    if (!oldStream)
        return;
    // Both stop callbacks are cleared before stopCapture, so this deliberate stop is not reported
    // as the recording's stream having ended.
    oldStream->onStop = nullptr;
    oldStream->stopCapture();
}

// The screen counts as active only after the new stream has started. Each early return before that
// leaves m_isScreenActive false and logs no layout event.
QCoro::Task<> RecordingManager::enableScreen()
{
    // A switch-off whose teardown has not run yet: the teardown never runs, and its stream is
    // stopped below before the new one takes its place.
    ++m_screenTeardownGeneration;
    m_screenTeardownTask.reset();
    QPointer<RecordingManager> self(this);

    // 1. The filter: the last one, else the panel's current selection.
    std::optional<ContentFilter> filter = m_lastContentFilter;
    if (!filter) {
        const ScreenFilterResolution resolution = co_await resolveSelectionAsync();
        if (!self)
            co_return;
        using Kind = ScreenFilterResolution::Kind;
        switch (resolution.kind) {
        case Kind::ok:
        // A vanished target is handled like a good result as long as the resolution still carries
        // content. Without content the filter stays empty and the function returns below.
        case Kind::targetGone:
            if (resolution.content)
                filter = resolution.content->filter;
            break;
        case Kind::transientFailure:
            m_logger.debug(QStringLiteral("Screen enable failed transiently: %1").arg(resolution.message));
            // The screen stays off; the notice says to switch it on again, which the user does.
            RecordingToastManager::shared().show(
                QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Couldn't access the screen \u2014 try again"),
                RecordingToastManager::ToastTint::warning, true, std::nullopt);
            co_return;
        case Kind::permissionBroken:
            MessageCenter::defaultCenter().post(RecordingBlockedByPermission{
                UserDefaults::standard().boolValue("hasEverHeldScreenPermission").value_or(false)});
            co_return;
        }
        if (!filter)
            co_return;
    }

    // 2. What the filter shows; an area recording keeps its area of the display.
    ContentInfo info = ContentPickerManager::shared().contentInfo(*filter);
    if (m_currentAreaCaptureRect && info.type == RecordingContentType::display) {
        info = info.area(*m_currentAreaCaptureRect);
    }
    m_currentContentInfo = info;
    if (m_currentRecordingDisplayID != info.displayID)
        setCurrentRecordingDisplayID(info.displayID);
    // Kept so that the next switch-on reuses this filter and skips the selection lookup.
    m_lastContentFilter = *filter;

    // 3. The stream at the recording's capture size.
    ScreenCaptureConfiguration configuration;
    // The size comes from the running recording, not from the new content, so content of another
    // size is scaled to fit it.
    configuration.width = m_currentCaptureWidth;
    configuration.height = m_currentCaptureHeight;
    configuration.scalesToFit = true;
    configureStream(configuration);
    const QRectF displayFrame(info.displayFrame);
    if (m_currentAreaCaptureRect) {
        // The area is stored in the same coordinates as the display frame, while sourceRect is
        // relative to that display. With a display at (1920, 0) and an area at (2120, 100) sized
        // 800 by 600, the result is (200, 100, 800, 600).
        configuration.sourceRect = QRectF(m_currentAreaCaptureRect->x() - displayFrame.x(),
                                          m_currentAreaCaptureRect->y() - displayFrame.y(),
                                          m_currentAreaCaptureRect->width(), m_currentAreaCaptureRect->height());
        // In the log rather than on standard output, which `--record-for` keeps for the recording's path.
        m_logger.info(QStringLiteral("📐 Area sourceRect re-applied on screen re-enable: (%1, %2, %3, %4)")
                        .arg(configuration.sourceRect->x())
                        .arg(configuration.sourceRect->y())
                        .arg(configuration.sourceRect->width())
                        .arg(configuration.sourceRect->height()));
    }

    auto receiver = std::make_shared<ScreenFrameReceiver>();
    wireStreamOutputEvents(receiver);
    std::shared_ptr<ScreenFrameReceiver> previousReceiver = m_capture->screenFrameReceiver();
    m_capture->setScreenFrameReceiver(receiver);

    CaptureBackend::Error backendError = CaptureBackend::Error::notAvailable;
    std::unique_ptr<ScreenStream> next = CaptureBackendLoader::shared().makeStream(*filter, configuration, &backendError);
    if (!next) {
        m_logger.debug(QStringLiteral("Failed to enable screen mid-recording: %1").arg(CaptureBackend::errorText(backendError)));
        co_return;
    }
    // The frame and audio callbacks share ownership of the receiver, so it lives as long as the
    // stream holds them. The stop callback below holds only a weak reference and does nothing once
    // the receiver is gone.
    next->onScreenFrame = [receiver](const CapturedFrame& frame) { receiver->didOutputScreenFrame(frame); };
    next->onAudioSample = [receiver](const SampleBuffer& buffer) { receiver->didOutputAudio(buffer); };
    followDisplayChanges(*next);
    wireSystemAudioLoss(*next);
    std::weak_ptr<ScreenFrameReceiver> delegate = receiver;
    next->onStop = [delegate](ScreenStream::Error error) {
        if (auto r = delegate.lock())
            r->didStop(error);
    };
    // Each following step runs only while there is no error, so the first failure is the one
    // logged. System audio is added only if the recording's settings include it.
    std::optional<QString> error = next->addStreamOutput(ScreenStream::OutputType::screen);
    if (!error && m_snapshot.includeAudio)
        error = next->addStreamOutput(ScreenStream::OutputType::audio);
    if (!error)
        error = next->startCapture();
    if (error) {
        m_logger.debug(QStringLiteral("Failed to enable screen mid-recording: %1").arg(*error));
        co_return;
    }
    // The old stream is retired only after the new one has started. It is still there when the
    // screen comes back on before the teardown timer has fired.
    retireScreenStream(m_capture->takeStream(), previousReceiver);
    m_capture->setStream(std::move(next));

    // 4. Where the recording is now, and its outline.
    QRectF bounds;
    // A window uses its own bounds, then an area takes precedence over the whole display. An empty
    // display frame falls back to the content's bounds.
    if (info.type == RecordingContentType::window)
        bounds = QRectF(info.bounds);
    else if (m_currentAreaCaptureRect)
        bounds = *m_currentAreaCaptureRect;
    else
        bounds = displayFrame.isEmpty() ? QRectF(info.bounds) : displayFrame;
    setCurrentRecordingBounds(bounds);

    // 5. From the camera-only layout back to the corner, always.
    // A hidden or absent bubble is left out by its settings, not by the layout's opacity.
    const auto placement = CameraOverlaySettings::current().normalizedPlacement(m_currentVideoWidth, m_currentVideoHeight);
    const TransitionAnimator::LayoutState corner{placement.relativeSize, placement.x, placement.y, 1, 0, 1};
    const TransitionAnimator::LayoutState cameraOnly = cameraOnlyLayout(m_currentVideoWidth, m_currentVideoHeight);
    {
        std::lock_guard lock(m_transitionLock);
        m_transitionStartTime = hostTimeSeconds();
    }
    {
        std::lock_guard lock(m_transitionLock);
        m_transitionAnimator.fromState = cameraOnly;
        m_transitionAnimator.toState = corner;
        m_transitionAnimator.duration = kScreenTransitionSeconds;
        m_transitionAnimator.isAnimating = true;
        m_transitionAnimator.currentValues = cameraOnly;
    }
    // Set before logLayoutEvent so that the event records the screen as on.
    setIsScreenActive(true);
    MessageCenter::defaultCenter().post(ScreenToggleDidChange{true});
    if (m_snapshot.includeAudio && m_capture->eventLog())
        m_capture->eventLog()->systemAudioInMix = true;
    // Replaces the fill that disableScreen removed. Content that is not a window, an area
    // included, is treated as a display.
    if (m_capture->streamOutput())
        m_capture->streamOutput()->compositor().setLetterboxFill(std::make_shared<LetterboxFillCompositor>(),
                                       info.type == RecordingContentType::window
                                           ? std::optional(StreamOutput::RecordingContentType::window)
                                           : std::optional(StreamOutput::RecordingContentType::display));
    logLayoutEvent(std::nullopt, kScreenTransitionSeconds, QStringLiteral("ease_in_out"));
    // Pairs with the stop in disableScreen and comes last, once the new content, bounds and stream
    // are in place.
    m_windowTracker->start();
}

}  // namespace orvel
