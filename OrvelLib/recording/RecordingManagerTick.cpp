// Per-tick routing: the frame clock's tick to the composite, frames and audio to the feed writers.
//
// Threads: handleFrameClockTick runs on the frame clock's thread; routePostAnnotationFrame,
// routePreCursorFrame and startFeedSessions on the stream output's writing queue (inside its
// composite tick or its session start); forwardSystemAudioToFeed on the thread that processes
// system audio. The tick waits only for the composite's writing queue; frames reach the feed
// writers without waiting (submitVideoFrame drops and counts what a feed that is behind cannot
// take), so a busy feed encoder never holds up the composite. None waits for the main thread.
//
// The objects read here (stream output, stage renderer, feed writers) are made before the frame
// clock starts and released only after it has stopped (the teardown stops the clock first and
// FrameClock::stop returns once no tick runs). The screen frame receiver can change while the
// clock runs (screen on and off), so it is read under screenFrameReceiverLock.
#include "recording/RecordingManager.h"

#include "audio/AudioFeedWriter.h"
#include "audio/CameraFeedWriter.h"
#include "audio/MicAudioWriter.h"
#include "audio/ScreenAlphaFeedWriter.h"
#include "audio/ScreenFeedWriter.h"
#include "camera/CameraVideoCapture.h"
#include "capture/FrameClockComposer.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "stage/StageBackgroundRenderer.h"

#include <algorithm>
#include <utility>

namespace orvel {

namespace {

CompositeLayoutState compositeLayout(const TransitionAnimator::LayoutState& s)
{
    CompositeLayoutState layout;
    layout.cameraScale = s.cameraScale;
    layout.cameraOffsetX = s.cameraOffsetX;
    layout.cameraOffsetY = s.cameraOffsetY;
    layout.screenOpacity = s.screenOpacity;
    layout.gradientOpacity = s.gradientOpacity;
    layout.cameraOpacity = s.cameraOpacity;
    return layout;
}

}  // namespace

void RecordingManager::handleFrameClockTick(double t)
{
    const std::shared_ptr<StreamOutput> output = m_capture->streamOutput();
    if (!output)
        return;
    const MediaTime pts = MediaTime::fromSeconds(t, 600);

    // Screen frame: the receiver's newest (retained, not copied, not cleared), so the same frame
    // is composited again on every tick until a newer one arrives.
    const std::shared_ptr<ScreenFrameReceiver> receiver = m_capture->screenFrameReceiver();
    PixelBufferRef screenFrame = receiver ? receiver->latestPixelBuffer() : nullptr;

    std::optional<CameraOverlaySettings> overlaySettings;
    {
        std::lock_guard lock(overlaySnapshotLock);
        overlaySettings = _overlaySettingsSnapshot;
    }

    // Camera: read only when the bubble is composited (the camera serializes its own writes).
    QImage cameraFrame;
    if (overlaySettings)
        cameraFrame = CameraVideoCapture::shared().latestFrame();

    std::optional<TransitionAnimator::LayoutState> layout;
    bool screenFadingOut = false;
    {
        std::lock_guard lock(transitionLock);
        if (_transitionAnimator.isAnimating) {
            // A transition away from a layout that shows the screen: switching the screen off
            // fades it out while the stream still delivers frames.
            screenFadingOut = _transitionAnimator.fromState && _transitionAnimator.fromState->screenOpacity > 0;
            // The frame clock's time excludes paused time; a start stamped after a pause would
            // give a negative elapsed time, which the easing would extrapolate beyond its start.
            const double elapsed = _transitionStartTime ? std::max(0.0, t - *_transitionStartTime) : 0.0;
            layout = _transitionAnimator.step(elapsed);
        } else {
            layout = _transitionAnimator.currentValues;
        }
    }
    if (!layout)
        layout = TransitionAnimator::LayoutState::cameraOnly(output->videoWidth(), output->videoHeight());

    // With the screen off the tick has no screen frame, except during the fade-out of switching
    // it off; a lost stream leaves its last frame in the receiver, which must not come back.
    if (!m_isScreenActive.load() && !screenFadingOut)
        screenFrame.reset();

    // Without a stage renderer this tick composites nothing and feeds nothing. The stage is drawn
    // only when some of it shows: a screen covering the canvas hides it.
    const std::shared_ptr<StageBackgroundRenderer> renderer = gradientRenderer;
    if (!renderer)
        return;
    const StreamOutput::StageSource renderStage = [&renderer, t] {
        return FrameClockComposer::bufferOf(renderer->renderPixelBuffer(t));
    };

    const std::optional<QRect> contentRect = receiver ? receiver->currentContentRect() : std::nullopt;

    const bool hadScreenFrame = screenFrame != nullptr;
    const CompositeLayoutState compositeState = compositeLayout(*layout);
    bool handedToDelayLine = false;
    output->writingQueue().sync([&] {
        handedToDelayLine = output->processFrameClockTick(pts, screenFrame, cameraFrame, renderStage, compositeState,
                                                          overlaySettings, contentRect);
    });

    // Camera feed: the camera frame, or a black frame filled in by the writer.
    if (const std::shared_ptr<CameraFeedWriter> camera = m_capture->cameraFeedWriter()) {
        const PixelBufferRef cameraBuffer = FrameClockComposer::bufferOf(cameraFrame);
        camera->submitVideoFrame(cameraBuffer, pts);
    }

    // A tick with a screen frame leaves the screen feeds to the frame handlers.
    if (hadScreenFrame)
        return;
    if (!handedToDelayLine) {
        if (const std::shared_ptr<ScreenFeedWriter> screen = m_capture->screenFeedWriter())
            screen->submitVideoFrame(nullptr, pts);
    }
    if (const std::shared_ptr<ScreenAlphaFeedWriter> alpha = m_capture->screenAlphaFeedWriter())
        alpha->submitVideoFrame(nullptr, pts);
}

// One handler serves both wirings. Without the smooth cursor the stream output
// hands out only real frames and its delay line is never active, so the smooth-cursor steps
// (black for a frame-less tick, the screen-alpha feed left to the pre-cursor handler while the
// delay line runs) do not apply there.
void RecordingManager::routePostAnnotationFrame(PixelBufferRef frame, MediaTime time)
{
    const std::shared_ptr<ScreenFeedWriter> screen = m_capture->screenFeedWriter();
    if (!frame) {
        // A delayed tick without a screen frame (smooth cursor): the writer fills in black.
        if (screen)
            screen->submitVideoFrame(nullptr, time);
        return;
    }
    if (!screen)
        return;
    // While the delay line runs, the frame is the line's own copy, never written again once it
    // left the line: the feed shares it (often with the composite too) instead of copying it.
    const std::shared_ptr<StreamOutput> output = m_capture->streamOutput();
    if (output && output->isCursorDelayActive()) {
        screen->submitVideoFrame(std::move(frame), time);
        return;  // the pre-cursor handler feeds the screen-alpha feed meanwhile
    }
    // Otherwise it may be the capture's buffer, which must go back at once: one copy into the
    // screen feed's pool serves both feeds.
    const PixelBufferRef copy = screen->frameCopier().copy(frame);
    if (!copy)
        return;
    screen->submitVideoFrame(copy, time);
    if (const std::shared_ptr<ScreenAlphaFeedWriter> alpha = m_capture->screenAlphaFeedWriter())
        alpha->submitVideoFrame(copy, time);
}

void RecordingManager::routePreCursorFrame(PixelBufferRef frame, MediaTime time)
{
    const std::shared_ptr<ScreenAlphaFeedWriter> alpha = m_capture->screenAlphaFeedWriter();
    if (!alpha || !frame)
        return;
    // Shared, not copied: the delay line draws the cursor only into a frame no one else holds.
    alpha->submitVideoFrame(std::move(frame), time);
}

void RecordingManager::startFeedSessions(MediaTime sessionStart)
{
    // Runs inside the composite's first tick: each feed takes its start on its own queue, ahead of
    // any frame or audio block handed to it later, without the tick waiting for a feed (the feeds'
    // threads run at a lower priority and may not be scheduled for a while on a busy machine).
    // The jobs hold plain pointers: a writer drains its queue before it goes, and one released
    // from a job on its own queue could not.
    if (const std::shared_ptr<MicAudioWriter> mic = micAudioWriter)
        mic->setSessionStartTime(sessionStart);  // its processing queue, at the mic's own priority
    if (const std::shared_ptr<ScreenFeedWriter> screen = m_capture->screenFeedWriter())
        screen->writingQueue().async([w = screen.get(), sessionStart] { w->startSession(sessionStart); });
    if (const std::shared_ptr<ScreenAlphaFeedWriter> alpha = m_capture->screenAlphaFeedWriter())
        alpha->writingQueue().async([w = alpha.get(), sessionStart] { w->startSession(sessionStart); });
    if (const std::shared_ptr<CameraFeedWriter> camera = m_capture->cameraFeedWriter())
        camera->writingQueue().async([w = camera.get(), sessionStart] { w->startSession(sessionStart); });
    if (const std::shared_ptr<AudioFeedWriter> micFeed = m_capture->micFeedWriter())
        micFeed->writingQueue().async([w = micFeed.get(), sessionStart] { w->startSession(sessionStart); });
    // The system-audio feed places its samples by their frame position from zero.
    if (const std::shared_ptr<AudioFeedWriter> system = m_capture->systemAudioFeedWriter())
        system->writingQueue().async([w = system.get()] { w->startSession(MediaTime::zero()); });
}

void RecordingManager::forwardSystemAudioToFeed(const std::vector<float>& samples, int64_t startFrame)
{
    if (const std::shared_ptr<AudioFeedWriter> system = m_capture->systemAudioFeedWriter())
        system->appendSystemAudio(samples, startFrame);  // hops to its own queue, fills gaps
}

}  // namespace orvel
