#include "capture/CapturePipeline.h"

#include "audio/AudioFeedWriter.h"
#include "audio/MicAudioWriter.h"
#include "camera/CameraVideoCapture.h"
#include "capture/FrameClock.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "feeds/CameraFeedWriter.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "stage/StageBackgroundRenderer.h"

#include <utility>

namespace orvel {

namespace {

// The tick's stage, drawn by the scene's renderer only when the writer finds some of it shows.
// An animated stage is drawn at the composite's own time (0 at its first frame), as the editor
// and a composite made again from the feeds draw it: the tick's host time would tie its look to
// the machine's uptime.
class RendererStage final : public StreamOutput::StageSource {
public:
    RendererStage(StageBackgroundRenderer& renderer, const StreamOutput& output, double t)
        : m_renderer(renderer), m_output(output), m_t(t)
    {
    }
    PixelBufferRef renderStage() const override
    {
        return FrameClockComposer::bufferOf(m_renderer.renderPixelBuffer(m_output.compositeTime(m_t)));
    }

private:
    StageBackgroundRenderer& m_renderer;
    const StreamOutput& m_output;
    const double m_t;
};

}  // namespace

CapturePipeline::CapturePipeline() = default;

CapturePipeline::~CapturePipeline()
{
    // A writer kept by someone else (a stop still finishing it) routes nowhere from now on.
    if (m_streamOutput)
        m_streamOutput->setRoutes(nullptr);
}

void CapturePipeline::setStreamOutput(std::shared_ptr<StreamOutput> output)
{
    if (m_streamOutput == output)
        return;
    if (m_streamOutput)
        m_streamOutput->setRoutes(nullptr);
    m_streamOutput = std::move(output);
    if (m_streamOutput)
        m_streamOutput->setRoutes(this);
    shareFrameGrid();
}

void CapturePipeline::setFeedWriters(FeedWriters feeds)
{
    m_feeds = std::move(feeds);
    shareFrameGrid();
}

void CapturePipeline::shareFrameGrid() const
{
    if (!m_streamOutput)
        return;
    for (VideoFeedWriter* feed : {static_cast<VideoFeedWriter*>(m_feeds.screen.get()),
                                  static_cast<VideoFeedWriter*>(m_feeds.screenAlpha.get()),
                                  static_cast<VideoFeedWriter*>(m_feeds.camera.get())})
        if (feed)
            feed->setFrameGrid(m_streamOutput->frameGrid());
}

void CapturePipeline::setMicAudioWriter(std::shared_ptr<MicAudioWriter> writer)
{
    std::lock_guard lock(m_slotLock);
    m_micAudioWriter = std::move(writer);
}

void CapturePipeline::setFrameClock(std::shared_ptr<FrameClock> clock)
{
    m_frameClock = std::move(clock);
}

void CapturePipeline::startFrameClock()
{
    if (m_frameClock)
        m_frameClock->start(*this);
}

void CapturePipeline::stopFrameClock()
{
    if (m_frameClock) {
        m_frameClock->stop();
        m_frameClock.reset();
    }
}

std::shared_ptr<ScreenFrameReceiver> CapturePipeline::screenFrameReceiver() const
{
    std::lock_guard lock(m_slotLock);
    return m_screenFrameReceiver;
}

void CapturePipeline::setScreenFrameReceiver(std::shared_ptr<ScreenFrameReceiver> receiver)
{
    std::shared_ptr<ScreenFrameReceiver> previous;
    {
        std::lock_guard lock(m_slotLock);
        previous = std::exchange(m_screenFrameReceiver, std::move(receiver));
    }
    // The previous receiver (and the frame it holds) goes here, outside the lock.
}

// ===== Per-tick routing =====
//
// Threads: compositeTick runs on the frame clock's thread; the frame handlers,
// keepSoundFeedsUpWith and startFeedSessions on the stream output's writing queue (inside its
// composite tick or its session start); forwardSystemAudioToFeed on the thread that processes system audio. Frames
// reach the feed writers without waiting (submitVideoFrame drops and counts what a feed that is
// behind cannot take), so a busy feed encoder never holds up the composite.
//
// The writers read here are set before the frame clock starts and released only after it has
// stopped (the teardown stops the clock first and FrameClock::stop returns once no tick runs).
// The screen frame receiver can change while the clock runs (screen on and off), and the
// microphone writer while the composite may start, so they are read under a lock.

void CapturePipeline::tick(double t)
{
    const std::shared_ptr<StreamOutput> output = m_streamOutput;
    if (!output || !m_sceneSource)
        return;
    PipelinePhaseTimes* const times = &output->phaseTimes();
    const ScopedPipelinePhase whole(times, PipelinePhase::tick);
    std::optional<Scene> scene;
    {
        const ScopedPipelinePhase phase(times, PipelinePhase::scene);
        scene = m_sceneSource->sceneForTick(t);
    }
    if (scene)
        compositeTick(t, *scene);
}

void CapturePipeline::compositeTick(double t, const Scene& scene) const
{
    const std::shared_ptr<StreamOutput> output = m_streamOutput;
    if (!output)
        return;
    PipelinePhaseTimes* const times = &output->phaseTimes();
    const MediaTime pts = MediaTime::fromSeconds(t, 600);

    std::optional<ScopedPipelinePhase> grab(std::in_place, times, PipelinePhase::grab);
    // Screen frame: the receiver's newest (retained, not copied, not cleared), so the same frame
    // is composited again on every tick until a newer one arrives. With the screen off it is
    // left out: a lost stream leaves its last frame in the receiver, which must not come back.
    const std::shared_ptr<ScreenFrameReceiver> receiver = screenFrameReceiver();
    PixelBufferRef screenFrame = receiver && scene.showScreen ? receiver->latestPixelBuffer() : nullptr;

    // Camera: read only when the bubble is composited (the camera serializes its own writes).
    QImage cameraFrame;
    if (scene.overlay)
        cameraFrame = CameraVideoCapture::shared().latestFrame();

    // Without a stage renderer this tick composites nothing and feeds nothing. The stage is drawn
    // only when some of it shows: a screen covering the canvas hides it.
    const std::shared_ptr<StageBackgroundRenderer> renderer = scene.stage;
    if (!renderer)
        return;
    const RendererStage renderStage(*renderer, *output, t);

    const std::optional<QRect> contentRect = receiver ? receiver->currentContentRect() : std::nullopt;
    grab.reset();

    // Stage, annotate, compose and the encoder hand-off are timed inside the writer's tick.
    const bool hadScreenFrame = screenFrame != nullptr;
    bool handedToDelayLine = false;
    output->writingQueue().sync([&] {
        handedToDelayLine = output->processFrameClockTick(pts, screenFrame, cameraFrame, renderStage, scene.layout,
                                                          scene.overlay, contentRect);
    });

    const ScopedPipelinePhase feeds(times, PipelinePhase::cameraFeed);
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
    if (!scene.showScreen) {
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
void CapturePipeline::routePostAnnotationFrame(PixelBufferRef frame, MediaTime time) const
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
    if (output && output->smoothCursor().isCursorDelayActive()) {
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

void CapturePipeline::routePreCursorFrame(PixelBufferRef frame, MediaTime time) const
{
    const std::shared_ptr<ScreenAlphaFeedWriter> alpha = m_feeds.screenAlpha;
    if (!alpha || !frame)
        return;
    // Shared, not copied: the delay line draws the cursor only into a frame no one else holds.
    alpha->submitVideoFrame(std::move(frame), time);
}

void CapturePipeline::startFeedSessions(MediaTime sessionStart) const
{
    std::shared_ptr<MicAudioWriter> micWriter;
    {
        std::lock_guard lock(m_slotLock);
        micWriter = m_micAudioWriter;
    }
    // Runs inside the composite's first tick: each feed takes its start on its own queue, ahead of
    // any frame or audio block handed to it later, without the tick waiting for a feed (the feeds'
    // threads run at a lower priority and may not be scheduled for a while on a busy machine).
    // The jobs hold plain pointers: a writer drains its queue before it goes, and one released
    // from a job on its own queue could not.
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
    // Last: from here on the microphone's blocks go out, the ones it held until now first, and the
    // feeds they go to must have taken their start before them (a feed drops what comes earlier).
    if (micWriter)
        micWriter->setSessionStartTime(sessionStart);  // its processing queue, at the mic's own priority
}

// A sound source may send its first block seconds after it was opened: a sound server renders up
// to two seconds ahead while nothing plays, and its monitor sends nothing before the next render;
// a microphone may still be waking. Until then each sound feed is kept up with the picture as
// silence, so a kill leaves it as far on the disk as the picture. The silence stays this far
// behind the tick: the source's first block, stamped when it was read, may still be on its way
// through the queues; what falls before the silence's end is cut from its start.
constexpr double kSilenceBehindTick = 0.2;

void CapturePipeline::keepSoundFeedsUpWith(MediaTime position) const
{
    const MediaTime upTo = position - MediaTime::fromSeconds(kSilenceBehindTick, 48000);
    if (upTo.seconds() <= 0)
        return;
    for (AudioFeedWriter* feed : {m_feeds.mic.get(), m_feeds.systemAudio.get()})
        if (feed)
            feed->keepUpWith(upTo);
    // The screen's and the camera's feeds carry the same sources' sound beside their picture.
    if (m_feeds.screen)
        m_feeds.screen->keepSoundUpWith(upTo);
    if (m_feeds.camera)
        m_feeds.camera->keepSoundUpWith(upTo);
}

void CapturePipeline::forwardSystemAudioToFeed(const std::vector<float>& samples, int64_t startFrame) const
{
    if (const std::shared_ptr<AudioFeedWriter> system = m_feeds.systemAudio)
        system->appendSystemAudio(samples, startFrame);  // hops to its own queue, fills gaps
}

// The two microphone routes run on the microphone writer's processing queue. The writers they
// read are made before the microphone starts and released only after the teardown has dropped
// the capture, whose queue drains before it goes, so no block is routed while they change.
void CapturePipeline::routeProcessedMicSample(const SampleBuffer& buffer) const
{
    if (const std::shared_ptr<CameraFeedWriter> camera = m_feeds.camera)
        camera->appendAudio(buffer);  // not through its queue, which fits its frames at a low priority
    // A block without a valid time has no place on the composite's timeline.
    if (const std::shared_ptr<StreamOutput> output = m_streamOutput; output && buffer.presentationTime().isValid())
        output->audioMix().pushMicrophoneBuffer(buffer);  // placed from the composite's first frame, never before 0
}

void CapturePipeline::routeRawMicSample(const SampleBuffer& buffer) const
{
    if (const std::shared_ptr<AudioFeedWriter> feed = m_feeds.mic)
        feed->writingQueue().sync([&] { feed->appendSampleBuffer(buffer); });
}

}  // namespace orvel
