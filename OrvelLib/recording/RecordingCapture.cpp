#include "recording/RecordingCapture.h"

#include "audio/AudioFeedWriter.h"
#include "feeds/CameraFeedWriter.h"
#include "audio/FrameClock.h"
#include "audio/MicAudioWriter.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "camera/CameraVideoCapture.h"
#include "capture/FrameClockComposer.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "cursor/CursorTrackRecorder.h"
#include "cursor/RecordingEventLog.h"
#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"
#include "platform/capture/ScreenStream.h"
#include "stage/StageBackgroundRenderer.h"

#include <QFile>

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

RecordingCapture::RecordingCapture() = default;

RecordingCapture::~RecordingCapture() = default;

void RecordingCapture::decideBitRates(RecordingQuality quality, QSize compositeSize)
{
    m_bitRates = RecordingBitRates::decide(quality, compositeSize);
}

void RecordingCapture::setStream(std::unique_ptr<ScreenStream> stream)
{
    m_stream = std::move(stream);
}

std::unique_ptr<ScreenStream> RecordingCapture::takeStream()
{
    return std::move(m_stream);
}

void RecordingCapture::releaseStream()
{
    m_stream.reset();
}

std::shared_ptr<ScreenFrameReceiver> RecordingCapture::screenFrameReceiver() const
{
    std::lock_guard lock(m_receiverLock);
    return m_screenFrameReceiver;
}

void RecordingCapture::setScreenFrameReceiver(std::shared_ptr<ScreenFrameReceiver> receiver)
{
    std::shared_ptr<ScreenFrameReceiver> previous;
    {
        std::lock_guard lock(m_receiverLock);
        previous = std::exchange(m_screenFrameReceiver, std::move(receiver));
    }
    // The previous receiver (and the frame it holds) goes here, outside the lock.
}

void RecordingCapture::setStreamOutput(std::shared_ptr<StreamOutput> output)
{
    m_streamOutput = std::move(output);
}

void RecordingCapture::setFeedWriters(FeedWriters feeds)
{
    m_feeds = std::move(feeds);
}

bool RecordingCapture::hasFeedWriters() const
{
    return m_feeds.screen || m_feeds.screenAlpha || m_feeds.camera || m_feeds.mic || m_feeds.systemAudio;
}

void RecordingCapture::endWritersAt(MediaTime end)
{
    if (m_streamOutput)
        m_streamOutput->endSession(end);
    for (const std::shared_ptr<VideoFeedWriter>& feed :
         {std::shared_ptr<VideoFeedWriter>(m_feeds.screen), std::shared_ptr<VideoFeedWriter>(m_feeds.screenAlpha),
          std::shared_ptr<VideoFeedWriter>(m_feeds.camera)})
        if (feed)
            feed->endSession(end);
    if (m_feeds.mic)
        m_feeds.mic->endSession(end);
    // The system-audio feed counts from zero at the composite's session start.
    const std::optional<MediaTime> sessionStart =
        m_streamOutput ? m_streamOutput->getSessionStartTime() : std::nullopt;
    if (m_feeds.systemAudio && sessionStart)
        m_feeds.systemAudio->endSession(end - *sessionStart);
}

void RecordingCapture::endCameraFeedAt(MediaTime end)
{
    if (m_feeds.camera)
        m_feeds.camera->endSession(end);
}

std::optional<QString> RecordingCapture::releaseWriters(bool deleteFiles)
{
    std::optional<QString> compositeURL;
    if (m_streamOutput) {
        if (!m_streamOutput->outputURL().isEmpty())
            compositeURL = m_streamOutput->outputURL();
        if (deleteFiles) {
            m_streamOutput->cancelWriting();
            if (compositeURL)
                QFile::remove(*compositeURL);
        }
        m_streamOutput.reset();
    }
    for (auto* writer : {&m_feeds.mic, &m_feeds.systemAudio}) {
        if (*writer)
            (*writer)->cancel();
        writer->reset();
    }
    auto releaseVideoFeed = [deleteFiles](auto& writer) {
        if (!writer)
            return;
        const QString path = writer->outputPath();
        writer.reset();  // cancels a writer still writing
        if (deleteFiles)
            QFile::remove(path);
    };
    releaseVideoFeed(m_feeds.screen);
    releaseVideoFeed(m_feeds.screenAlpha);
    releaseVideoFeed(m_feeds.camera);
    return compositeURL;
}

void RecordingCapture::dropFinishedWriters()
{
    m_feeds = {};
    m_streamOutput.reset();
}

void RecordingCapture::setFrameClock(std::shared_ptr<FrameClock> clock)
{
    m_frameClock = std::move(clock);
}

double RecordingCapture::frameClockTime() const
{
    return m_frameClock ? m_frameClock->elapsedRecordingTime() : 0.0;
}

void RecordingCapture::setEventLog(std::unique_ptr<RecordingEventLog> log)
{
    m_eventLog = std::move(log);
}

void RecordingCapture::releaseEventLog()
{
    m_eventLog.reset();
}

void RecordingCapture::setCursorTrackRecorder(std::shared_ptr<CursorTrackRecorder> recorder)
{
    m_cursorTrackRecorder = std::move(recorder);
}

void RecordingCapture::dropCursorTrackRecorder()
{
    m_cursorTrackRecorder.reset();
}

void RecordingCapture::stopFrameClock()
{
    if (m_frameClock) {
        m_frameClock->stop();
        m_frameClock.reset();
    }
}

void RecordingCapture::discardCursorTrack()
{
    if (m_cursorTrackRecorder) {
        m_cursorTrackRecorder->stop();
        m_cursorTrackRecorder->discard();
        m_cursorTrackRecorder.reset();
    }
}

QCoro::Task<std::optional<QString>> RecordingCapture::tearDown()
{
    discardCursorTrack();
    stopFrameClock();
    if (const std::shared_ptr<ScreenFrameReceiver> receiver = screenFrameReceiver())
        receiver->onStreamDidStop = nullptr;
    setScreenFrameReceiver(nullptr);
    if (m_stream) {
        ScreenStream* const capture = m_stream.get();
        // A named awaiter: this compiler mishandles lambda temporaries inside co_await.
        AwaitCallback<std::optional<QString>> stopped([capture](std::function<void(std::optional<QString>)> done) {
            capture->stopCapture([done = std::move(done)](std::optional<QString> result) {
                runOnMain([done, result] { done(result); });
            });
        });
        const std::optional<QString> error = co_await stopped;
        if (error)
            co_return error;
    }
    m_stream.reset();
    m_eventLog.reset();
    co_return std::nullopt;
}

std::optional<QString> RecordingCapture::releaseAfterFailure(bool deleteFiles)
{
    // The producers first: no tick and no captured frame reaches a writer being released.
    stopFrameClock();
    m_stream.reset();
    setScreenFrameReceiver(nullptr);
    const std::optional<QString> compositeURL = releaseWriters(deleteFiles);
    m_eventLog.reset();
    return compositeURL;
}

void RecordingCapture::stopRunning()
{
    if (m_frameClock)
        m_frameClock->stop();
    if (m_stream)
        m_stream->stopCapture();
}

// ===== Per-tick routing =====
//
// Threads: compositeTick runs on the frame clock's thread; the frame handlers and
// startFeedSessions on the stream output's writing queue (inside its composite tick or its
// session start); forwardSystemAudioToFeed on the thread that processes system audio. Frames
// reach the feed writers without waiting (submitVideoFrame drops and counts what a feed that is
// behind cannot take), so a busy feed encoder never holds up the composite.
//
// The writers read here are set before the frame clock starts and released only after it has
// stopped (the teardown stops the clock first and FrameClock::stop returns once no tick runs).
// The screen frame receiver can change while the clock runs (screen on and off), so it is read
// under its lock.

void RecordingCapture::compositeTick(double t, const TickScene& scene) const
{
    const std::shared_ptr<StreamOutput> output = m_streamOutput;
    if (!output)
        return;
    const MediaTime pts = MediaTime::fromSeconds(t, 600);

    // Screen frame: the receiver's newest (retained, not copied, not cleared), so the same frame
    // is composited again on every tick until a newer one arrives. With the screen off it is
    // left out: a lost stream leaves its last frame in the receiver, which must not come back.
    const std::shared_ptr<ScreenFrameReceiver> receiver = screenFrameReceiver();
    PixelBufferRef screenFrame = receiver && scene.layout.showScreen ? receiver->latestPixelBuffer() : nullptr;

    // Camera: read only when the bubble is composited (the camera serializes its own writes).
    QImage cameraFrame;
    if (scene.overlay)
        cameraFrame = CameraVideoCapture::shared().latestFrame();

    const TransitionAnimator::LayoutState layout = scene.layout.layout.value_or(
        TransitionAnimator::LayoutState::cameraOnly(output->videoWidth(), output->videoHeight()));

    // Without a stage renderer this tick composites nothing and feeds nothing. The stage is drawn
    // only when some of it shows: a screen covering the canvas hides it.
    const std::shared_ptr<StageBackgroundRenderer> renderer = scene.stage;
    if (!renderer)
        return;
    const StreamOutput::StageSource renderStage = [&renderer, t] {
        return FrameClockComposer::bufferOf(renderer->renderPixelBuffer(t));
    };

    const std::optional<QRect> contentRect = receiver ? receiver->currentContentRect() : std::nullopt;

    const bool hadScreenFrame = screenFrame != nullptr;
    const CompositeLayoutState compositeState = compositeLayout(layout);
    bool handedToDelayLine = false;
    output->writingQueue().sync([&] {
        handedToDelayLine = output->processFrameClockTick(pts, screenFrame, cameraFrame, renderStage, compositeState,
                                                          scene.overlay, contentRect);
    });

    // Camera feed: the camera frame, or a black frame filled in by the writer.
    if (const std::shared_ptr<CameraFeedWriter> camera = m_feeds.camera) {
        const PixelBufferRef cameraBuffer = FrameClockComposer::bufferOf(cameraFrame);
        camera->submitVideoFrame(cameraBuffer, pts);
    }

    // A tick with a screen frame leaves the screen feeds to the frame handlers.
    if (hadScreenFrame)
        return;
    // Until their first picture the screen feeds hold blank ticks back (the capture may simply
    // not have delivered yet); with the screen off, blank is what they show.
    if (!scene.layout.showScreen) {
        if (m_feeds.screen)
            m_feeds.screen->blanksAreMeant();
        if (m_feeds.screenAlpha)
            m_feeds.screenAlpha->blanksAreMeant();
    }
    if (!handedToDelayLine) {
        if (const std::shared_ptr<ScreenFeedWriter> screen = m_feeds.screen)
            screen->submitVideoFrame(nullptr, pts);
    }
    if (const std::shared_ptr<ScreenAlphaFeedWriter> alpha = m_feeds.screenAlpha)
        alpha->submitVideoFrame(nullptr, pts);
}

// One handler serves both wirings. Without the smooth cursor the stream output
// hands out only real frames and its delay line is never active, so the smooth-cursor steps
// (black for a frame-less tick, the screen-alpha feed left to the pre-cursor handler while the
// delay line runs) do not apply there.
void RecordingCapture::routePostAnnotationFrame(PixelBufferRef frame, MediaTime time) const
{
    const std::shared_ptr<ScreenFeedWriter> screen = m_feeds.screen;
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
    const std::shared_ptr<StreamOutput> output = m_streamOutput;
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
    if (const std::shared_ptr<ScreenAlphaFeedWriter> alpha = m_feeds.screenAlpha)
        alpha->submitVideoFrame(copy, time);
}

void RecordingCapture::routePreCursorFrame(PixelBufferRef frame, MediaTime time) const
{
    const std::shared_ptr<ScreenAlphaFeedWriter> alpha = m_feeds.screenAlpha;
    if (!alpha || !frame)
        return;
    // Shared, not copied: the delay line draws the cursor only into a frame no one else holds.
    alpha->submitVideoFrame(std::move(frame), time);
}

void RecordingCapture::startFeedSessions(MediaTime sessionStart, const std::shared_ptr<MicAudioWriter>& micWriter) const
{
    // Runs inside the composite's first tick: each feed takes its start on its own queue, ahead of
    // any frame or audio block handed to it later, without the tick waiting for a feed (the feeds'
    // threads run at a lower priority and may not be scheduled for a while on a busy machine).
    // The jobs hold plain pointers: a writer drains its queue before it goes, and one released
    // from a job on its own queue could not.
    if (micWriter)
        micWriter->setSessionStartTime(sessionStart);  // its processing queue, at the mic's own priority
    if (ScreenFeedWriter* screen = m_feeds.screen.get())
        screen->writingQueue().async([screen, sessionStart] { screen->startSession(sessionStart); });
    if (ScreenAlphaFeedWriter* alpha = m_feeds.screenAlpha.get())
        alpha->writingQueue().async([alpha, sessionStart] { alpha->startSession(sessionStart); });
    if (CameraFeedWriter* camera = m_feeds.camera.get())
        camera->writingQueue().async([camera, sessionStart] { camera->startSession(sessionStart); });
    if (AudioFeedWriter* micFeed = m_feeds.mic.get())
        micFeed->writingQueue().async([micFeed, sessionStart] { micFeed->startSession(sessionStart); });
    // The system-audio feed places its samples by their frame position from zero.
    if (AudioFeedWriter* system = m_feeds.systemAudio.get())
        system->writingQueue().async([system] { system->startSession(MediaTime::zero()); });
}

void RecordingCapture::forwardSystemAudioToFeed(const std::vector<float>& samples, int64_t startFrame) const
{
    if (const std::shared_ptr<AudioFeedWriter> system = m_feeds.systemAudio)
        system->appendSystemAudio(samples, startFrame);  // hops to its own queue, fills gaps
}

// The two microphone routes run on the microphone writer's processing queue. The writers they
// read are made before the microphone starts and released only after the teardown has dropped
// the capture, whose queue drains before it goes, so no block is routed while they change.
void RecordingCapture::routeProcessedMicSample(const SampleBuffer& buffer) const
{
    if (const std::shared_ptr<CameraFeedWriter> camera = m_feeds.camera)
        camera->writingQueue().sync([&] { camera->appendAudio(buffer); });
    // A block without a valid time has no place on the composite's timeline.
    if (const std::shared_ptr<StreamOutput> output = m_streamOutput; output && buffer.presentationTime().isValid())
        output->pushMicrophoneBuffer(buffer);  // placed from the composite's first frame, never before 0
}

void RecordingCapture::routeRawMicSample(const SampleBuffer& buffer) const
{
    if (const std::shared_ptr<AudioFeedWriter> feed = m_feeds.mic)
        feed->writingQueue().sync([&] { feed->appendSampleBuffer(buffer); });
}

}  // namespace orvel
