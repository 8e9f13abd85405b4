// The frame clock's tick as a recording's capture objects run it: a real composite writer and
// real feed writers, fed through the tick and the frame handlers, checked on the files with
// ffprobe and by decoding frames.

#include "MediaProbe.h"
#include "TestSupport.h"

#include "audio/AudioFeedWriter.h"
#include "feeds/CameraFeedWriter.h"
#include "audio/MicAudioWriter.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "capture/FrameClock.h"
#include "capture/ScreenFrameReceiver.h"
#include "capture/StreamOutput.h"
#include "recording/RecordingCapture.h"
#include "stage/StageBackgroundRenderer.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <thread>

using namespace orvel;
using namespace orvel::test;

namespace {

QString freshDir(const QString& name)
{
    const QString dir = QDir(scratchDir()).filePath(QStringLiteral("tick/") + name);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// B, G, R, A of pixel (x, y) of a decoded BGRA frame.
std::array<int, 4> pixel(const QByteArray& frame, int width, int x, int y)
{
    const auto* p = reinterpret_cast<const uint8_t*>(frame.constData()) + (size_t(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

template <typename W>
bool writerReady(const std::shared_ptr<W>& w)
{
    return !w || w->writingQueue().template syncResult<bool>([&] { return w->isReadyForMoreMediaData(); });
}

template <typename W>
int64_t framesOf(const std::shared_ptr<W>& w)
{
    return w->writingQueue().template syncResult<int64_t>([&] { return w->frameCount(); });
}

// A recording's tick path without the capture stream: the composite writer, the screen,
// screen-alpha and camera feeds, a stage renderer and a screen frame receiver, held by a
// RecordingCapture, whose pipeline takes back the composite's session start and frames.
struct TickRig {
    static constexpr int W = 320;
    static constexpr int H = 180;
    static constexpr double T0 = 1000.0;

    RecordingCapture capture;
    QString dir;
    std::shared_ptr<StreamOutput> output;
    std::shared_ptr<ScreenFeedWriter> screen;
    std::shared_ptr<ScreenAlphaFeedWriter> alpha;
    std::shared_ptr<CameraFeedWriter> camera;
    std::shared_ptr<ScreenFrameReceiver> receiver = std::make_shared<ScreenFrameReceiver>();
    // The live layout and screen switch, as the controller keeps them.
    TransitionAnimator animator;
    std::optional<double> transitionStart;
    bool screenActive = true;
    std::shared_ptr<StageBackgroundRenderer> stage;

    explicit TickRig(const QString& name, bool withStage = true)
    {
        dir = freshDir(name);
        output = std::make_shared<StreamOutput>(W, H, VideoBitRate{2'000'000, 4'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
        screen = std::make_shared<ScreenFeedWriter>(dir + QStringLiteral("/rec.screen.mp4"), W, H, 2'000'000, false);
        alpha = std::make_shared<ScreenAlphaFeedWriter>(dir + QStringLiteral("/rec.screen-alpha.mov"), W, H, 2'000'000);
        camera = std::make_shared<CameraFeedWriter>(dir + QStringLiteral("/rec.camera.mp4"), 5'000'000, false, false);
        capture.setStreamOutput(output);
        capture.setFeedWriters({.screen = screen, .screenAlpha = alpha, .camera = camera});
        capture.setScreenFrameReceiver(receiver);
        if (withStage)
            stage = std::make_shared<StageBackgroundRenderer>(StageBackground::solid("#203040"), W, H);
    }

    // The stream delivers a full frame of one colour.
    void showScreen(uint32_t argb)
    {
        PixelBufferRef frame = PixelBuffer::create(PixelFormat::BGRA, W, H);
        frame->fill(argb);
        CapturedFrame captured;
        captured.buffer = frame;
        captured.presentationTime = MediaTime::hostNow();
        captured.contentRect = QRect(0, 0, W, H);
        receiver->didOutputScreenFrame(captured);
    }

    static double tickTime(int i) { return T0 + i / 30.0; }

    void tickAt(double t)
    {
        capture.pipeline().compositeTick(
            t, RecordingCapture::pipelineScene({animator.stepForTick(t, transitionStart, screenActive), std::nullopt, stage},
                                               W, H));
    }

    // One tick, once every encoder takes a frame (a paced producer never drops, so every tick
    // is accounted for in the files).
    void tick(int i)
    {
        ASSERT_TRUE(waitUntil(
            [&] {
                return (!output->getSessionStartTime() || output->isVideoInputReadyForTesting()) && writerReady(screen)
                    && writerReady(alpha) && writerReady(camera);
            },
            std::chrono::seconds(20)));
        tickAt(tickTime(i));
    }

    void finish()
    {
        EXPECT_TRUE(output->finishWriting());
        screen->finish();
        alpha->finish();
        camera->finish();
    }
};

}  // namespace

TEST(TickRouting, ScreenFrameReachesCompositeScreenFeedAndAlphaFeedOnEveryTick)
{
    TickRig rig(QStringLiteral("screen-on"));
    rig.showScreen(0xFFFF0000);
    for (int i = 0; i < 30; ++i)
        rig.tick(i);

    // The composite's first tick started every feed at the composite's first time stamp.
    ASSERT_TRUE(rig.output->getSessionStartTime());
    EXPECT_EQ(*rig.output->getSessionStartTime(), MediaTime::fromSeconds(TickRig::T0, 600));
    EXPECT_TRUE(rig.screen->writingQueue().syncResult<bool>([&] { return rig.screen->isSessionStarted(); }));
    EXPECT_EQ(framesOf(rig.screen), 30);
    EXPECT_EQ(framesOf(rig.alpha), 30);
    // No overlay snapshot: the camera is not read and its feed gets black filler frames.
    EXPECT_EQ(framesOf(rig.camera), 30);
    EXPECT_FALSE(rig.camera->writingQueue().syncResult<bool>([&] { return rig.camera->hasRealFrames(); }));
    rig.finish();
    EXPECT_EQ(rig.output->frameCount(), 30);

    EXPECT_EQ(decodableVideoFrames(rig.output->outputURL()), 30);
    EXPECT_EQ(decodableVideoFrames(rig.screen->outputPath()), 30);
    EXPECT_EQ(decodableVideoFrames(rig.alpha->outputPath()), 30);
    // Before any camera frame a black frame is written once a second and covers the ticks after
    // it, and the last tick gets one at the stop (the file is deleted then when no camera frame
    // came).
    EXPECT_EQ(decodableVideoFrames(rig.camera->outputPath()), 2);

    // The feeds carry the screen picture itself (red), the alpha feed opaque.
    const QByteArray screenFrame = decodeFirstFrameBGRA(rig.screen->outputPath(), 10);
    ASSERT_EQ(screenFrame.size(), TickRig::W * TickRig::H * 4);
    EXPECT_GT(pixel(screenFrame, TickRig::W, 160, 90)[2], 200);
    EXPECT_LT(pixel(screenFrame, TickRig::W, 160, 90)[1], 40);
    const QByteArray alphaFrame = decodeFirstFrameBGRA(rig.alpha->outputPath(), 10);
    ASSERT_EQ(alphaFrame.size(), TickRig::W * TickRig::H * 4);
    EXPECT_EQ(pixel(alphaFrame, TickRig::W, 160, 90)[3], 255);
    EXPECT_GT(pixel(alphaFrame, TickRig::W, 160, 90)[2], 200);
}

// A writer taken out of the pipeline (a stop or restart that still finishes it) hands nothing to
// the pipeline's feeds any more; one put back in routes to them again.
TEST(TickRouting, OnlyTheWriterThePipelineHoldsRoutesToItsFeeds)
{
    TickRig rig(QStringLiteral("unrouted"));
    rig.showScreen(0xFF00FF00);
    rig.capture.setStreamOutput(nullptr);
    PixelBufferRef frame = rig.receiver->latestPixelBuffer();
    const auto tickWriter = [&](int i) {
        rig.output->writingQueue().sync(
            [&] { rig.output->processFrameClockTick(MediaTime::fromSeconds(TickRig::tickTime(i), 600), frame, std::nullopt); });
    };
    tickWriter(0);
    ASSERT_TRUE(rig.output->getSessionStartTime());
    EXPECT_FALSE(rig.screen->writingQueue().syncResult<bool>([&] { return rig.screen->isSessionStarted(); }));
    EXPECT_EQ(framesOf(rig.screen), 0);

    rig.capture.setStreamOutput(rig.output);
    rig.capture.pipeline().startFeedSessions(*rig.output->getSessionStartTime());
    ASSERT_TRUE(waitUntil([&] { return writerReady(rig.screen) && rig.output->isVideoInputReadyForTesting(); }, std::chrono::seconds(20)));
    tickWriter(1);
    EXPECT_EQ(framesOf(rig.screen), 1);
    rig.finish();
}

// The session's side of each tick, as the recording controller gives it: a fixed layout and stage.
struct FixedScene : CapturePipeline::SceneSource {
    CapturePipeline::Scene scene;
    std::atomic<int> asked{0};
    std::optional<CapturePipeline::Scene> sceneForTick(double) override
    {
        ++asked;
        return scene;
    }
};

TEST(TickRouting, TheFrameClockTicksThePipelineThroughEveryPhaseToTheEncoders)
{
    TickRig rig(QStringLiteral("clock"));
    rig.showScreen(0xFF0000FF);
    FixedScene source;
    source.scene = RecordingCapture::pipelineScene({rig.animator.stepForTick(0, std::nullopt, true), std::nullopt,
                                                    rig.stage},
                                                   TickRig::W, TickRig::H);
    CapturePipeline& pipeline = rig.capture.pipeline();
    pipeline.setSceneSource(&source);
    rig.capture.setFrameClock(std::make_shared<FrameClock>(30));
    rig.capture.frameClock()->setRecordingStartTime(hostTimeSeconds());
    rig.capture.startFrameClock();
    // Judged by what reached the composite, not by how long it took.
    ASSERT_TRUE(waitUntil([&] { return rig.output->frameCount() >= 30; }, std::chrono::seconds(60)));
    pipeline.stopFrameClock();
    const int asked = source.asked.load();
    rig.finish();

    const int64_t frames = rig.output->frameCount();
    EXPECT_GE(frames, 30);
    EXPECT_GE(framesOf(rig.screen), 1);
    // Every tick asked the session once and ran the phases up to the encoder.
    const PipelinePhaseTimes& times = rig.output->phaseTimes();
    EXPECT_EQ(times.row(PipelinePhase::tick).count, asked);
    EXPECT_EQ(times.row(PipelinePhase::scene).count, asked);
    EXPECT_EQ(times.row(PipelinePhase::grab).count, asked);
    EXPECT_EQ(times.row(PipelinePhase::encodeHandOff).count, frames);
    EXPECT_GE(times.row(PipelinePhase::compose).count, frames);
    EXPECT_GE(times.row(PipelinePhase::screenFeeds).count, 1);
    EXPECT_EQ(times.row(PipelinePhase::cameraFeed).count, asked);
    EXPECT_GE(times.row(PipelinePhase::tick).maxMs, times.row(PipelinePhase::grab).maxMs);
    const QString summary = times.summary();
    EXPECT_TRUE(summary.contains(QStringLiteral("grab n="))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("encode-handoff n="))) << summary.toStdString();
    // The composite's encoder accounted for each frame it encoded (a late tick's frame that lands
    // on an occupied slot of the frame grid is left out).
    const AssetWriter::VideoEncoderTimes encoder = rig.output->encoderTimes();
    EXPECT_GE(encoder.frames, 20);
    EXPECT_EQ(decodableVideoFrames(rig.output->outputURL()), encoder.frames);
    EXPECT_GT(encoder.encodeNs, 0);
}

TEST(TickRouting, ScreenOffTickCompositesStageAndFeedsBlackAndTransparentFrames)
{
    TickRig rig(QStringLiteral("screen-off"));
    rig.showScreen(0xFFFF0000);  // a frame left in the receiver (as after a lost stream)
    rig.screenActive = false;  // no layout: the camera-only layout
    for (int i = 0; i < 20; ++i)
        rig.tick(i);
    EXPECT_EQ(framesOf(rig.screen), 20);
    EXPECT_EQ(framesOf(rig.alpha), 20);
    rig.finish();
    EXPECT_EQ(rig.output->frameCount(), 20);

    const QByteArray screenFrame = decodeFirstFrameBGRA(rig.screen->outputPath(), 5);
    ASSERT_EQ(screenFrame.size(), TickRig::W * TickRig::H * 4);
    EXPECT_LT(pixel(screenFrame, TickRig::W, 160, 90)[2], 30);  // black, not the stale red frame
    const QByteArray alphaFrame = decodeFirstFrameBGRA(rig.alpha->outputPath(), 5);
    ASSERT_EQ(alphaFrame.size(), TickRig::W * TickRig::H * 4);
    EXPECT_EQ(pixel(alphaFrame, TickRig::W, 160, 90)[3], 0);  // fully transparent
    // The composite shows the stage (#203040), not the screen.
    const QByteArray composite = decodeFirstFrameBGRA(rig.output->outputURL(), 5);
    ASSERT_EQ(composite.size(), TickRig::W * TickRig::H * 4);
    const auto c = pixel(composite, TickRig::W, 160, 90);
    EXPECT_LT(c[2], 80);
    EXPECT_GT(c[0], 40);
}

// Under load the first ticks come before the capture's first picture: the composite shows the
// stage meanwhile, but the screen and alpha feeds open on that picture from the first tick (a
// re-render from them must not start on an empty frame). The screen switched off from the start
// is the other case: there blank is the picture, fed from the first tick (above).
TEST(TickRouting, FeedsOpenOnTheFirstCapturedPictureFromTheFirstTick)
{
    TickRig rig(QStringLiteral("late-picture"));
    for (int i = 0; i < 12; ++i)
        rig.tick(i);
    rig.showScreen(0xFFFF0000);
    for (int i = 12; i < 20; ++i)
        rig.tick(i);
    rig.finish();
    EXPECT_EQ(rig.output->frameCount(), 20);
    // Every held tick is written with the picture, or counted dropped where the encoder was busy.
    EXPECT_EQ(framesOf(rig.screen) + rig.screen->droppedFrameCount(), 20);
    EXPECT_EQ(framesOf(rig.alpha) + rig.alpha->droppedFrameCount(), 20);

    for (const QString& path : {rig.screen->outputPath(), rig.alpha->outputPath()}) {
        const QByteArray first = decodeFirstFrameBGRA(path, 0);
        ASSERT_EQ(first.size(), TickRig::W * TickRig::H * 4) << path.toStdString();
        const auto p = pixel(first, TickRig::W, 160, 90);
        EXPECT_GT(p[2], 200) << "red, not blank: " << path.toStdString();
        EXPECT_EQ(p[3], 255) << path.toStdString();
        const auto frames = ffprobeFrames(path, QStringLiteral("v:0"));
        ASSERT_GE(frames.size(), 2u) << path.toStdString();
        EXPECT_NEAR(frames.front().pts, 0.0, 1e-3) << "from the first tick: " << path.toStdString();
        EXPECT_NEAR(frames.back().pts, 19.0 / 30, 1e-3) << path.toStdString();
    }
}

TEST(TickRouting, SwitchingTheScreenOffFadesTheLiveScreenOutBeforeFeedingBlack)
{
    TickRig rig(QStringLiteral("fade-out"));
    rig.showScreen(0xFFFF0000);
    rig.screenActive = false;
    // The switch-off transition: from a layout with the screen to the camera-only
    // layout over 0.5 s, started at the first tick.
    TransitionAnimator& animator = rig.animator;
    animator.fromState = TransitionAnimator::LayoutState::defaultStart();
    animator.toState = TransitionAnimator::LayoutState::cameraOnly(TickRig::W, TickRig::H);
    animator.currentValues = animator.fromState;
    animator.duration = 0.5;
    animator.isAnimating = true;
    rig.transitionStart = TickRig::T0;
    for (int i = 0; i < 30; ++i)
        rig.tick(i);
    EXPECT_EQ(framesOf(rig.screen), 30);
    rig.finish();

    EXPECT_FALSE(rig.animator.isAnimating);
    const QByteArray during = decodeFirstFrameBGRA(rig.screen->outputPath(), 5);
    const QByteArray after = decodeFirstFrameBGRA(rig.screen->outputPath(), 25);
    ASSERT_EQ(during.size(), TickRig::W * TickRig::H * 4);
    ASSERT_EQ(after.size(), TickRig::W * TickRig::H * 4);
    EXPECT_GT(pixel(during, TickRig::W, 160, 90)[2], 200);
    EXPECT_LT(pixel(after, TickRig::W, 160, 90)[2], 30);
}

TEST(TickRouting, WithoutAStageFrameATickCompositesAndFeedsNothing)
{
    TickRig rig(QStringLiteral("no-stage"), false);
    rig.showScreen(0xFFFF0000);
    for (int i = 0; i < 10; ++i)
        rig.tickAt(TickRig::tickTime(i));
    EXPECT_FALSE(rig.output->getSessionStartTime());
    EXPECT_EQ(rig.output->frameCount(), 0);
    EXPECT_EQ(framesOf(rig.screen), 0);
    EXPECT_EQ(framesOf(rig.alpha), 0);
    EXPECT_EQ(framesOf(rig.camera), 0);
}

TEST(TickRouting, TheTickStepsTheRunningTransitionAndEndsItAtItsDuration)
{
    const TransitionAnimator::LayoutState from{0.25, 0.7, 0.1, 1, 0, 1};
    const TransitionAnimator::LayoutState to{0.5, 0.2, 0.2, 0, 1, 1};
    TransitionAnimator animator;
    animator.fromState = from;
    animator.toState = to;
    animator.currentValues = from;
    animator.duration = 0.5;
    animator.isAnimating = true;

    const TransitionAnimator::TickLayout mid = animator.stepForTick(50.25, 50.0, false);  // half way: the cubic ease is at 0.5
    EXPECT_TRUE(animator.isAnimating);
    ASSERT_TRUE(mid.layout);
    EXPECT_NEAR(mid.layout->cameraScale, 0.375, 1e-9);
    EXPECT_NEAR(mid.layout->screenOpacity, 0.5, 1e-9);
    EXPECT_TRUE(mid.showScreen);  // fading the screen out: it still shows

    const TransitionAnimator::TickLayout done = animator.stepForTick(50.6, 50.0, false);
    EXPECT_FALSE(animator.isAnimating);
    ASSERT_TRUE(done.layout);
    EXPECT_EQ(*done.layout, to);
    EXPECT_EQ(animator.currentValues, std::optional(to));
    EXPECT_FALSE(animator.stepForTick(50.7, 50.0, false).showScreen) << "the fade-out is over";

    // A start stamped after the tick (a pause in between) does not ease backwards past the start.
    animator.fromState = from;
    animator.toState = to;
    animator.isAnimating = true;
    EXPECT_EQ(animator.stepForTick(10.0, 12.0, true).layout, std::optional(from));
}

TEST(TickRouting, FrameHandlersFeedTheScreenAndAlphaFeedsFromOneCopy)
{
    const QString dir = freshDir(QStringLiteral("handlers"));
    RecordingCapture capture;
    auto screen = std::make_shared<ScreenFeedWriter>(dir + QStringLiteral("/h.screen.mp4"), 160, 90, 1'000'000, false);
    auto alpha = std::make_shared<ScreenAlphaFeedWriter>(dir + QStringLiteral("/h.screen-alpha.mov"), 160, 90, 1'000'000);
    capture.setFeedWriters({.screen = screen, .screenAlpha = alpha});
    const MediaTime s = MediaTime::fromSeconds(20, 600);
    capture.pipeline().startFeedSessions(s);

    PixelBufferRef frame = PixelBuffer::create(PixelFormat::BGRA, 160, 90);
    frame->fill(0xFF00FF00);
    auto at = [&](int i) { return MediaTime::fromSeconds(20 + i / 30.0, 600); };
    auto ready = [&] { return waitUntil([&] { return writerReady(screen) && writerReady(alpha); }, std::chrono::seconds(20)); };

    ASSERT_TRUE(ready());
    capture.pipeline().routePostAnnotationFrame(frame, at(0));  // both feeds
    ASSERT_TRUE(ready());
    capture.pipeline().routePostAnnotationFrame(nullptr, at(1));  // a frame-less delayed tick: screen feed black only
    ASSERT_TRUE(ready());
    capture.pipeline().routePreCursorFrame(frame, at(2));  // pre-cursor: alpha only
    ASSERT_TRUE(ready());
    capture.pipeline().routePreCursorFrame(nullptr, at(3));  // nothing
    EXPECT_EQ(framesOf(screen), 2);
    EXPECT_EQ(framesOf(alpha), 2);

    // The capture buffer is free once handed on: changing it does not change what was written.
    frame->fill(0xFF0000FF);
    screen->finish();
    alpha->finish();
    const QByteArray first = decodeFirstFrameBGRA(screen->outputPath(), 0);
    ASSERT_EQ(first.size(), 160 * 90 * 4);
    EXPECT_GT(pixel(first, 160, 80, 45)[1], 200);
    EXPECT_LT(pixel(first, 160, 80, 45)[0], 40);
    const QByteArray black = decodeFirstFrameBGRA(screen->outputPath(), 1);
    ASSERT_EQ(black.size(), 160 * 90 * 4);
    EXPECT_LT(pixel(black, 160, 80, 45)[1], 30);
}

TEST(TickRouting, SessionStartStartsEveryFeedAndSystemAudioReachesItsFeed)
{
    const QString dir = freshDir(QStringLiteral("sessions"));
    RecordingCapture capture;
    auto micWriter = std::make_shared<MicAudioWriter>();
    auto micFeed = std::make_shared<AudioFeedWriter>(dir + QStringLiteral("/s.mic.m4a"), 1, 64000);
    auto systemFeed = std::make_shared<AudioFeedWriter>(dir + QStringLiteral("/s.system.m4a"), 2, 128000);
    auto camera = std::make_shared<CameraFeedWriter>(dir + QStringLiteral("/s.camera.mp4"), 5'000'000, false, false);
    capture.setFeedWriters({.camera = camera, .mic = micFeed, .systemAudio = systemFeed});

    const MediaTime s = MediaTime::fromSeconds(321.5, 600);
    capture.pipeline().setMicAudioWriter(micWriter);
    capture.pipeline().startFeedSessions(s);
    EXPECT_EQ(micWriter->sessionStartTime(), std::optional<MediaTime>(s));
    EXPECT_TRUE(micFeed->writingQueue().syncResult<bool>([&] { return micFeed->isSessionStarted(); }));
    EXPECT_TRUE(systemFeed->writingQueue().syncResult<bool>([&] { return systemFeed->isSessionStarted(); }));
    EXPECT_TRUE(camera->writingQueue().syncResult<bool>([&] { return camera->isSessionStarted(); }));

    // One second of a 440 Hz tone, handed on in blocks at their frame positions from zero.
    for (int64_t block = 0; block < 48000; block += 4800) {
        std::vector<float> samples(4800 * 2);
        for (int64_t i = 0; i < 4800; ++i)
            samples[size_t(i) * 2] = samples[size_t(i) * 2 + 1]
                = 0.4f * float(std::sin(2 * M_PI * 440.0 * double(block + i) / 48000.0));
        ASSERT_TRUE(waitUntil([&] { return systemFeed->writingQueue().syncResult<bool>([&] { return systemFeed->isReadyForMoreMediaData(); }); },
                              std::chrono::seconds(20)));
        capture.pipeline().forwardSystemAudioToFeed(samples, block);
    }
    EXPECT_TRUE(systemFeed->finish());
    micFeed->cancel();
    camera->finish();
    EXPECT_NEAR(ffprobeDuration(systemFeed->outputPath()), 1.0, 0.1);
    EXPECT_GT(audioRms(systemFeed->outputPath(), 0.2, 0.5), 0.2);
}

// The microphone's blocks that came before the session start go out once it is known, from its
// own queue: the microphone's file must have taken its start before any of them reaches it, or it
// drops them. With that queue held, the file still starts; then the tone is there from frame 0.
TEST(TickRouting, HeldMicrophoneBlocksReachTheMicFeedFromItsStart)
{
    const QString dir = freshDir(QStringLiteral("held"));
    RecordingCapture capture;
    auto micWriter = std::make_shared<MicAudioWriter>();
    auto micFeed = std::make_shared<AudioFeedWriter>(dir + QStringLiteral("/h.mic.m4a"), 1, 64000);
    capture.setFeedWriters({.mic = micFeed});
    capture.pipeline().setMicAudioWriter(micWriter);
    micWriter->onRawSample = [&capture](const SampleBuffer& b) { capture.pipeline().routeRawMicSample(b); };

    // One second of a 660 Hz tone, in blocks of 0.1 s from the session start on, sent before it.
    const MediaTime s = MediaTime::fromSeconds(40, 48000);
    for (int64_t block = 0; block < 48000; block += 4800) {
        std::vector<float> tone(4800);
        for (int64_t i = 0; i < 4800; ++i)
            tone[size_t(i)] = 0.4f * float(std::sin(2 * M_PI * 660.0 * double(block + i) / 48000.0));
        const SampleBuffer b = SampleBuffer::fromFloats(tone, 1, 48000, s + MediaTime(block, 48000));
        micWriter->processingQueue().sync([&] { micWriter->process(b); });
    }
    std::promise<void> release;
    micWriter->processingQueue().async([held = release.get_future().share()] { held.wait(); });
    std::thread start([&] { capture.pipeline().startFeedSessions(s); });
    EXPECT_TRUE(waitUntil([&] { return micFeed->writingQueue().syncResult<bool>([&] { return micFeed->isSessionStarted(); }); },
                          std::chrono::seconds(20)))
        << "the microphone's file waited for the microphone's writer to start";
    release.set_value();
    start.join();
    micWriter->processingQueue().sync([] {});
    ASSERT_TRUE(micFeed->finish());
    const std::vector<float> mono = decodeAudioOnTimeline(micFeed->outputPath());
    for (double from = 0; from < 0.85; from += 0.1)
        EXPECT_GT(toneAmplitude(mono, 660.0, from, from + 0.1), 0.2) << "the tone at " << from << " s";
}

namespace {

// The grey of the middle of each frame of a video with the frame's own time, in the file's order.
std::vector<std::pair<double, int>> timedGreys(const QString& path)
{
    const QByteArray raw = runProgram(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                       QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
                                       QStringLiteral("passthrough"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                       QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-")});
    const std::vector<ProbedFrame> frames = ffprobeFrames(path, QStringLiteral("v:0"));
    const qsizetype size = qsizetype(TickRig::W) * TickRig::H * 4;
    std::vector<std::pair<double, int>> out;
    for (size_t i = 0; i < frames.size() && qsizetype(i + 1) * size <= raw.size(); ++i)
        out.emplace_back(frames[i].pts, pixel(raw.mid(qsizetype(i) * size, size), TickRig::W, TickRig::W / 2, TickRig::H / 2)[1]);
    return out;
}

} // namespace

// A late tick, after one that a feed lacks (its queue full) and the composite kept: every file
// puts it in one slot of the frame grid. Left to each encoder, the late tick took the slot after
// the composite's last frame there, but a slot later in the feed, which then dropped the on-time
// tick after it: at that time the feed held an older picture than the composite, and a re-render
// reading the feed at the composite's frame times showed it.
TEST(TickRouting, ALateTickTakesTheSameSlotInTheCompositeAndAFeedThatLackedTheTickBefore)
{
    TickRig rig(QStringLiteral("late-tick"));
    rig.animator.currentValues = TransitionAnimator::LayoutState{0, 0, 0, 1, 0, 0};  // the screen alone
    // Tick i shows grey 30 + 12 i.
    const auto showTick = [&](int i) {
        const uint32_t g = uint32_t(30 + 12 * i);
        rig.showScreen(0xFF000000u | g << 16 | g << 8 | g);
    };
    for (int i = 0; i < 9; ++i) {
        showTick(i);
        rig.tick(i);
    }
    // The alpha feed's queue held: of ticks 9 to 11 it keeps what its queue holds, the newest (a
    // feed that is behind drops the oldest); the composite and the other feeds take all three.
    std::promise<void> gate;
    rig.alpha->writingQueue().async([held = gate.get_future().share()] { held.wait(); });
    for (int i = 9; i < 12; ++i) {
        ASSERT_TRUE(waitUntil([&] { return rig.output->isVideoInputReadyForTesting() && writerReady(rig.screen) && writerReady(rig.camera); },
                              std::chrono::seconds(20)));
        showTick(i);
        rig.tickAt(TickRig::tickTime(i));
    }
    // Longer than a feed's frames wait before a newer one makes them stale: those waiting are written.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    gate.set_value();
    // Tick 12 fires 0.6 of a frame late; 13 and 14 on time.
    showTick(12);
    ASSERT_TRUE(waitUntil([&] { return rig.output->isVideoInputReadyForTesting() && writerReady(rig.screen) && writerReady(rig.alpha) && writerReady(rig.camera); },
                          std::chrono::seconds(20)));
    rig.tickAt(TickRig::tickTime(12) + 0.6 / 30);
    for (int i = 13; i < 16; ++i) {
        showTick(i);
        rig.tick(i);
    }
    rig.finish();

    const std::vector<std::pair<double, int>> composite = timedGreys(rig.output->outputURL());
    ASSERT_EQ(composite.size(), 16u);
    for (const QString& feed : {rig.alpha->outputPath(), rig.screen->outputPath()}) {
        SCOPED_TRACE(feed.toStdString());
        const std::vector<std::pair<double, int>> frames = timedGreys(feed);
        int heldTicksTaken = 0;
        for (const auto& [t, grey] : frames) {
            for (int i = 9; i < 12; ++i)
                heldTicksTaken += std::abs(t - i / 30.0) < 1e-3 ? 1 : 0;
            const auto same = std::find_if(composite.begin(), composite.end(),
                                           [&](const std::pair<double, int>& c) { return std::abs(c.first - t) < 1e-3; });
            ASSERT_NE(same, composite.end()) << "the feed has a frame at " << t << " s, the composite none";
            EXPECT_NEAR(grey, same->second, 6) << "at " << t << " s";
        }
        if (feed == rig.alpha->outputPath())
            EXPECT_LT(heldTicksTaken, 3) << "the held feed took every tick it was held for";
        // The late tick is in its own slot and the tick after it in the next, in each file.
        for (const auto& [slot, grey] : {std::pair{12, 30 + 12 * 12}, std::pair{13, 30 + 12 * 13}}) {
            const auto at = std::find_if(frames.begin(), frames.end(),
                                         [&](const std::pair<double, int>& f) { return std::abs(f.first - slot / 30.0) < 1e-3; });
            ASSERT_NE(at, frames.end()) << "no frame in slot " << slot;
            EXPECT_NEAR(at->second, grey, 6) << "slot " << slot;
        }
    }
}
