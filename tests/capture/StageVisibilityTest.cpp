// The stage background is drawn only when some of it shows. The same ticks are recorded twice,
// once with the stage drawn for every tick and once on demand; the decoded composites must match
// and the on-demand run must draw exactly when the screen leaves part of the canvas to the stage.

#include "MediaProbe.h"
#include "TestSupport.h"

#include "capture/FrameClockComposer.h"
#include "capture/StreamOutput.h"
#include "cursor/MouseTracker.h"
#include "stage/StageBackgroundRenderer.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvel;
using namespace orvel::test;

namespace {

// A stage drawn on demand by the given function.
class CountedStage final : public StreamOutput::StageSource {
public:
    explicit CountedStage(std::function<PixelBufferRef()> render) : m_render(std::move(render)) {}
    PixelBufferRef renderStage() const override { return m_render(); }

private:
    std::function<PixelBufferRef()> m_render;
};

constexpr int W = 320;
constexpr int H = 240;
constexpr int kTicks = 12;
// Two encodes of the same pictures differ by rounding at most; a stage drawn black where it
// shows, or a background under the screen, is tens of levels away.
constexpr double kSameFrame = 1.0;

struct Case {
    const char* name;
    QSize screen;  // empty: the tick has no screen frame
    double screenOpacity;
    bool smoothCursor;
    bool stageShows;
};

CapturedGlyph glyph()
{
    CapturedGlyph g;
    g.image = QImage(24, 24, QImage::Format_ARGB32_Premultiplied);
    g.image.fill(Qt::red);
    g.oversample = 3;
    g.scale = 1;
    return g;
}

// Mean absolute difference of two decoded BGRA frames, in levels of 255 per colour channel.
double meanDifference(const QByteArray& a, const QByteArray& b)
{
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (i % 4 != 3)
            sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
    return sum / double(a.size() / 4 * 3);
}

struct Recorded {
    QString path;
    int stageRenders = 0;
    int64_t frames = 0;
};

// Records the case's ticks; `onDemand` hands the writer the renderer, otherwise a drawn stage.
Recorded record(const Case& c, bool onDemand, const QString& dir)
{
    Recorded run;
    StreamOutput out(W, H, {1'000'000, 2'000'000}, 30, false, false, QDir(dir).filePath(QStringLiteral("Tavimo_Recording_test.mp4")));
    EXPECT_FALSE(out.setupError());
    out.setRecordingBounds(QRectF(0, 0, W, H), H, 1);
    if (c.smoothCursor) {
        StreamOutput::SmoothCursorConfiguration config;
        config.enabled = true;
        config.glyph = glyph();
        config.mode = CursorCaptureMode::display(1);
        out.smoothCursor().configureSmoothCursor(config);
    }
    StageBackgroundRenderer renderer(StageBackground::defaultBackground(), W, H);
    QImage camera(64, 48, QImage::Format_ARGB32_Premultiplied);
    camera.fill(Qt::green);
    CameraOverlaySettings overlay;
    CompositeLayoutState layout;
    layout.screenOpacity = c.screenOpacity;
    layout.cameraOffsetX = 0.7;
    layout.cameraOffsetY = 0.05;

    for (int i = 0; i < kTicks; ++i) {
        if (out.getSessionStartTime()) {
            EXPECT_TRUE(waitUntil([&] { return out.isVideoInputReadyForTesting(); }, std::chrono::seconds(20)));
        }
        PixelBufferRef screen;
        if (!c.screen.isEmpty()) {
            screen = PixelBuffer::create(PixelFormat::BGRA, c.screen.width(), c.screen.height());
            QImage view = screen->imageView();
            view.fill(QColor(30, 60, 120));
            view.setPixel((i * 7) % c.screen.width(), c.screen.height() / 2, 0xFFFFFF00);
        }
        const double t = i / 30.0;
        const MediaTime pts = MediaTime::fromSeconds(100 + t, 600);
        const QRect content(QPoint(0, 0), c.screen);
        out.writingQueue().sync([&] {
            if (onDemand) {
                const CountedStage stage([&] {
                    ++run.stageRenders;
                    return FrameClockComposer::bufferOf(renderer.renderPixelBuffer(t));
                });
                out.processFrameClockTick(pts, screen, camera, stage, layout, overlay, content);
            } else {
                out.processFrameClockTick(pts, screen, camera,
                                          FrameClockComposer::bufferOf(renderer.renderPixelBuffer(t)), layout, overlay,
                                          content);
            }
        });
    }
    EXPECT_TRUE(out.finishWriting());
    run.frames = out.frameCount();
    run.path = out.outputURL();
    return run;
}

}  // namespace

TEST(StageVisibility, StageIsDrawnOnlyWhereItShowsAndTheCompositeIsUnchanged)
{
    const Case cases[] = {
        {"screen fills the canvas", {W, H}, 1, false, false},
        {"smaller screen of the canvas's shape", {W / 2, H / 2}, 1, false, false},
        {"narrower screen leaves bars", {W / 2, H}, 1, false, true},
        {"screen fading", {W, H}, 0.5, false, true},
        {"no screen", {}, 1, false, true},
        {"delay line, screen fills the canvas", {W, H}, 1, true, false},
        {"delay line, screen fading", {W, H}, 0.5, true, true},
    };
    MouseTracker::shared().stateStorage().clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = QDir(scratchDir()).filePath(QStringLiteral("StageVisibility/%1").arg(QString::fromUtf8(c.name)));
        QDir(base).removeRecursively();
        QDir().mkpath(base + QStringLiteral("/drawn"));
        QDir().mkpath(base + QStringLiteral("/onDemand"));
        const Recorded drawn = record(c, false, base + QStringLiteral("/drawn"));
        const Recorded onDemand = record(c, true, base + QStringLiteral("/onDemand"));

        EXPECT_EQ(onDemand.stageRenders, c.stageShows ? kTicks : 0);
        ASSERT_EQ(drawn.frames, kTicks);
        ASSERT_EQ(onDemand.frames, kTicks);
        for (int frame : {0, kTicks / 2, kTicks - 1}) {
            const QByteArray a = decodeFirstFrameBGRA(drawn.path, frame);
            const QByteArray b = decodeFirstFrameBGRA(onDemand.path, frame);
            ASSERT_EQ(a.size(), W * H * 4) << "frame " << frame;
            ASSERT_EQ(b.size(), a.size()) << "frame " << frame;
            EXPECT_LT(meanDifference(a, b), kSameFrame) << "frame " << frame;
        }
    }
    MouseTracker::shared().stateStorage().clear();
}
