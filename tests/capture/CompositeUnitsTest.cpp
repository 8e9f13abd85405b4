#include "TestSupport.h"

#include "capture/AudioMixBus.h"
#include "capture/CompositeFrameBuilder.h"
#include "capture/EncoderStallMonitor.h"
#include "capture/FrameClockComposer.h"
#include "capture/LetterboxFillCompositor.h"
#include "capture/ScreenFrameReceiver.h"
#include "platform/media/PixelConversion.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orvel;

namespace {
std::vector<float> constant(int frames, float v)
{
    return std::vector<float>(size_t(frames) * 2, v);
}
}  // namespace

TEST(AudioMixBus, SumsSourcesAndReleasesWhenEveryExpectedSourceArrived)
{
    AudioMixBus bus(true, true, 24000);
    bus.tick(0);
    bus.push(AudioMixBus::Source::system, constant(480, 0.25f), 0);
    EXPECT_FALSE(bus.drain(false)) << "the microphone is expected and has not delivered";
    bus.push(AudioMixBus::Source::microphone, constant(480, 0.5f), 0);
    auto block = bus.drain(false);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->startFrame, 0);
    ASSERT_EQ(block->samples.size(), 960u);
    EXPECT_FLOAT_EQ(block->samples[0], 0.75f);
    EXPECT_EQ(bus.baseFrame(), bus.flushFrame());

    // A late block contributes only from the release point on; one entirely before changes only
    // the high-water mark.
    bus.push(AudioMixBus::Source::system, constant(960, 0.1f), 0);
    bus.push(AudioMixBus::Source::microphone, constant(100, 0.1f), 0);
    EXPECT_EQ(bus.micHigh(), 480);
    bus.push(AudioMixBus::Source::microphone, constant(480, 0.1f), 480);
    block = bus.drain(false);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->startFrame, 480);
    EXPECT_EQ(block->samples.size(), 960u);
    EXPECT_FLOAT_EQ(block->samples[2], 0.2f);
}

TEST(AudioMixBus, SilentExpectedSourceLagsHalfASecondAndFinalDrainTakesAll)
{
    AudioMixBus bus(true, true, 24000);
    bus.tick(0);
    for (int i = 0; i < 100; ++i) {
        bus.push(AudioMixBus::Source::system, constant(480, 0.3f), int64_t(i) * 480);
        bus.tick(int64_t(i + 1) * 480);
        bus.drain(false);
    }
    EXPECT_EQ(bus.flushFrame(), 48000 - 24000) << "released 0.5 s behind, silence for the missing microphone";
    auto rest = bus.drain(true);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->startFrame + int64_t(rest->samples.size() / 2), 48000);
    bus.markFinished();
    bus.push(AudioMixBus::Source::system, constant(480, 0.3f), 48000);
    EXPECT_FALSE(bus.drain(true));
}

TEST(AudioMixBus, SourcesNotHeardYetAreSilentAsFarAsToldAndTheFirstBlockKeepsItsPlace)
{
    using Loss = AudioMixBus::Loss;
    constexpr auto mic = AudioMixBus::Source::microphone;
    constexpr auto system = AudioMixBus::Source::system;
    AudioMixBus bus(true, true, 96000);
    bus.tick(0);
    // A second of picture, neither source heard: silence up to where it was told, no further.
    bus.tick(48000);
    bus.keepUnheardSourcesSilentTo(38400);
    auto block = bus.drain(false);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->startFrame, 0);
    EXPECT_EQ(block->samples.size(), size_t(38400) * 2);
    EXPECT_TRUE(std::all_of(block->samples.begin(), block->samples.end(), [](float x) { return x == 0.0f; }));
    EXPECT_FALSE(bus.drain(false));

    // Never past the clock, however far it is told.
    bus.keepUnheardSourcesSilentTo(50000);
    block = bus.drain(false);
    ASSERT_TRUE(block);
    EXPECT_EQ(bus.flushFrame(), 48000);

    // The microphone's first block straddles the released point: its sound before it is lost,
    // the rest lands on its own frames, with no shift. The computer's sound, still unheard, is
    // silent as far as told and holds the release there.
    bus.push(mic, constant(4800, 0.1f), 45600);
    EXPECT_FALSE(bus.drain(false));
    bus.tick(60000);
    block = bus.drain(false);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->startFrame, 48000);
    ASSERT_EQ(block->samples.size(), size_t(2000) * 2) << "as far as told, now that the clock is past it";
    EXPECT_FLOAT_EQ(block->samples.front(), 0.1f);
    bus.keepUnheardSourcesSilentTo(60000);
    block = bus.drain(false);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->startFrame + int64_t(block->samples.size() / 2), 50400) << "as far as the microphone";

    // The computer's first block comes late as silence: no loss. Once both are heard the told
    // silence no longer moves the release.
    bus.push(system, constant(12000, 0.0f), 40000);
    bus.keepUnheardSourcesSilentTo(200000);
    EXPECT_FALSE(bus.drain(false));
    bus.push(mic, constant(480, 0.1f), 50400);
    block = bus.drain(false);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->startFrame + int64_t(block->samples.size() / 2), 50880) << "as far as both delivered";
    bus.drain(true);
    bus.markFinished();
    EXPECT_EQ(bus.takeLosses(), (std::vector<Loss>{{mic, 45600, 2400}}));
}

TEST(AudioMixBus, SoundTooLateForTheMixIsOneLossPerLateStretch)
{
    // The clock runs on in 10 ms blocks of the computer's sound; the mix waits 0.1 s for a late
    // source. The microphone delivers its first second only when the clock is at one second.
    using Loss = AudioMixBus::Loss;
    constexpr auto mic = AudioMixBus::Source::microphone;
    AudioMixBus bus(true, true, 4800);
    const auto deliver = [&](AudioMixBus::Source source, int64_t from, int64_t to, int64_t step = 480) {
        for (int64_t f = from; f < to; f += step) {
            bus.push(source, constant(480, 0.1f), f);
            bus.tick(f + 480);
            while (bus.drain(false)) {
            }
        }
    };
    bus.tick(0);
    deliver(AudioMixBus::Source::system, 0, 48000);
    ASSERT_EQ(bus.flushFrame(), 48000 - 4800);
    // Blocks a little off their places (a late clock's jitter) still make one stretch, and it is
    // told only once the source is in time again.
    deliver(mic, 0, 24000, 500);
    EXPECT_EQ(bus.takeLosses(), std::vector<Loss>{});
    deliver(mic, 24000, 43000);
    EXPECT_EQ(bus.takeLosses(), std::vector<Loss>{});
    deliver(mic, 43000, 43480);  // straddles the release point: its end is mixed
    EXPECT_EQ(bus.takeLosses(), (std::vector<Loss>{{mic, 0, 43200}}));
    deliver(mic, 42000, 42480);  // sound it delivered before, again: nothing new is lost
    deliver(mic, 43480, 43960);
    EXPECT_EQ(bus.takeLosses(), std::vector<Loss>{});

    // In time: nothing is lost. Then the computer's sound falls behind for good: its loss is told
    // at the end.
    deliver(mic, 43480, 48000);
    for (int64_t f = 48000; f < 96000; f += 480) {
        deliver(mic, f, f + 480);
        deliver(AudioMixBus::Source::system, f, f + 480);
    }
    EXPECT_EQ(bus.takeLosses(), std::vector<Loss>{});
    deliver(mic, 96000, 144000);
    deliver(AudioMixBus::Source::system, 96000, 120000);
    bus.drain(true);
    bus.markFinished();
    EXPECT_EQ(bus.takeLosses(), (std::vector<Loss>{{AudioMixBus::Source::system, 96000, 24000}}));
}

TEST(AudioMixBus, SilenceTooLateForTheMixIsNoLoss)
{
    // The silence a writer fills a source's hole with (a sound server gone for longer than the mix
    // waits) comes late; the hole is the writer's to tell. Sound after it, late too, is lost.
    using Loss = AudioMixBus::Loss;
    constexpr auto mic = AudioMixBus::Source::microphone;
    AudioMixBus bus(false, true, 4800);
    bus.tick(0);
    bus.push(mic, constant(4800, 0.1f), 0);
    bus.tick(48000);
    while (bus.drain(false)) {
    }
    ASSERT_EQ(bus.flushFrame(), 48000 - 4800);
    bus.push(mic, constant(9600, 0.0f), 4800);
    bus.push(mic, constant(4800, 0.1f), 14400);
    bus.push(mic, constant(4800, 0.1f), 48000 - 4800);
    EXPECT_EQ(bus.takeLosses(), (std::vector<Loss>{{mic, 14400, 4800}}));
}

TEST(AudioMixBus, PlacementFarInTheFutureIsCapped)
{
    AudioMixBus bus(true, false, 24000);
    bus.tick(0);
    bus.push(AudioMixBus::Source::system, constant(480, 0.3f), 0);
    bus.push(AudioMixBus::Source::system, constant(480, 0.3f), int64_t(48000) * 3600);  // an hour ahead
    EXPECT_LE(bus.bufferedFrames(), size_t(AudioMixBus::kMaxFutureFrames + 480));
    auto all = bus.drain(true);
    ASSERT_TRUE(all);
    EXPECT_LE(all->samples.size() / 2, size_t(AudioMixBus::kMaxFutureFrames + 480));
}

TEST(AudioMixBus, LimiterCurve)
{
    EXPECT_FLOAT_EQ(limitMixSample(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(limitMixSample(-0.85f), -0.85f);
    EXPECT_NEAR(limitMixSample(0.9499f), 0.9f, 0.001f);
    EXPECT_NEAR(limitMixSample(0.95f), 0.95f, 1e-6f);
    for (float x : {1.0f, 2.0f, 40.0f, -3.0f})
        EXPECT_LE(std::fabs(limitMixSample(x)), 1.0f);
    EXPECT_LT(limitMixSample(-2.0f), -0.95f);
}

TEST(EncoderStallMonitor, WarnsOncePerWriter)
{
    EncoderStallMonitor m;
    int64_t total = 0;
    for (int i = 0; i < 89; ++i)
        EXPECT_FALSE(m.noteDroppedTick(++total, 10));
    m.noteReadyTick();
    for (int i = 0; i < 89; ++i)
        EXPECT_FALSE(m.noteDroppedTick(++total, 10));
    auto stall = m.noteDroppedTick(++total, 12);
    ASSERT_TRUE(stall);
    EXPECT_EQ(*stall, (EncoderStallMonitor::Stall{90, 179, 12}));
    for (int i = 0; i < 200; ++i)
        EXPECT_FALSE(m.noteDroppedTick(++total, 12));
    m.noteReadyTick();
    for (int i = 0; i < 90; ++i)
        EXPECT_FALSE(m.noteDroppedTick(++total, 12));
}

TEST(LetterboxFillCompositor, PassThroughGatesAndGeometry)
{
    LetterboxFillCompositor fill;
    auto src = PixelBuffer::create(PixelFormat::BGRA, 1920, 1080);
    src->fill(0xFF000000);
    {
        QImage img = src->imageView();
        QPainter p(&img);
        p.fillRect(QRect(480, 0, 960, 1080), QColor(0, 200, 0));
        p.fillRect(QRect(480, 0, 960, 20), QColor(200, 0, 0));  // the content's top rows
    }
    EXPECT_EQ(fill.fill(src, QRect(0, 0, 1919, 1079), false), src);
    EXPECT_EQ(fill.fill(src, QRect(0, 0, 10, 500), false), src);
    EXPECT_NE(fill.fill(src, QRect(0, 0, 11, 500), false), src);

    auto out = fill.fill(src, QRect(480, 0, 960, 1080), false);
    ASSERT_NE(out, src);
    EXPECT_EQ(out->size(), src->size());
    const QImage o = out->imageView();
    // Content at scale 1, centred: the red top rows stay on top, green below.
    EXPECT_EQ(o.pixel(960, 5) & 0xFFFFFF, 0xC80000u);
    EXPECT_EQ(o.pixel(960, 540) & 0xFFFFFF, 0x00C800u);
    // The bars hold the blurred content, darkened (green at most 70 %).
    const QColor bar = QColor::fromRgb(o.pixel(100, 540));
    EXPECT_GT(bar.green(), 60);
    EXPECT_LE(bar.green(), 200 * 0.7 + 2);
    EXPECT_EQ(fill.poolWidth(), 1920);

    // Inset: the content shrinks to 92 % of its fit, leaving bars above and below too.
    auto inset = fill.fill(src, QRect(480, 0, 960, 1080), true);
    const QImage i = inset->imageView();
    EXPECT_NE(i.pixel(960, 20) & 0xFFFFFF, 0xC80000u);
    EXPECT_NEAR(int(qGreen(i.pixel(960, 540))), 200, 4);

    auto smaller = PixelBuffer::create(PixelFormat::BGRA, 1280, 720);
    smaller->fill(0xFF0000FF);
    fill.fill(smaller, QRect(100, 0, 600, 720), false);
    EXPECT_EQ(fill.poolWidth(), 1280);
}

TEST(LetterboxFillCompositor, ComposeImagePlacesCropOnTheStage)
{
    QImage screen(200, 100, QImage::Format_ARGB32_Premultiplied);
    screen.fill(Qt::red);
    QImage stage(400, 300, QImage::Format_ARGB32_Premultiplied);
    stage.fill(Qt::blue);
    LetterboxPlacement p;
    p.cropRect = QRectF(0, 0, 200, 100);
    p.scale = 1.0;
    p.offset = QPointF(100, 100);  // bottom-left origin
    p.cornerRadius = 0.5;
    QImage out = LetterboxFillCompositor::composeImage(screen, stage, 400, 300, p);
    EXPECT_EQ(out.pixel(101, 101), QColor(Qt::red).rgb());  // y 100..200 from the top as well
    EXPECT_EQ(out.pixel(50, 50), QColor(Qt::blue).rgb());
    p.cornerRadius = 20;
    out = LetterboxFillCompositor::composeImage(screen, stage, 400, 300, p);
    EXPECT_EQ(out.pixel(101, 101), QColor(Qt::blue).rgb()) << "rounded corner masks the content";
    EXPECT_EQ(out.pixel(200, 150), QColor(Qt::red).rgb());
}

// The recorder stages a frame with composeImage itself: a 4:3 display area in a 16:9 frame is
// inset, rounded and centred on the stage, and a stage of another size is scaled to the canvas,
// corners included.
TEST(LetterboxFillCompositor, TheRecordersStagedFrameIsComposeImage)
{
    constexpr int W = 320, H = 180;
    QImage frame(W, H, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    QPainter(&frame).fillRect(QRect(40, 0, 240, 180), QColor(0, 200, 0));
    QImage stage(W / 2, H / 2, QImage::Format_ARGB32_Premultiplied);
    stage.fill(QColor(0, 0, 200));

    FrameClockComposer composer(W, H);
    std::optional<LetterboxPlacement> placement;
    const QImage recorded = composer.composeFrame(frame, QImage(), stage, {}, std::nullopt, QRectF(40, 0, 240, 180),
                                                  {FrameClockComposer::ContentType::display, false, 1}, 1, &placement);
    ASSERT_TRUE(placement);
    EXPECT_DOUBLE_EQ(placement->scale, 0.92);
    EXPECT_DOUBLE_EQ(placement->cornerRadius, 28.0 * H / 1080);
    EXPECT_EQ(recorded.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              LetterboxFillCompositor::composeImage(frame, stage, W, H, *placement));
    // Content 220.8 x 165.6 from (49.6, 7.2): its rounded corner shows the stage, not black.
    const auto near = [&](int x, int y, QColor want) {
        const QColor got = QColor::fromRgba(recorded.pixel(x, y));
        return std::abs(got.red() - want.red()) <= 4 && std::abs(got.green() - want.green()) <= 4
               && std::abs(got.blue() - want.blue()) <= 4;
    };
    EXPECT_TRUE(near(50, 7, QColor(0, 0, 200)));
    EXPECT_TRUE(near(160, 90, QColor(0, 200, 0)));
    EXPECT_TRUE(near(20, 90, QColor(0, 0, 200)));
}

TEST(ScreenFrameReceiver, HoldsTheNewestFrameAndItsRectangle)
{
    ScreenFrameReceiver receiver;
    EXPECT_FALSE(receiver.latestPixelBuffer());
    auto frame = PixelBuffer::create(PixelFormat::BGRA, 64, 48);
    frame->fill(0xFF112233);
    CapturedFrame f;
    f.buffer = frame;
    f.contentRect = QRect(0, 0, 64, 48);
    receiver.didOutputScreenFrame(f);
    EXPECT_EQ(receiver.latestPixelBuffer(), frame) << "pooled stream frames are held, not copied";

    // A frame without a content rectangle keeps the previous one; a frame without content keeps
    // the previous picture.
    CapturedFrame big;
    big.buffer = PixelBuffer::create(PixelFormat::BGRA, 128, 96);
    receiver.didOutputScreenFrame(big);
    EXPECT_EQ(receiver.latestPixelBuffer()->size(), QSize(128, 96));
    EXPECT_EQ(receiver.currentContentRect(), QRect(0, 0, 64, 48));
    receiver.didOutputScreenFrame(CapturedFrame{});
    EXPECT_EQ(receiver.latestPixelBuffer(), big.buffer);

    int audio = 0;
    receiver.didOutputAudio(SampleBuffer::fromFloats({0, 0}, 2, 48000, MediaTime::zero()));  // unset: dropped
    receiver.onSystemAudioSample = [&](const SampleBuffer&) { ++audio; };
    receiver.didOutputAudio(SampleBuffer::fromFloats({0, 0}, 2, 48000, MediaTime::zero()));
    EXPECT_EQ(audio, 1);
}

namespace {

PixelBufferRef i420Of(const PixelBuffer& bgra)
{
    PixelBufferRef out = PixelBuffer::create(PixelFormat::I420, bgra.width(), bgra.height());
    uint8_t* const planes[3] = {out->data(0), out->data(1), out->data(2)};
    const int lineSizes[3] = {out->stride(0), out->stride(1), out->stride(2)};
    convertBGRAToI420(bgra.data(0), bgra.stride(0), bgra.width(), bgra.height(), planes, lineSizes);
    return out;
}

}  // namespace

// A frame waiting compact gets the camera bubble drawn into its I420 picture when it leaves the
// cursor delay line. Against the composite drawn in pixels and then converted, as frames with a
// bubble were made before, on real pictures (the editor's screenshot as the screen, the panel's
// as the camera): every sample away from the bubble and its shadow is the same, and the bubble's
// surroundings differ by no more than the conversion's rounding.
TEST(CompositeFrameBuilder, BubbleDrawnIntoACompactFrameLooksAsDrawnInPixels)
{
    const QImage shot = QImage(test::sourceDir() + QStringLiteral("/docs/editor.png")).convertToFormat(QImage::Format_RGB32);
    const QImage cameraShot = QImage(test::sourceDir() + QStringLiteral("/docs/panel.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    ASSERT_FALSE(cameraShot.isNull());
    const int W = shot.width() & ~1, H = shot.height() & ~1;
    const PixelBufferRef screen = PixelBuffer::create(PixelFormat::BGRA, W, H);
    {
        QImage view = screen->imageView();
        QPainter p(&view);
        p.drawImage(0, 0, shot);
    }
    screen->pixelsChanged();
    const PixelBufferRef plain = i420Of(*screen);

    struct Case {
        const char* name;
        double offsetX, offsetY, factor;
        bool shadow, mirrored;
    };
    const Case cases[] = {
        {"bottom right with shadow", 0.72, 0.06, 1, true, true},
        {"half faded", 0.40, 0.30, 0.5, true, false},
        {"odd place without shadow", 0.1133, 0.4711, 1, false, true},
        {"over the canvas edge", 0.93, 0.0, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompositeFrameBuilder builder(W, H);
        CompositeLayoutState layout;
        layout.cameraScale = 0.3;
        layout.cameraOffsetX = c.offsetX;
        layout.cameraOffsetY = c.offsetY;
        CameraOverlaySettings overlay;
        overlay.shadowEnabled = c.shadow;
        overlay.mirrored = c.mirrored;

        const QImage screenImage = FrameClockComposer::imageOf(screen);
        const PixelBufferRef drawn = builder.composeDelayed(screen, screenImage, cameraShot, builder.hiddenStage(), layout,
                                                            overlay, std::nullopt, c.factor);
        ASSERT_TRUE(drawn);
        const PixelBufferRef expected = i420Of(*drawn);
        const PixelBufferRef compact = plain->clone();
        ASSERT_TRUE(compact->copyPixels(*plain));
        builder.composeBubbleI420(*compact, builder.bubbleContent(cameraShot, layout, overlay), layout, overlay, c.factor);

        // The bubble in top-left pixels, with room for its shadow.
        const QRectF b = FrameClockComposer::bubbleRect(layout, W, H);
        const QRect bubble = QRect(int(b.x()), int(H - b.y() - b.height()), int(b.width()), int(b.height()));
        const QRect near = bubble.adjusted(-48, -48, 48, 48);
        const QRect shown = bubble & QRect(0, 0, W, H);
        int away = 0, changedNear = 0;
        double squares = 0;
        int64_t samples = 0;
        for (int p = 0; p < 3; ++p) {
            const int sub = p ? 2 : 1;
            for (int y = 0; y < H / sub; ++y)
                for (int x = 0; x < W / sub; ++x) {
                    const int got = compact->data(p)[y * compact->stride(p) + x];
                    const int want = expected->data(p)[y * expected->stride(p) + x];
                    if (!near.intersects(QRect(x * sub, y * sub, sub, sub))) {
                        away += got != want;
                        continue;
                    }
                    changedNear += got != plain->data(p)[y * plain->stride(p) + x];
                    squares += double(got - want) * (got - want);
                    ++samples;
                }
        }
        EXPECT_EQ(away, 0) << "samples changed away from the bubble";
        EXPECT_GT(changedNear, shown.width() * shown.height() / 2) << "the bubble is drawn";
        const double psnr = squares > 0 ? 10 * std::log10(255.0 * 255.0 * double(samples) / squares) : 99;
        EXPECT_GE(psnr, 45.0);
        std::printf("%s: PSNR around the bubble %.1f dB\n", c.name, psnr);
    }
}
