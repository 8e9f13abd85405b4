#include "core/CameraPictureCrop.h"
#include "camera/OverlayCompositor.h"
#include "platform/image/ImageScale.h"
#include "platform/media/CompositionExportSession.h"
#include "platform/media/CompositionRenderLoop.h"
#include "render/ClipCompositionBuilder.h"
#include "render/ZoomVideoCompositor.h"

#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using namespace orvel::test;

namespace {

PixelBufferRef solid(int w, int h, QRgb colour)
{
    PixelBufferRef b = PixelBuffer::create(PixelFormat::BGRA, w, h);
    b->fill(colour);
    return b;
}

struct Rendered {
    bool cancelled = false;
    QImage image;
};

Rendered render(ZoomVideoCompositor& compositor, std::shared_ptr<const VideoCompositionInstruction> instruction, double t,
                std::map<int32_t, PixelBufferRef> frames, QSize size = QSize(320, 180))
{
    std::vector<int32_t> ids;
    for (auto& [id, f] : frames)
        ids.push_back(id);
    auto pool = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, size.width(), size.height(), 1, 2);
    VideoCompositionRequest request(MediaTime::fromSeconds(t, 600), size, std::move(instruction), ids, std::move(frames), pool);
    compositor.startRequest(request);
    EXPECT_TRUE(request.isFinished());
    Rendered r;
    r.cancelled = request.isCancelled();
    if (!r.cancelled)
        r.image = request.result()->imageView().copy();
    return r;
}

std::shared_ptr<ZoomCompositionInstruction> instructionWith(std::shared_ptr<ZoomVideoCompositorRegistrar> registrar)
{
    return std::make_shared<ZoomCompositionInstruction>(MediaTimeRange{MediaTime(0, 1), MediaTime(100, 1)}, std::nullopt,
                                                        std::move(registrar));
}

QRect boundsOf(const QImage& image, const std::function<bool(QRgb)>& match)
{
    QRect r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (match(image.pixel(x, y)))
                r = r.united(QRect(x, y, 1, 1));
    return r;
}

} // namespace

TEST(ZoomVideoCompositor, RoutesUnconfiguredFramesThroughAndCancelsWhatItCannotMake)
{
    ZoomVideoCompositor compositor;
    auto foreign = std::make_shared<VideoCompositionInstruction>(MediaTimeRange{MediaTime(0, 1), MediaTime(9, 1)}, std::nullopt);
    const Rendered passed = render(compositor, foreign, 1, {{1, solid(320, 180, 0xFF336699)}});
    ASSERT_FALSE(passed.cancelled);
    EXPECT_EQ(passed.image.pixel(10, 10), 0xFF336699u);
    // No source at all: black, never what the pool's buffer last held.
    const Rendered black = render(compositor, foreign, 1, {});
    ASSERT_FALSE(black.cancelled);
    EXPECT_EQ(black.image.pixel(5, 5), 0xFF000000u);

    auto registrar = std::make_shared<ZoomVideoCompositorRegistrar>();
    EXPECT_FALSE(render(compositor, instructionWith(registrar), 1, {{1, solid(320, 180, 0xFF336699)}}).cancelled);
    registrar->configure({}, std::nullopt, "preview-single", std::nullopt, {});
    EXPECT_TRUE(render(compositor, instructionWith(registrar), 1, {}).cancelled);
    ZoomVideoCompositorRegistrar::MultiTrackLayout layout;
    layout.screenTrackID = 5;
    registrar->configure({}, std::nullopt, "export", layout, {});
    EXPECT_TRUE(render(compositor, instructionWith(registrar), 1, {{1, solid(320, 180, 0xFF336699)}}).cancelled);
}

TEST(ZoomVideoCompositor, RecordedBubbleShrinksTowardItsBottomOuterCornerAndMirrors)
{
    ZoomVideoCompositor compositor;
    auto registrar = std::make_shared<ZoomVideoCompositorRegistrar>();
    ZoomVideoCompositorRegistrar::MultiTrackLayout layout;
    layout.screenTrackID = 1;
    ZoomVideoCompositorRegistrar::CameraLayout camera;
    camera.cameraTrackID = 2;
    camera.overlay = CameraOverlayRegion{PointD{240, 120}, 40, 0, SizeD{320, 180}};
    camera.cameraShadowEnabled = false;
    camera.shrink.shrinkAmount = 0.5;
    camera.mirrored = true;
    layout.camera = camera;
    ZoomKeyframe k;
    k.id = "z";
    k.startTime = 0;
    k.endTime = 10;
    k.scale = 2;
    k.target = {0.5, 0.5};
    registrar->configure({k}, std::nullopt, "export", layout, {});
    // Camera: left half green, right half red; mirrored it shows red on the left.
    PixelBufferRef cam = solid(80, 60, 0xFF00FF00);
    QImage view = cam->imageView();
    for (int y = 0; y < 60; ++y)
        for (int x = 40; x < 80; ++x)
            view.setPixel(x, y, 0xFFFF0000);
    const Rendered r = render(compositor, instructionWith(registrar), 5, {{1, solid(320, 180, 0xFF000000)}, {2, cam}});
    ASSERT_FALSE(r.cancelled);
    const QRect bubble = boundsOf(r.image, [](QRgb c) { return qRed(c) > 128 || qGreen(c) > 128; });
    // Full size 80 x 60 at (200, 90); weight 1 x 0.5: 40 x 30 keeping the right and bottom edges.
    EXPECT_NEAR(bubble.width(), 40, 1);
    EXPECT_NEAR(bubble.height(), 30, 1);
    EXPECT_NEAR(bubble.right() + 1, 280, 1);
    EXPECT_NEAR(bubble.bottom() + 1, 150, 1);
    EXPECT_GT(qRed(r.image.pixel(bubble.left() + 3, bubble.center().y())), 200);
    EXPECT_GT(qGreen(r.image.pixel(bubble.right() - 3, bubble.center().y())), 200);
}

// The bubble's scale runs on pixman: where the picture shrinks by less than two (or grows) it must
// give QPainter's picture (which it replaced), plain and mirrored, and keep the camera's own
// formats. (Shrinking by two or more it averages whole boxes first, as the recorder's bubble does:
// TheCameraSlotShowsTheRecordedBubblesPictureInPlace.)
TEST(ZoomVideoCompositor, CameraFillMatchesQPainterWithin40dB)
{
    // A camera-like picture: smooth shading, hard edges and fine grain.
    QImage camera(1280, 720, QImage::Format_RGB32);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x)
            camera.setPixel(x, y, qRgb((x * 255) / 1279, (y * 255) / 719, ((x / 40 + y / 40) % 2) * 160 + (x * 7 + y * 13) % 64));
    auto painted = [](const QImage& src, int w, int h, bool mirrored) {
        QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        const double k = std::max(double(h) / src.height(), double(w) / src.width());
        QTransform tr;
        tr.translate(-(src.width() * k - w) / 2, -(src.height() * k - h) / 2);
        if (mirrored)
            tr.translate(src.width() * k, 0);
        tr.scale(mirrored ? -k : k, k);
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.setTransform(tr);
        p.drawImage(QPointF(0, 0), src);
        return out;
    };
    auto psnr = [](const QImage& a, const QImage& b) {
        double sq = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q), qAlpha(p) - qAlpha(q)})
                    sq += d * d;
            }
        const double mse = sq / (4.0 * a.width() * a.height());
        return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    };
    struct Case {
        int w, h;
        bool mirrored;
    };
    for (const QImage& src : {camera, camera.convertToFormat(QImage::Format_ARGB32_Premultiplied)})
        for (const Case c : {Case{800, 450, false}, Case{800, 450, true}, Case{640, 640, true}, Case{500, 700, false},
                             Case{1920, 1080, true}}) {
            const QImage ours = ZoomVideoCompositor::fillRect(src, c.w, c.h, c.mirrored);
            ASSERT_EQ(ours.size(), QSize(c.w, c.h));
            ASSERT_EQ(ours.format(), QImage::Format_ARGB32_Premultiplied);
            EXPECT_GE(psnr(ours, painted(src, c.w, c.h, c.mirrored)), 40)
                << c.w << "x" << c.h << (c.mirrored ? " mirrored" : "") << " format " << src.format();
            EXPECT_EQ(qAlpha(ours.pixel(0, 0)), 255);
            EXPECT_EQ(qAlpha(ours.pixel(c.w - 1, c.h - 1)), 255);
        }
}

// The bubble the recorder draws from the live camera and the one the editor draws again from the
// camera feed (the picture crop-filled to 1280 x 720) show the same picture, for cameras wider,
// narrower and taller than the bubble, mirrored or not, and for the editor's square slot.
TEST(ZoomVideoCompositor, TheFeedsBubbleIsTheRecordedBubble)
{
    auto blocks = [](QSize size) {
        QImage picture(size, QImage::Format_RGB32);
        QPainter p(&picture);
        const int side = std::max(8, size.height() / 12);
        uint32_t seed = 5;
        for (int y = 0; y < size.height(); y += side)
            for (int x = 0; x < size.width(); x += side) {
                seed = seed * 1664525u + 1013904223u;
                p.fillRect(x, y, side, side, QColor::fromRgb(seed | 0xff000000u));
            }
        return picture;
    };
    auto psnrOf = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size() || a.isNull())
            return 0.0;
        double sq = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                    sq += d * d;
            }
        const double mse = sq / (3.0 * a.width() * a.height());
        return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    };
    struct Case {
        QSize camera;
        int w, h;
    };
    for (const Case c : {Case{{1280, 720}, 240, 180}, Case{{640, 480}, 240, 180}, Case{{320, 240}, 360, 268},
                         Case{{480, 640}, 240, 180}, Case{{640, 640}, 320, 240},
                         Case{{640, 480}, 200, 200}})
        for (const bool mirrored : {false, true}) {
            const QImage camera = blocks(c.camera);
            const QImage feed = camera.copy(cameracrop::feedRect(camera.width(), camera.height()))
                                    .scaled(cameracrop::feedWidth, cameracrop::feedHeight, Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation);
            const QImage recorded = OverlayCompositor::bubbleContent(camera, c.w, c.h, mirrored);
            const QImage redrawn = ZoomVideoCompositor::fillRect(feed, c.w, c.h, mirrored);
            // The two scale the picture by different filters (a box and a bilinear one), which
            // costs some dB at the blocks' edges; another crop costs far more (about 10 dB).
            EXPECT_GE(psnrOf(recorded, redrawn), 20) << c.camera.width() << "x" << c.camera.height() << " camera in "
                                                      << c.w << "x" << c.h << (mirrored ? ", mirrored" : "");
        }
}

TEST(ZoomVideoCompositor, CursorHelpers)
{
    std::vector<CursorClickRipple> clicks{{1.0, 0, 0}, {2.0, 0, 0}, {3.0, 0, 0}};
    EXPECT_EQ(ZoomVideoCompositor::activeRippleRange(clicks, 2.5, 1.0), (std::pair<size_t, size_t>{1, 2}));
    EXPECT_EQ(ZoomVideoCompositor::activeRippleRange(clicks, 3.0, 1.0), (std::pair<size_t, size_t>{1, 3}));
    EXPECT_EQ(ZoomVideoCompositor::activeRippleRange({}, 3.0, 1.0), (std::pair<size_t, size_t>{0, 0}));
    EXPECT_EQ(ZoomVideoCompositor::activeRippleRange(clicks, 3.0, 0.0), (std::pair<size_t, size_t>{0, 0}));
    EXPECT_EQ(ZoomVideoCompositor::activeRippleRange(clicks, 0.0, 1.0), (std::pair<size_t, size_t>{0, 0}));
    struct Case {
        double value;
        double factor;
    };
    for (const Case& c : {Case{0.1, 0.25}, Case{10, 4}, Case{1, 1}, Case{2, 2}, Case{-1, 1}, Case{0, 1}, Case{NAN, 1},
                          Case{INFINITY, 1}})
        EXPECT_DOUBLE_EQ(ZoomVideoCompositor::cursorSizeFactor(c.value), c.factor) << c.value;
}

TEST(ZoomVideoCompositor, ShadowsAreCroppedEightPixelsOrFourBlursBeyondTheSlot)
{
    LayoutResolvedShadow s;
    s.opacity = 0.5;
    s.color = ColorComponents{0, 0, 0, 1};
    struct Case {
        double blur;
        int margin;
    };
    for (const Case& c : {Case{1, 8}, Case{3, 12}, Case{0, 8}}) {
        s.blur = c.blur;
        int margin = 0;
        const QImage image = ZoomVideoCompositor::shadowImage(100, 50, 10, s, 0.5, &margin);
        EXPECT_EQ(margin, c.margin);
        EXPECT_EQ(image.size(), QSize(100 + 2 * c.margin, 50 + 2 * c.margin));
        EXPECT_NEAR(qAlpha(image.pixel(50 + c.margin, 25 + c.margin)), 128, 2);
    }
    // A slot nearly transparent draws no shadow.
    QImage below(200, 100, QImage::Format_ARGB32_Premultiplied);
    below.fill(Qt::white);
    QImage content(50, 50, QImage::Format_ARGB32_Premultiplied);
    content.fill(Qt::transparent);
    ZoomVideoCompositor::styleSlot(below, content, RectD{50, 25, 50, 50}, 0, 0, {}, s, 0.002);
    EXPECT_EQ(below.pixel(110, 80), qRgb(255, 255, 255));
}

namespace {

// A still source, red on its left half and blue on its right: a zoom of s on the left edge shows
// red over min(1, s / 2) of the width.
const QString& rulerSource()
{
    static const QString path = [] {
        const QString p = QDir(scratchDir()).filePath(QStringLiteral("ruler.mp4"));
        EXPECT_TRUE(makeMedia(p, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("color=c=red:s=160x90:r=30:d=10,format=rgb24,"
                                                 "geq=r='if(lt(X,W/2),255,0)':g=0:b='if(lt(X,W/2),0,255)',format=yuv420p"),
                                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-qp"), QStringLiteral("0"),
                                  QStringLiteral("-g"), QStringLiteral("30")}));
        return p;
    }();
    return path;
}

// The output time of the frame where the zoom peaks (the widest red).
double renderedPeak(const std::vector<EditIntent::Clip>& clips)
{
    const auto built = ClipCompositionBuilder::build(rulerSource(), clips, true);
    EXPECT_TRUE(built.result);
    ZoomKeyframe k;
    k.id = "peak";
    k.startTime = 4;
    k.endTime = 6;
    k.inDuration = 1;
    k.outDuration = 1;
    k.scale = 1.8;
    k.target = {0, 0.5};
    k.preset = ZoomMotionPreset::focused;
    auto registrar = std::make_shared<ZoomVideoCompositorRegistrar>();
    registrar->configure(ZoomKeyframe::mapToOutputTime({k}, built.result->timeMap.slots), std::nullopt, "export", std::nullopt, {});
    VideoComposition vc = ZoomVideoCompositor::makeVideoComposition(built.result->composition, QSize(160, 90), MediaTime(1, 30), registrar);
    CompositionRenderLoop loop(built.result->composition, vc);
    double best = -1;
    double bestTime = -1;
    while (auto f = loop.next()) {
        if (!f->buffer)
            continue;
        const QImage image = f->buffer->imageView();
        // Summed intensity: the edge's sub-pixel position tells neighbouring frames apart.
        double red = 0;
        for (int x = 0; x < image.width(); ++x)
            red += qRed(image.pixel(x, 45)) / 255.0;
        if (red > best) {
            best = red;
            bestTime = f->time.seconds();
        }
    }
    EXPECT_GT(best, 60);
    return bestTime;
}

} // namespace

TEST(ZoomVideoCompositor, ZoomsMoveWithTheirContentWhenClipsAreTrimmedAndReordered)
{
    // Untouched, trimmed by 2 s, and that clip moved after another: the peak follows the content.
    EXPECT_NEAR(renderedPeak({EditIntent::Clip{QUuid::createUuid(), 0, 10, false, 1}}), 5.0, 1 / 30.0 + 1e-6);
    EXPECT_NEAR(renderedPeak({EditIntent::Clip{QUuid::createUuid(), 2, 10, false, 1}}), 3.0, 1 / 30.0 + 1e-6);
    EXPECT_NEAR(renderedPeak({EditIntent::Clip{QUuid::createUuid(), 8, 10, false, 1},
                              EditIntent::Clip{QUuid::createUuid(), 2, 8, false, 1}}),
                5.0, 1 / 30.0 + 1e-6);
}


namespace {

double bubbleLumaPsnr(const QImage& a, const QImage& b, double shift = 0)
{
    // b against a moved right by `shift` pixels (linear between pixels), four pixels in from the edges.
    auto luma = [](QRgb p) { return 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p); };
    double sum = 0;
    int n = 0;
    for (int y = 4; y < a.height() - 4; ++y)
        for (int x = 4; x < a.width() - 4; ++x) {
            const double u = x - shift;
            const int u0 = int(std::floor(u));
            const double f = u - u0;
            const double av = (1 - f) * luma(a.pixel(u0, y)) + f * luma(a.pixel(u0 + 1, y));
            const double d = av - luma(b.pixel(x, y));
            sum += d * d;
            ++n;
        }
    return sum <= 0 ? 100 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

} // namespace

// The recorder's bubble and the slot drawn again from the camera feed place the camera's picture
// by one rule: the feed's fit of the picture (its centred 16:9 part onto 1280 x 720), then the
// slot's crop, show what the recorder's crop of the live picture shows, in place to the part of a
// pixel, for a picture taller than the bubble, square, of its aspect and wider, at the 1080p
// bubble (360 x 268, not quite 4:3, whose crop starts and ends between pixels) and the 720p one.
// FFmpeg's test picture: fine detail everywhere, so half a pixel off costs several dB.
TEST(ZoomVideoCompositor, TheCameraSlotShowsTheRecordedBubblesPictureInPlace)
{
    for (const QSize camera : {QSize(480, 640), QSize(640, 640), QSize(640, 480), QSize(1280, 720)}) {
        const QString png = QDir(scratchDir()).filePath(QStringLiteral("camera-%1x%2.png").arg(camera.width()).arg(camera.height()));
        ASSERT_TRUE(makeMedia(png, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc2=size=%1x%2:rate=30").arg(camera.width()).arg(camera.height()),
                                    QStringLiteral("-vf"), QStringLiteral("select=eq(n\\,45)"), QStringLiteral("-frames:v"),
                                    QStringLiteral("1")}));
        const QImage picture = QImage(png).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(picture.size(), camera);
        // The camera feed's picture, as the feed writer fits it.
        QImage feed(cameracrop::feedWidth, cameracrop::feedHeight, QImage::Format_ARGB32_Premultiplied);
        ASSERT_TRUE(scaleRegion(picture, QRectF(cameracrop::feedRect(camera.width(), camera.height())), feed));
        for (const QSize bubble : {QSize(360, 268), QSize(240, 180)})
            for (const bool mirrored : {false, true}) {
                SCOPED_TRACE(testing::Message() << camera.width() << "x" << camera.height() << " camera, " << bubble.width() << "x"
                                                << bubble.height() << " bubble" << (mirrored ? ", mirrored" : ""));
                const QImage recorded = OverlayCompositor::bubbleContent(picture, bubble.width(), bubble.height(), mirrored);
                const QImage again = ZoomVideoCompositor::fillRect(feed, bubble.width(), bubble.height(), mirrored);
                ASSERT_EQ(recorded.size(), bubble);
                ASSERT_EQ(again.size(), bubble);
                const double inPlace = bubbleLumaPsnr(again, recorded);
                EXPECT_GE(inPlace, 36.0);
                // Not moved: half a pixel either way matches worse than none.
                EXPECT_GT(inPlace, bubbleLumaPsnr(again, recorded, 0.5));
                EXPECT_GT(inPlace, bubbleLumaPsnr(again, recorded, -0.5));
            }
    }
}
