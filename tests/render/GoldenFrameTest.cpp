// Frames compared with references computed independently: by the scripts in reference/ from the
// formulas of the picture (never from this code's output), and by ffmpeg's own filters.

#include "render/ZoomCompositor.h"
#include "render/ZoomVideoCompositor.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace orvel;
using namespace orvel::test;

namespace {

QString referenceScript(const QString& name)
{
    return QDir(sourceDir()).filePath(QStringLiteral("tests/render/reference/") + name);
}

QString scratch(const QString& name)
{
    return QDir(scratchDir()).filePath(QStringLiteral("golden-") + name);
}

// Runs a script with the given arguments plus the output path as the last one, and reads back raw
// BGRA for exactly w x h pixels. A wrong byte count gives a null image, which callers must assert
// against before comparing, since a bad exit status is recorded but does not stop the test.
QImage runReference(const QString& script, QStringList args, int w, int h)
{
    const QString out = scratch(QFileInfo(script).baseName() + QStringLiteral(".bgra"));
    int status = -1;
    args.prepend(referenceScript(script));
    args << out;
    runProgram(QStringLiteral("/usr/bin/python3"), args, &status, 120000);
    EXPECT_EQ(status, 0) << script.toStdString();
    const QByteArray raw = readFile(out);
    if (raw.size() != qsizetype(w) * h * 4)
        return QImage();
    // On a little-endian machine this format lies in memory as B, G, R, A, the order of the .bgra
    // output, so rows can be copied byte for byte.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), raw.constData() + qsizetype(y) * w * 4, size_t(w) * 4);
    return image;
}

// psnr is in decibels over the whole frame, with 99 standing for identical colours;
// interiorMaxDiff is in channel levels, 0 to 255.
struct Comparison {
    double psnr = 0;
    int interiorMaxDiff = 0;
};

// PSNR over the colour channels of the whole frame; the largest difference inside a margin.
Comparison compare(const QImage& a, const QImage& b, int margin)
{
    // Both images must use four bytes a pixel, and b must be at least as large as a, because the
    // loops take their bounds from a alone.
    Comparison c;
    double sum = 0;
    int64_t n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            // Bytes 0 to 2 are blue, green and red; alpha in byte 3 is left out.
            for (int k = 0; k < 3; ++k) {
                const int d = int(pa[x * 4 + k]) - int(pb[x * 4 + k]);
                sum += double(d) * d;
                ++n;
                // Margin 4 on 1920 x 1080 leaves columns 4 to 1915 and rows 4 to 1075; margin 0
                // takes in the whole frame.
                if (x >= margin && y >= margin && x < a.width() - margin && y < a.height() - margin)
                    c.interiorMaxDiff = std::max(c.interiorMaxDiff, std::abs(d));
            }
        }
    }
    // An empty image has n = 0; dividing by 1 instead gives 0 rather than NaN.
    const double mse = sum / double(std::max<int64_t>(1, n));
    // A difference of 2 in every channel gives a mean square of 4, so 42.1 dB; a limit of 40 dB
    // allows a mean square of about 6.5. A mean square of 0 has no finite result, hence the fixed
    // 99.
    c.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
    return c;
}

} // namespace

// Composes a still source through one zoom keyframe and checks the frame twice: against a script
// given the same scale and target, and against ffmpeg cropping the rectangle that visibleRect
// reports. The second check therefore also ties visibleRect to what composeFrame really draws.
TEST(GoldenFrames, ZoomCropMatchesTheReferenceAndFfmpegCropScale)
{
    constexpr int W = 1920;
    constexpr int H = 1080;
    const QImage source = runReference(QStringLiteral("smooth_source_frame.py"), {QString::number(W), QString::number(H)}, W, H);
    ASSERT_FALSE(source.isNull());
    // The target is a fraction of the frame. At scale 1.75 the window is 1 / 1.75 = 0.571 of the
    // width, so centred on 0.95 it would run to 1.236, past the right edge; that case covers a
    // target too near a corner to be centred.
    struct Case {
        double scale;
        double tx;
        double ty;
    };
    for (const Case& c : {Case{2.0, 0.3, 0.4}, Case{1.75, 0.95, 0.1}, Case{1.5, 0.5, 0.5}}) {
        ZoomKeyframe k;
        k.id = "k";
        k.startTime = 0;
        k.endTime = 10;
        k.scale = c.scale;
        k.target = {c.tx, c.ty};
        // Time 5 is the middle of the 0 to 10 keyframe, as far as possible from both of its ends.
        const ZoomState state = ZoomCompositor::state({k}, 5);
        const QImage frame = ZoomCompositor::composeFrame(source, nullptr, false, std::nullopt, {k}, ZoomGeneratorParams{}, W, H, state, 5);
        const QImage expected = runReference(QStringLiteral("zoom_frame.py"),
                                             {QString::number(W), QString::number(H), QString::number(c.scale), QString::number(c.tx),
                                              QString::number(c.ty)},
                                             W, H);
        ASSERT_FALSE(expected.isNull());
        // The four outermost rows and columns are kept out of the largest difference only; they
        // still count in the PSNR.
        const Comparison golden = compare(frame, expected, 4);
        EXPECT_GE(golden.psnr, 40) << c.scale;
        EXPECT_LE(golden.interiorMaxDiff, 2) << c.scale;

        // ffmpeg's crop and scale of the same source.
        const RectD v = ZoomCompositor::visibleRect(state.scale, state.target, RectD{0, 0, W, H});
        // Raw pixels hand ffmpeg the very bytes composeFrame was given, with no codec loss in
        // between.
        const QString src = scratch(QStringLiteral("source.bgra"));
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        for (int y = 0; y < H; ++y)
            f.write(reinterpret_cast<const char*>(source.constScanLine(y)), W * 4);
        // Closing flushes QFile's buffer, so ffmpeg does not read a file with its tail missing.
        f.close();
        // The frame comes back on standard output. No status is asked for, so a failed run shows
        // up as a wrong byte count in the assertion below.
        const QByteArray raw = runProgram(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
             QStringLiteral("bgra"), QStringLiteral("-s"), QStringLiteral("%1x%2").arg(W).arg(H), QStringLiteral("-i"), src,
             QStringLiteral("-vf"),
             QStringLiteral("crop=%1:%2:%3:%4,scale=%5:%6").arg(v.width).arg(v.height).arg(v.x).arg(v.y).arg(W).arg(H),
             QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-")},
            nullptr, 120000);
        ASSERT_EQ(raw.size(), W * H * 4);
        // This image only wraps the bytes of raw, so raw must stay alive and unchanged until the
        // comparison is done.
        QImage viaFfmpeg(reinterpret_cast<const uchar*>(raw.constData()), W, H, W * 4, QImage::Format_ARGB32_Premultiplied);
        // The limit is lower than for the script because ffmpeg crops to whole pixels and scales
        // with its own filter: at 1.75 the window would be 1097.14 pixels wide, which crop cannot
        // take exactly.
        EXPECT_GE(compare(frame, viaFfmpeg, 0).psnr, 35) << c.scale;
    }
}

namespace {

// Whether every pixel around (x, y) in the reference has the same colour: away from any edge.
bool uniformAround(const QImage& image, int x, int y)
{
    // Equality is exact over a 5 x 5 block, so even a faint blend at an edge disqualifies the
    // pixel.
    const QRgb c = image.pixel(x, y);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            // Clamping repeats the border pixels: at x = 0 the offsets -2 and -1 both read column
            // 0, so pixels on the frame's border can qualify too.
            const int px = std::clamp(x + dx, 0, image.width() - 1);
            const int py = std::clamp(y + dy, 0, image.height() - 1);
            if (image.pixel(px, py) != c)
                return false;
        }
    return true;
}

} // namespace

// Sends one request through the whole compositor: the registrar holds the layout and keyframes,
// the instruction points to the registrar, and the request brings the two source buffers. The
// script receives the same geometry and the weight that the keyframes yield.
TEST(GoldenFrames, RecordedCameraBubbleMirroredAndShrunkMatchesTheReference)
{
    constexpr int W = 320;
    constexpr int H = 180;
    struct Case {
        double cx;
        double weight;
        bool mirrored;
    };
    for (const Case& c : {Case{240, 1.0, true}, Case{100, 0.5, false}, Case{160, 1.0, false}}) {
        auto registrar = std::make_shared<ZoomVideoCompositorRegistrar>();
        ZoomVideoCompositorRegistrar::MultiTrackLayout layout;
        layout.screenTrackID = 1;
        ZoomVideoCompositorRegistrar::CameraLayout camera;
        camera.cameraTrackID = 2;
        // The values 110, 40 and 10, and the shrink amount 0.5 below, are written out again in the
        // script's arguments; change both places together.
        camera.overlay = CameraOverlayRegion{PointD{c.cx, 110}, 40, 10, SizeD{W, H}};
        camera.cameraShadowEnabled = false;
        camera.shrink.shrinkAmount = 0.5;
        camera.mirrored = c.mirrored;
        layout.camera = camera;
        std::vector<ZoomKeyframe> keys;
        if (c.weight > 0) {
            // A zoom ramping in over 2 s: at t = 1 the focused ease is at 0.5.
            ZoomKeyframe k;
            k.id = "z";
            k.startTime = 0;
            k.endTime = 10;
            k.scale = 2;
            k.target = {0.5, 0.5};
            // Only the ramp length differs between cases: without one the zoom has full weight
            // from the start, with 2 s it is half way at the sampled second.
            k.inDuration = c.weight < 1 ? 2 : 0;
            keys.push_back(k);
        }
        registrar->configure(keys, std::nullopt, "export", layout, {});
        PixelBufferRef screen = PixelBuffer::create(PixelFormat::BGRA, W, H);
        // On a flat grey screen a zoom changes nothing visible, so differences come from the
        // bubble.
        screen->fill(0xFF808080);
        PixelBufferRef cam = PixelBuffer::create(PixelFormat::BGRA, 80, 60);
        cam->fill(0xFFFF0000);
        // The view has to share the buffer's memory for the loop below to reach the camera frame.
        // Two differently coloured halves make a mirrored bubble distinguishable from a plain one.
        QImage view = cam->imageView();
        for (int y = 0; y < 60; ++y)
            for (int x = 40; x < 80; ++x)
                view.setPixel(x, y, 0xFF00FF00);
        auto pool = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, W, H, 1, 2);
        auto instruction = std::make_shared<ZoomCompositionInstruction>(MediaTimeRange{MediaTime(0, 1), MediaTime(10, 1)},
                                                                        std::nullopt, registrar);
        // The keys 1 and 2 must match screenTrackID and cameraTrackID in the layout, as that is
        // how the buffers are told apart.
        VideoCompositionRequest request(MediaTime(1, 1), QSize(W, H), instruction, {1, 2}, {{1, screen}, {2, cam}}, pool);
        ZoomVideoCompositor compositor;
        compositor.startRequest(request);
        ASSERT_FALSE(request.isCancelled());
        const QImage frame = request.result()->imageView().copy();
        // The weight is taken from the real easing and printed with 17 digits, enough for a double
        // to survive the trip through text unchanged.
        const double weight = ZoomCompositor::state(keys, 1).weight;
        const QImage expected = runReference(
            QStringLiteral("camera_bubble.py"),
            {QString::number(W), QString::number(H), QString::number(c.cx), QStringLiteral("110"), QStringLiteral("40"),
             QStringLiteral("10"), QString::number(weight, 'g', 17), QStringLiteral("0.5"), c.mirrored ? QStringLiteral("1") : QStringLiteral("0")},
            W, H);
        ASSERT_FALSE(expected.isNull());
        EXPECT_GE(compare(frame, expected, 0).psnr, 40) << c.cx;
        // Blended edge pixels may differ by more than 2, so they are judged by the PSNR alone and
        // only flat areas of the reference count here.
        int worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (uniformAround(expected, x, y))
                    for (int k : {0, 8, 16})
                        worst = std::max(worst, std::abs(int((frame.pixel(x, y) >> k) & 0xFF) - int((expected.pixel(x, y) >> k) & 0xFF)));
        EXPECT_LE(worst, 2) << c.cx;
    }
}

TEST(GoldenFrames, FramedSlotWithCornersBorderShadowAndOpacityMatchesTheReference)
{
    constexpr int W = 320;
    constexpr int H = 180;
    constexpr int SW = 640;
    constexpr int SH = 360;
    const QImage screen = runReference(QStringLiteral("smooth_source_frame.py"), {QString::number(SW), QString::number(SH)}, SW, SH);
    ASSERT_FALSE(screen.isNull());
    QImage background(W, H, QImage::Format_ARGB32_Premultiplied);
    // This colour is not among the script's arguments, and neither are the border's white and the
    // shadow's black, so a change here needs the same change in framed_slot.py.
    background.fill(qRgb(90, 60, 40));
    struct Case {
        double radius;
        double border;
        double blur;
        double shadowScale;
        double opacity;
    };
    // A 200 x 100 slot of another aspect than the 16:9 screen, so the screen is stretched.
    for (const Case& c : {Case{16, 3, 6, 1, 1}, Case{24, 1.5, 1, 1.1, 0.7}, Case{0, 0, 3, 1, 1}}) {
        LayoutResolvedSlot slot;
        slot.frame = RectD{60, 40, 200, 100};
        slot.kind = LayoutSlotKind::styled;
        slot.cornerRadius = c.radius;
        slot.borderWidth = c.border;
        slot.borderColor = ColorComponents{1, 1, 1, 0.8};
        slot.shadow = LayoutResolvedShadow{4, 8, c.blur, 0.5, ColorComponents{0, 0, 0, 1}, c.shadowScale};
        slot.opacity = c.opacity;
        LayoutResolvedLayout layout;
        layout.screen = slot;
        QImage frame(W, H, QImage::Format_ARGB32_Premultiplied);
        ZoomVideoCompositor::layerMultiTrackFrame(frame, screen, background, layout, ZoomState{}, {}, 0, 0, std::nullopt, nullptr);

        QStringList args{QString::number(W), QString::number(H), QString::number(SW), QString::number(SH)};
        // The script reads these by position: slot rectangle, radius, border width and alpha,
        // shadow offset, blur, shadow strength, shadow scale, slot opacity.
        for (double v : {60.0, 40.0, 200.0, 100.0, c.radius, c.border, 0.8, 4.0, 8.0, c.blur, 0.5, c.shadowScale, c.opacity})
            args << QString::number(v, 'g', 17);
        const QImage expected = runReference(QStringLiteral("framed_slot.py"), args, W, H);
        ASSERT_FALSE(expected.isNull());
        const Comparison whole = compare(frame, expected, 0);
        EXPECT_GE(whole.psnr, 40) << c.radius;

        // Away from every edge: the slot's middle, and the background beyond the shadow's reach.
        const int inset = int(std::ceil(std::max(c.radius, c.border))) + 2;
        // For radius 16 the inset is 18, which leaves a middle of 164 x 64 starting at (78, 58),
        // clear of the rounded corners and the border.
        const QRect middle(60 + inset, 40 + inset, 200 - 2 * inset, 100 - 2 * inset);
        // For blur 6 and scale 1 this is max(8, 24) + 0 + 2 = 26, so the shadow's rectangle at
        // (64, 48) grows to 252 x 152 at (38, 22).
        const int reach = int(std::ceil(std::max(8.0, 4 * c.blur) + 200 * (c.shadowScale - 1))) + 2;
        const QRect shadowed = QRect(60 + 4, 40 + 8, 200, 100).adjusted(-reach, -reach, reach, reach);
        int worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (middle.contains(x, y) || !shadowed.contains(x, y))
                    for (int k : {0, 8, 16})
                        worst = std::max(worst, std::abs(int((frame.pixel(x, y) >> k) & 0xFF) - int((expected.pixel(x, y) >> k) & 0xFF)));
        std::printf("framed slot, radius %.0f: %.1f dB, interior off by at most %d\n", c.radius, whole.psnr, worst);
        EXPECT_LE(worst, 2) << c.radius;
    }
}
