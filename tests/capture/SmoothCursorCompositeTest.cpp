// The smooth cursor inside the composite writer: synthetic screen frames and cursor events go
// through the delay line; the glyph and the ripples are read back from the frames the screen feed
// receives, and frame counts from the written composite.

#include "MediaProbe.h"
#include "RoutesProbe.h"
#include "TestSupport.h"

#include "capture/StreamOutput.h"
#include "cursor/MouseTracker.h"
#include "platform/MainThread.h"
#include "platform/input/HostClock.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelConversion.h"

#include <QDir>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

using namespace orvel;
using namespace orvel::test;
using Reason = CursorDegradeDecision::Reason;

namespace {

constexpr int W = 320;
constexpr int H = 240;
constexpr uint32_t kScreen = 0xFF102040;

CapturedGlyph redGlyph()
{
    CapturedGlyph g;
    g.image = QImage(24, 24, QImage::Format_ARGB32_Premultiplied);
    g.image.fill(Qt::red);
    g.hotspotNorm = {0, 0};
    g.oversample = 3;  // drawn 8 x 8
    g.scale = 1;
    return g;
}

// The red glyph's top-left corner in a frame, or none when no glyph was drawn.
std::optional<QPoint> glyphAt(const QImage& img)
{
    int minX = img.width(), minY = img.height(), n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60) {
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                ++n;
            }
        }
    if (n == 0)
        return std::nullopt;
    return QPoint(minX, minY);
}

// Pixels around a point that differ from the plain screen colour (a ripple drawn there), as the
// frame shows it in its bottom-right corner.
int changedAround(const QImage& img, QPoint c, int radius)
{
    const QRgb plain = img.pixel(img.width() - 1, img.height() - 1);
    int n = 0;
    for (int y = std::max(0, c.y() - radius); y < std::min(img.height(), c.y() + radius); ++y)
        for (int x = std::max(0, c.x() - radius); x < std::min(img.width(), c.x() + radius); ++x)
            n += img.pixel(x, y) != plain;
    return n;
}

// A frame the screen feed was handed, as pixels (frames may leave the delay line as the
// encoders' I420 pictures).
QImage pictureOf(const PixelBufferRef& frame)
{
    if (!frame)
        return {};
    if (frame->format() == PixelFormat::BGRA)
        return frame->imageView().copy();
    const PixelBufferRef pixels = PixelBuffer::create(PixelFormat::BGRA, frame->width(), frame->height());
    EXPECT_TRUE(convertPixels(*frame, *pixels));
    return pixels->imageView().copy();
}

struct Seen {
    MediaTime pts;
    QImage image;  // null when the tick had no screen
};

// One writer fed like the capture controller feeds it: cursor events from "the recorder", then
// the frame-clock tick on the writing queue with a plain screen and a stage.
class SmoothCursorComposite : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = QDir(scratchDir()).filePath(QString::fromStdString(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        out = std::make_unique<StreamOutput>(W, H, VideoBitRate{1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
        ASSERT_FALSE(out->setupError());
        stage = PixelBuffer::create(PixelFormat::BGRA, W, H);
        stage->fill(0xFF000000);
        out->setRecordingBounds(QRectF(0, 0, W, H), H, 1);
        routes.onPostAnnotationFrame = [this](PixelBufferRef frame, MediaTime pts) {
            std::lock_guard lock(m);
            seen.push_back({pts, pictureOf(frame)});
        };
        out->setRoutes(&routes);
        out->smoothCursor().setOnCursorPolishDegraded([this](Reason r, std::optional<double> last) {
            EXPECT_TRUE(isMainThread());
            degraded.emplace_back(r, last);
        });
        MouseTracker::shared().stateStorage().clear();
    }

    void TearDown() override { MouseTracker::shared().stateStorage().clear(); }

    void enableSmoothCursor()
    {
        StreamOutput::SmoothCursorConfiguration c;
        c.enabled = true;
        c.glyph = redGlyph();
        c.mode = CursorCaptureMode::display(1);
        out->smoothCursor().configureSmoothCursor(c);
        ASSERT_TRUE(out->smoothCursor().isCursorDelayActive());
    }

    static MediaTime tickTime(int i) { return MediaTime(600 * 100 + i * 20, 600); }

    // Tick i: the recorder's move at the tick's session time, then the tick itself. The producer
    // waits for the encoder so that no tick is lost to a busy encoder.
    bool tick(int i, std::optional<QPointF> cursorUV, bool screen = true) { return tick(i, cursorUV, screen, nullptr); }

    // A tick with the given screen frame (the capture's, which it may go on holding).
    bool tick(int i, std::optional<QPointF> cursorUV, bool screen, PixelBufferRef frame)
    {
        if (cursorUV)
            out->smoothCursor().enqueueCursorEvent(CursorRecorderEvent::ofMove({i / 30.0, cursorUV->x(), cursorUV->y()}), 0);
        if (out->getSessionStartTime()) {
            EXPECT_TRUE(waitUntil([&] { return out->isVideoInputReadyForTesting(); }, std::chrono::seconds(20)));
        }
        if (screen && !frame) {
            frame = PixelBuffer::create(PixelFormat::BGRA, W, H);
            frame->fill(kScreen);
        }
        bool delayed = false;
        out->writingQueue().sync([&] {
            delayed = out->processFrameClockTick(tickTime(i), frame, QImage(), stage, CompositeLayoutState{}, std::nullopt,
                                                 QRect(0, 0, W, H));
        });
        return delayed;
    }

    std::vector<Seen> seenFrames()
    {
        std::lock_guard lock(m);
        return seen;
    }

    // Frames in the composite, each time once. A drain at a pause or the stop waits a fixed
    // budget for the encoder and drops what still finds it busy, which a loaded machine can
    // reach: every tick is then written or counted as dropped, never lost uncounted.
    void expectWrittenFrames(int ticks)
    {
        const int64_t dropped = out->smoothCursor().cursorDrainDropCount();
        EXPECT_EQ(out->frameCount() + dropped, ticks);
        const auto frames = ffprobeFrames(out->outputURL(), "v:0");
        EXPECT_EQ(int(frames.size()), out->frameCount());
        std::set<long> times;
        for (const auto& f : frames)
            times.insert(std::lround(f.pts * 1000));
        EXPECT_EQ(int64_t(times.size()), out->frameCount()) << "no frame written twice";
    }

    QString dir;
    RoutesProbe routes;  // outlives out
    std::unique_ptr<StreamOutput> out;
    PixelBufferRef stage;
    std::mutex m;
    std::vector<Seen> seen;
    std::vector<std::pair<Reason, std::optional<double>>> degraded;
};

}  // namespace

TEST_F(SmoothCursorComposite, CursorIsDrawnAtTheSolvedPositionAfterTheDelay)
{
    enableSmoothCursor();
    const int ticks = 90;
    for (int i = 0; i < ticks; ++i) {
        // Rest at (0.25, 0.5), then a jump to (0.75, 0.5) that the spring smooths out.
        EXPECT_TRUE(tick(i, QPointF(i < 40 ? 0.25 : 0.75, 0.5)));
        if (i == 8) {
            EXPECT_TRUE(seenFrames().empty()) << "a display capture holds 9 frames back";
        }
    }
    std::vector<Seen> frames = seenFrames();
    ASSERT_EQ(int(frames.size()), ticks - 9);
    for (size_t k = 0; k < frames.size(); ++k)
        EXPECT_EQ(frames[k].pts, tickTime(int(k))) << "each frame keeps its own tick's time";

    // At rest the solved cursor is the raw position: glyph hot spot on (80, 120).
    for (int k = 5; k < 35; ++k) {
        auto at = glyphAt(frames[size_t(k)].image);
        ASSERT_TRUE(at) << k;
        EXPECT_NEAR(at->x(), 80, 1) << k;
        EXPECT_NEAR(at->y(), 120, 1) << k;
    }
    // After the jump the glyph glides: positions in between, never backwards, then at rest again.
    // (The frames are 4:2:0 pictures: a glyph's edge is seen to within the chroma's two pixels.)
    int between = 0, lastX = 0;
    for (int k = 38; k < int(frames.size()); ++k) {
        auto at = glyphAt(frames[size_t(k)].image);
        ASSERT_TRUE(at) << k;
        EXPECT_GE(at->x(), lastX - 2) << k;
        lastX = at->x();
        between += at->x() > 85 && at->x() < 235;
    }
    EXPECT_GE(between, 2) << "the smoothed path passes between the two positions";
    auto last = glyphAt(frames.back().image);
    ASSERT_TRUE(last);
    EXPECT_NEAR(last->x(), 240, 2);

    ASSERT_TRUE(out->finishWriting());
    EXPECT_EQ(int(seenFrames().size()) + int(out->smoothCursor().cursorDrainDropCount()), ticks) << "the stop drains the line";
    expectWrittenFrames(ticks);
    processEvents(std::chrono::milliseconds(20));
    EXPECT_TRUE(degraded.empty());
}

TEST_F(SmoothCursorComposite, FramesOverdueAfterSkippedTicksLeaveWithTheNextTick)
{
    // The first ticks, then the clock skips to tick 20: the four waiting frames are older than
    // the line holds frames and go out with that tick, each with its own time and cursor.
    enableSmoothCursor();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(tick(i, QPointF(0.25, 0.5)));
    EXPECT_TRUE(seenFrames().empty());
    EXPECT_TRUE(tick(20, QPointF(0.25, 0.5)));
    std::vector<Seen> frames = seenFrames();
    ASSERT_EQ(frames.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(frames[size_t(k)].pts, tickTime(k));
        const std::optional<QPoint> at = glyphAt(frames[size_t(k)].image);
        ASSERT_TRUE(at) << k;
        EXPECT_NEAR(at->x(), 80, 1) << k;
    }
    for (int i = 21; i < 40; ++i)
        tick(i, QPointF(0.25, 0.5));
    ASSERT_TRUE(out->finishWriting());
    frames = seenFrames();
    ASSERT_EQ(int(frames.size()) + int(out->smoothCursor().cursorDrainDropCount()), 24);
    for (size_t k = 1; k < frames.size(); ++k)
        EXPECT_LT(frames[k - 1].pts, frames[k].pts) << k;
    expectWrittenFrames(24);
}

TEST_F(SmoothCursorComposite, AFrameStillHeldElsewhereGetsTheCursorOnACopy)
{
    // The capture hands the same buffer to tick after tick while it keeps it as its newest: the
    // cursor must never be drawn into it, or later ticks would carry every earlier cursor.
    enableSmoothCursor();
    const PixelBufferRef held = PixelBuffer::create(PixelFormat::BGRA, W, H);
    held->fill(kScreen);
    const int ticks = 40;
    for (int i = 0; i < ticks; ++i)
        tick(i, QPointF(i < 12 ? 0.1 : 0.9, i < 12 ? 0.2 : 0.8), true, held);
    ASSERT_TRUE(out->finishWriting());

    const QImage capture = held->imageView();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(capture.pixel(x, y), kScreen) << "the held frame was drawn on at " << x << "," << y;
    const std::vector<Seen> frames = seenFrames();
    ASSERT_EQ(int(frames.size()) + int(out->smoothCursor().cursorDrainDropCount()), ticks);
    int glides = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        int red = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const QRgb p = frames[k].image.pixel(x, y);
                red += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
            }
        EXPECT_LE(red, 64) << "one 8 x 8 glyph per frame, not the earlier frames' too: frame " << k;
        glides += k > 12 && glyphAt(frames[k].image) && glyphAt(frames[k].image) != glyphAt(frames[k - 1].image);
    }
    EXPECT_GE(glides, 2) << "the cursor moved while the same screen frame was repeated";
}

TEST_F(SmoothCursorComposite, WaitingFramesAreCompactAndOnlyTheCursorChangesThem)
{
    // A screen of distinct pixels, so that a sample written to the wrong place shows.
    PixelBufferPool capture(PixelFormat::BGRA, W, H, 0, 24);
    auto screenFrame = [&capture] {
        PixelBufferRef f = capture.makeBuffer();
        QImage img = f->imageView();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                img.setPixel(x, y, qRgb((x * 7) & 0xFF, 96 + (y * 3) % 160, (x * y) & 0xFF));  // never the red glyph
        return f;
    };
    const PixelBufferRef reference = screenFrame();
    const PixelBufferRef expected = PixelBuffer::create(PixelFormat::I420, W, H);
    {
        uint8_t* const planes[3] = {expected->data(0), expected->data(1), expected->data(2)};
        const int lineSizes[3] = {expected->stride(0), expected->stride(1), expected->stride(2)};
        convertBGRAToI420(reference->data(0), reference->stride(0), W, H, planes, lineSizes);
    }
    std::vector<PixelBufferRef> handedOn;
    routes.onPostAnnotationFrame = [&](PixelBufferRef frame, MediaTime) {
        std::lock_guard lock(m);
        handedOn.push_back(std::move(frame));
    };
    enableSmoothCursor();
    const int ticks = 20;
    for (int i = 0; i < ticks; ++i) {
        EXPECT_TRUE(tick(i, QPointF(0.25, 0.5), true, screenFrame()));
        if (i >= 9) {
            EXPECT_LE(capture.outstandingCount(), 3) << "the line keeps no capture frame: tick " << i;
        }
    }
    ASSERT_TRUE(out->finishWriting());
    expectWrittenFrames(ticks);

    std::lock_guard lock(m);
    ASSERT_EQ(int(handedOn.size()), ticks);
    // The glyph rests with its top left at (80, 120), 8 x 8; its chroma samples reach one more.
    const QRect glyph(80, 120, 8, 8);
    const QRect touched = glyph.adjusted(-2, -2, 2, 2);
    for (int k = 5; k < ticks; k += 7) {
        SCOPED_TRACE(k);
        const PixelBufferRef& f = handedOn[size_t(k)];
        ASSERT_TRUE(f);
        ASSERT_EQ(f->format(), PixelFormat::I420);
        int lumaOff = 0, chromaOff = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (!touched.contains(x, y))
                    lumaOff += f->data(0)[y * f->stride(0) + x] != expected->data(0)[y * expected->stride(0) + x];
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x)
                if (!touched.intersects(QRect(2 * x, 2 * y, 2, 2)))
                    for (int p : {1, 2})
                        chromaOff += f->data(p)[y * f->stride(p) + x] != expected->data(p)[y * expected->stride(p) + x];
        EXPECT_EQ(lumaOff, 0) << "luma changed away from the cursor";
        EXPECT_EQ(chromaOff, 0) << "chroma changed away from the cursor";
        const QImage picture = pictureOf(f);
        const std::optional<QPoint> at = glyphAt(picture);
        ASSERT_TRUE(at);
        EXPECT_NEAR(at->x(), glyph.x(), 1);
        EXPECT_NEAR(at->y(), glyph.y(), 1);
    }
}

TEST_F(SmoothCursorComposite, FramesWithACameraBubbleWaitCompactToo)
{
    // Neither the capture's frames nor the camera's stay in the line; the bubble is drawn into
    // the composite when the frame leaves, never into the screen feed's frame.
    PixelBufferPool capture(PixelFormat::BGRA, W, H, 0, 24);
    PixelBufferPool camera(PixelFormat::BGRA, 64, 48, 0, 24);
    std::vector<PixelBufferRef> handedOn;
    routes.onPostAnnotationFrame = [&](PixelBufferRef frame, MediaTime) {
        std::lock_guard lock(m);
        handedOn.push_back(std::move(frame));
    };
    CompositeLayoutState layout;
    layout.cameraOffsetX = 0.7;
    layout.cameraOffsetY = 0.05;
    const QRectF b = FrameClockComposer::bubbleRect(layout, W, H);
    const QPoint bubbleCentre(int(b.center().x()), int(H - b.center().y()));
    CameraOverlaySettings overlay;
    overlay.shadowEnabled = false;
    enableSmoothCursor();
    const int ticks = 20;
    for (int i = 0; i < ticks; ++i) {
        out->smoothCursor().enqueueCursorEvent(CursorRecorderEvent::ofMove({i / 30.0, 0.25, 0.5}), 0);
        if (out->getSessionStartTime()) {
            EXPECT_TRUE(waitUntil([&] { return out->isVideoInputReadyForTesting(); }, std::chrono::seconds(20)));
        }
        PixelBufferRef screen = capture.makeBuffer();
        screen->fill(kScreen);
        PixelBufferRef picture = camera.makeBuffer();
        picture->fill(0xFF00FF00);
        const QImage cameraFrame = FrameClockComposer::imageOf(picture);
        picture.reset();
        out->writingQueue().sync([&] {
            EXPECT_TRUE(out->processFrameClockTick(tickTime(i), std::move(screen), cameraFrame, stage, layout, overlay,
                                                   QRect(0, 0, W, H)));
        });
        if (i >= 9) {
            EXPECT_LE(capture.outstandingCount(), 3) << "the line keeps no capture frame: tick " << i;
            EXPECT_LE(camera.outstandingCount(), 2) << "the line keeps no camera frame: tick " << i;
        }
    }
    ASSERT_TRUE(out->finishWriting());
    expectWrittenFrames(ticks);
    {
        std::lock_guard lock(m);
        ASSERT_EQ(int(handedOn.size()), ticks);
        for (int k : {0, 10, ticks - 1}) {
            ASSERT_EQ(handedOn[size_t(k)]->format(), PixelFormat::I420) << k;
            EXPECT_NE(qGreen(pictureOf(handedOn[size_t(k)]).pixel(bubbleCentre)), 255) << "no bubble in the screen feed: " << k;
        }
    }
    const QByteArray composite = decodeFirstFrameBGRA(out->outputURL(), 12);
    ASSERT_EQ(composite.size(), W * H * 4);
    const QImage decoded(reinterpret_cast<const uchar*>(composite.constData()), W, H, W * 4, QImage::Format_RGB32);
    const QRgb inBubble = decoded.pixel(bubbleCentre), beside = decoded.pixel(10, 10);
    EXPECT_TRUE(qGreen(inBubble) > 200 && qRed(inBubble) < 60 && qBlue(inBubble) < 60) << std::hex << inBubble;
    EXPECT_NEAR(qBlue(beside), qBlue(kScreen), 6) << std::hex << beside;
}

TEST_F(SmoothCursorComposite, ClickRipplesAreDrawnWithAndWithoutTheDelayLine)
{
    for (bool smooth : {true, false}) {
        SCOPED_TRACE(smooth ? "delay line" : "immediate");
        if (smooth)
            enableSmoothCursor();
        {
            std::lock_guard lock(m);
            seen.clear();
        }
        MouseTracker::shared().stateStorage().clear();
        out->updateCursorEffects(CursorEffectsSettings{true, 0.4, 60});
        out->setMouseTracker(&MouseTracker::shared());
        const int base = smooth ? 0 : 100;
        for (int i = 0; i < 3; ++i)
            tick(base + i, QPointF(0.1, 0.1));
        // A click in the middle of the recorded area (root coordinates, top left).
        MouseTracker::shared().stateStorage().addClick(200, 60, HostClock::now());
        for (int i = 3; i < 12; ++i)
            tick(base + i, QPointF(0.1, 0.1));
        if (smooth) {
            // The line lets its frames go by their own times as later ticks come; a pause's drain
            // instead has a wall-clock budget that a loaded machine's encoder can run through,
            // dropping what is left. So the twelve frames looked at leave by ticks.
            for (int i = 12; i < 21; ++i)
                tick(base + i, QPointF(0.1, 0.1));
            out->writingQueue().sync([&] { out->setPaused(true, 0.7); });
        }
        const std::vector<Seen> frames = seenFrames();
        ASSERT_GE(frames.size(), 12u);
        if (!smooth)
            ASSERT_EQ(frames.size(), 12u);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(changedAround(frames[size_t(k)].image, QPoint(200, 60), 20), 0) << k;
        EXPECT_GT(changedAround(frames[3].image, QPoint(200, 60), 20), 20) << "the ring starts at the click";
        if (smooth) {
            out->writingQueue().sync([&] { out->resume(MediaTime::zero()); });
            out->smoothCursor().configureSmoothCursor({});
            EXPECT_FALSE(out->smoothCursor().isCursorDelayActive());
        }
    }
    out->updateCursorEffects(std::nullopt);
    ASSERT_TRUE(out->finishWriting());
    expectWrittenFrames(33);
}

TEST_F(SmoothCursorComposite, PauseAndStopDrainTheLineWithoutLosingOrRepeatingFrames)
{
    enableSmoothCursor();
    int i = 0;
    for (; i < 20; ++i)
        tick(i, QPointF(0.5, 0.5));
    EXPECT_EQ(int(seenFrames().size()), 11);
    out->writingQueue().sync([&] {
        out->setPaused(true, i / 30.0);
        out->setPaused(true, i / 30.0);  // a second pause drains nothing more
    });
    const int pauseDrops = int(out->smoothCursor().cursorDrainDropCount());
    EXPECT_EQ(int(seenFrames().size()) + pauseDrops, 20) << "the pause releases every waiting frame";
    EXPECT_EQ(out->frameCount() + pauseDrops, 20);
    // Ticks while paused are refused.
    out->writingQueue().sync([&] {
        EXPECT_FALSE(out->processFrameClockTick(tickTime(99), nullptr, QImage(), stage, {}, std::nullopt, std::nullopt));
    });
    out->writingQueue().sync([&] { out->resume(MediaTime::zero()); });
    // The frame clock excludes the pause: times continue; a tick without a screen passes too.
    for (; i < 45; ++i)
        tick(i, QPointF(0.5, 0.5), i != 30);
    ASSERT_TRUE(out->finishWriting());
    const std::vector<Seen> frames = seenFrames();
    const int drops = int(out->smoothCursor().cursorDrainDropCount());
    ASSERT_EQ(int(frames.size()) + drops, 45);
    // Only the pause's drain may have dropped frames before tick 30.
    EXPECT_TRUE(frames[size_t(30 - pauseDrops)].image.isNull()) << "the screen feed learns that this tick had no screen";
    expectWrittenFrames(45);
    processEvents(std::chrono::milliseconds(20));
    EXPECT_TRUE(degraded.empty());
}

TEST_F(SmoothCursorComposite, StarvedSolverFallsBackToTheCaptureCursorAndReportsOnce)
{
    enableSmoothCursor();
    const int ticks = 60;
    for (int i = 0; i < ticks; ++i)
        tick(i, i < 15 ? std::optional<QPointF>(QPointF(0.5, 0.5)) : std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !degraded.empty(); }));
    EXPECT_FALSE(out->smoothCursor().isCursorDelayActive());
    ASSERT_EQ(degraded.size(), 1u);
    EXPECT_EQ(degraded[0].first, Reason::solverStarvation);
    ASSERT_TRUE(degraded[0].second);
    const auto state = out->smoothCursor().cursorDegradeState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->first, Reason::solverStarvation);
    EXPECT_EQ(state->second, degraded[0].second);

    // Later requests change nothing and report nothing.
    out->smoothCursor().requestCursorDegrade(Reason::fullscreenEntered);
    out->smoothCursor().degradeSmoothCursorForScreenOff(2.0);
    for (int i = ticks; i < ticks + 5; ++i)
        EXPECT_FALSE(tick(i, QPointF(0.2, 0.2))) << "frames take the immediate path";
    processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(degraded.size(), 1u);
    EXPECT_EQ(out->smoothCursor().cursorDegradeState()->first, Reason::solverStarvation);

    const std::vector<Seen> frames = seenFrames();
    ASSERT_EQ(int(frames.size()) + int(out->smoothCursor().cursorDrainDropCount()), ticks + 5);
    EXPECT_TRUE(glyphAt(frames[5].image)) << "smooth while solved";
    for (size_t k = frames.size() - 5; k < frames.size(); ++k)
        EXPECT_FALSE(glyphAt(frames[size_t(k)].image)) << "the capture's own cursor from now on";
    ASSERT_TRUE(out->finishWriting());
    expectWrittenFrames(ticks + 5);
}

TEST_F(SmoothCursorComposite, CursorSettersFromOtherThreadsWhileTicking)
{
    enableSmoothCursor();
    out->smoothCursor().setCursorSessionStartHostTime(HostClock::now());
    out->smoothCursor().setCursorRecorderLiveness([] { return std::optional<double>(HostClock::now()); });
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        for (int i = 0; !done; ++i) {
            out->smoothCursor().enqueueCursorEvent(CursorRecorderEvent::ofMove({i / 120.0, 0.3, 0.3}), 0);
            if (i % 10 == 0)
                out->smoothCursor().enqueueCursorEvent(CursorRecorderEvent::ofClick({i / 120.0, i % 20 == 0}), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread ticker([&] {
        for (int i = 0; i < 40; ++i) {
            auto frame = PixelBuffer::create(PixelFormat::BGRA, W, H);
            frame->fill(kScreen);
            waitUntil([&] { return !out->getSessionStartTime() || out->isVideoInputReadyForTesting(); }, std::chrono::seconds(20));
            out->writingQueue().sync([&] {
                out->processFrameClockTick(tickTime(i), frame, QImage(), stage, {}, std::nullopt, QRect(0, 0, W, H));
            });
        }
        done = true;
    });
    bool on = false;
    while (!done) {
        on = !on;
        out->updateCursorEffects(on ? std::optional<CursorEffectsSettings>(CursorEffectsSettings{true, 0.4, 60}) : std::nullopt);
        out->setMouseTracker(on ? &MouseTracker::shared() : nullptr);
        MouseTracker::shared().stateStorage().addClick(100, 100, HostClock::now());
        processEvents(std::chrono::milliseconds(2));
    }
    ticker.join();
    recorder.join();
    ASSERT_TRUE(out->finishWriting());
    EXPECT_EQ(out->frameCount() + out->smoothCursor().cursorDrainDropCount(), 40);
    // An event still queued when the writer goes is handled before its members go.
    out->smoothCursor().enqueueCursorEvent(CursorRecorderEvent::ofMove({99, 0.1, 0.1}), 0);
    out.reset();
}

TEST_F(SmoothCursorComposite, PrimaryPressUnderTheCameraBubbleFadesItOut)
{
    // Bubble at the bottom right (canvas origin bottom left); the cursor rests inside it.
    CompositeLayoutState layout;
    layout.cameraScale = 0.25;
    layout.cameraOffsetX = 0.7;
    layout.cameraOffsetY = 0.05;
    const QRectF bubble = FrameClockComposer::bubbleRect(layout, W, H);
    const QPointF uv((bubble.center().x()) / W, 1 - bubble.center().y() / H);
    QImage camera(64, 48, QImage::Format_ARGB32_Premultiplied);
    camera.fill(Qt::green);
    CameraOverlaySettings overlay;
    overlay.shadowEnabled = false;
    for (bool click : {false, true}) {
        SCOPED_TRACE(click ? "click" : "no click");
        StreamOutput o(W, H, {1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_second.mp4")));
        StreamOutput::SmoothCursorConfiguration c;
        c.enabled = true;
        c.glyph = redGlyph();
        c.mode = CursorCaptureMode::display(1);
        o.smoothCursor().configureSmoothCursor(c);
        for (int i = 0; i < 45; ++i) {
            o.smoothCursor().enqueueCursorEvent(CursorRecorderEvent::ofMove({i / 30.0, uv.x(), uv.y()}), 0);
            if (click && i == 30) {
                o.smoothCursor().enqueueCursorEvent(CursorRecorderEvent::ofClick({1.0, true}), 0);
                o.smoothCursor().enqueueCursorEvent(CursorRecorderEvent::ofClick({1.05, false}), 0);
            }
            if (o.getSessionStartTime()) {
                EXPECT_TRUE(waitUntil([&] { return o.isVideoInputReadyForTesting(); }, std::chrono::seconds(20)));
            }
            auto frame = PixelBuffer::create(PixelFormat::BGRA, W, H);
            frame->fill(kScreen);
            o.writingQueue().sync([&] {
                o.processFrameClockTick(tickTime(i), frame, camera, stage, layout, overlay, QRect(0, 0, W, H));
            });
        }
        ASSERT_TRUE(o.finishWriting());
        EXPECT_EQ(o.frameCount(), 45);
        const auto keyframes = o.smoothCursor().cameraOcclusionTimeline().keyframes;
        if (click) {
            ASSERT_FALSE(keyframes.empty()) << "the press under the bubble starts a fade";
            EXPECT_LT(keyframes.front().t, 1.0) << "the fade begins before the press";
        } else {
            EXPECT_TRUE(keyframes.empty());
        }
    }
}
