// Each image operation the per-frame compositor performs, at the sizes an export at 1080p meets,
// in QPainter's raster engine, libyuv and pixman wherever the library offers the operation. All on
// premultiplied BGRA (pixman's a8r8g8b8 is the same bytes on little-endian machines). The
// compositor's choice for each operation follows these figures. CPU is the whole process's:
// QPainter's raster engine splits large draws over Qt's thread pool, so its wall time alone
// flatters it beside single-threaded libraries.
#include "render/ZoomCompositor.h"
#include "render/ZoomVideoCompositor.h"
#include "platform/image/ImageScale.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace orvel;

namespace {

constexpr int kW = 1920, kH = 1080;

QImage noise(int w, int h, bool opaque)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint32_t a = opaque ? 255 : rng() & 0xFF;
            const uint32_t r = (rng() & 0xFF) * a / 255, g = (rng() & 0xFF) * a / 255, b = (rng() & 0xFF) * a / 255;
            row[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    return img;
}

// A pixman view of a QImage's pixels (no copy).
pixman_image_t* view(QImage& img)
{
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, img.width(), img.height(), reinterpret_cast<uint32_t*>(img.bits()),
                                    int(img.bytesPerLine()));
}

pixman_image_t* constView(const QImage& img)
{
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, img.width(), img.height(),
                                    reinterpret_cast<uint32_t*>(const_cast<uchar*>(img.constBits())), int(img.bytesPerLine()));
}

// Scaling: a source rectangle (possibly fractional) drawn over the whole destination, bilinear.
struct ScaleCase {
    int sw, sh;      // source size
    QRectF from;     // the part shown
    int dw, dh;      // destination size
};

const ScaleCase kScales[] = {
    {kW, kH, QRectF(329.3, 216.7, kW / 1.75, kH / 1.75), kW, kH},  // zoom crop at 1.75
    {kW, kH, QRectF(0, 0, kW, kH), 1766, 994},                      // screen into a framed slot
    {1280, 720, QRectF(0, 0, 1280, 720), 422, 238},                 // camera into its bubble
};

void scaleArgs(benchmark::internal::Benchmark* b)
{
    b->ArgName("case")->Arg(0)->Arg(1)->Arg(2);
}

void BM_Scale_QPainter(benchmark::State& state)
{
    const ScaleCase& c = kScales[state.range(0)];
    const QImage src = noise(c.sw, c.sh, true);
    QImage dst(c.dw, c.dh, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&dst);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(0, 0, c.dw, c.dh), src, c.from);
        p.end();
        benchmark::DoNotOptimize(dst.constBits());
    }
}

void BM_Scale_Pixman(benchmark::State& state)
{
    const ScaleCase& c = kScales[state.range(0)];
    const QImage src = noise(c.sw, c.sh, true);
    QImage dst(c.dw, c.dh, QImage::Format_ARGB32_Premultiplied);
    pixman_image_t* s = constView(src);
    pixman_image_t* d = view(dst);
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    // Destination to source: scale then offset, in 16.16 fixed point.
    pixman_transform_scale(&t, nullptr, pixman_double_to_fixed(c.from.width() / c.dw),
                           pixman_double_to_fixed(c.from.height() / c.dh));
    pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(c.from.x()), pixman_double_to_fixed(c.from.y()));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, c.dw, c.dh);
        benchmark::DoNotOptimize(dst.constBits());
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}

void BM_Scale_Libyuv(benchmark::State& state)
{
    // libyuv crops on whole pixels only: the origin is rounded.
    const ScaleCase& c = kScales[state.range(0)];
    const QImage src = noise(c.sw, c.sh, true);
    QImage dst(c.dw, c.dh, QImage::Format_ARGB32_Premultiplied);
    const int x = int(std::lround(c.from.x())), y = int(std::lround(c.from.y()));
    const int w = int(std::lround(c.from.width())), h = int(std::lround(c.from.height()));
    const auto filter = state.range(1) ? libyuv::kFilterBox : libyuv::kFilterBilinear;
    for (auto _ : state) {
        libyuv::ARGBScale(src.constBits() + y * src.bytesPerLine() + x * 4, int(src.bytesPerLine()), w, h, dst.bits(),
                          int(dst.bytesPerLine()), c.dw, c.dh, filter);
        benchmark::DoNotOptimize(dst.constBits());
    }
}

BENCHMARK(BM_Scale_QPainter)->Apply(scaleArgs)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Scale_Pixman)->Apply(scaleArgs)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Scale_Libyuv)->ArgNames({"case", "box"})->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The camera into its bubble as the compositor does it (aspect-fill centre crop, maybe mirrored):
// QPainter as it was, against the compositor's own fillRect on pixman. Cases: 1280x720 into the
// 422x238 bubble, and into a 300x300 circle (a fractional crop), each plain and mirrored.
struct CameraFillCase {
    int w, h;
    bool mirrored;
};
const CameraFillCase kCameraFills[] = {{422, 238, false}, {422, 238, true}, {300, 300, false}, {300, 300, true}};

QImage cameraFillQPainter(const QImage& camera, int w, int h, bool mirrored)
{
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    const double k = std::max(double(h) / camera.height(), double(w) / camera.width());
    const double sw = camera.width() * k, sh = camera.height() * k;
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QTransform tr;
    tr.translate(-(sw - w) / 2, -(sh - h) / 2);
    if (mirrored) {
        tr.translate(sw, 0);
        tr.scale(-k, k);
    } else {
        tr.scale(k, k);
    }
    p.setTransform(tr);
    p.drawImage(QPointF(0, 0), camera);
    return out;
}

void BM_CameraFill_QPainter(benchmark::State& state)
{
    const CameraFillCase& c = kCameraFills[state.range(0)];
    const QImage camera = noise(1280, 720, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(cameraFillQPainter(camera, c.w, c.h, c.mirrored).constBits());
}

void BM_CameraFill_Compositor(benchmark::State& state)
{
    const CameraFillCase& c = kCameraFills[state.range(0)];
    const QImage camera = noise(1280, 720, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(orvel::ZoomVideoCompositor::fillRect(camera, c.w, c.h, c.mirrored).constBits());
}

BENCHMARK(BM_CameraFill_QPainter)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CameraFill_Compositor)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The scale alone into a ready image (the compositor's fillRect also allocates and clears its
// output each frame, which costs the same both ways): QPainter, pixman plain, pixman mirrored.
void BM_CameraScaleOnly(benchmark::State& state)
{
    const QImage camera = noise(1280, 720, false);
    QImage out(422, 238, QImage::Format_ARGB32_Premultiplied);
    const double k = 238.0 / 720;
    const bool mirrored = state.range(1);
    QTransform tr;
    tr.translate(-(1280 * k - 422) / 2, 0);
    if (mirrored)
        tr.translate(1280 * k, 0);
    tr.scale(mirrored ? -k : k, k);
    for (auto _ : state) {
        if (state.range(0)) {
            orvel::scaleBilinear(camera, tr, out);
        } else {
            QPainter p(&out);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.setTransform(tr);
            p.drawImage(QPointF(0, 0), camera);
        }
        benchmark::DoNotOptimize(out.constBits());
    }
    state.SetLabel(std::string(state.range(0) ? "pixman" : "QPainter") + (mirrored ? " mirrored" : ""));
}
BENCHMARK(BM_CameraScaleOnly)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// Motion blur of the zoomed frame: a box along the motion over ±radius (3 and 6 are the caps).
// Only a general kernel can follow an arbitrary angle; pixman's convolution filter is the one
// library form, shown along rows where its kernel is smallest.
void BM_MotionBlur_Compositor(benchmark::State& state)
{
    QImage img = noise(kW, kH, true);
    const double radius = double(state.range(0));
    for (auto _ : state) {
        ZoomCompositor::applyMotionBlur(img, radius, 0.5);
        benchmark::DoNotOptimize(img.constBits());
    }
}

// The whole-frame accumulator the compositor used before it streamed rows: kept to show the cost
// of a 32 MB sum buffer and a full copy per frame.
void wholeFrameMotionBlur(QImage& image, double radius, double angle)
{
    const double dx = std::cos(angle), dy = -std::sin(angle);
    const int taps = 2 * int(std::ceil(radius)) + 1;
    const QImage source = image.copy();
    const int W = image.width(), H = image.height();
    std::vector<uint32_t> sum(size_t(W) * H * 4, 0);
    for (int k = 0; k < taps; ++k) {
        const double off = -radius + 2 * radius * k / (taps - 1);
        const int ox = int(std::lround(off * dx)), oy = int(std::lround(off * dy));
        for (int y = 0; y < H; ++y) {
            const uint8_t* src = source.constScanLine(std::clamp(y + oy, 0, H - 1));
            uint32_t* acc = sum.data() + size_t(y) * W * 4;
            for (int x = 0; x < W; ++x) {
                const uint8_t* p = src + std::clamp(x + ox, 0, W - 1) * 4;
                for (int c = 0; c < 4; ++c)
                    acc[x * 4 + c] += p[c];
            }
        }
    }
    for (int y = 0; y < H; ++y) {
        uint8_t* dst = image.scanLine(y);
        const uint32_t* acc = sum.data() + size_t(y) * W * 4;
        for (int i = 0; i < W * 4; ++i)
            dst[i] = uint8_t((acc[i] + uint32_t(taps / 2)) / uint32_t(taps));
    }
}

void BM_MotionBlur_WholeFrameSum(benchmark::State& state)
{
    QImage img = noise(kW, kH, true);
    for (auto _ : state) {
        wholeFrameMotionBlur(img, double(state.range(0)), 0.5);
        benchmark::DoNotOptimize(img.constBits());
    }
}

void BM_MotionBlur_PixmanConvolution(benchmark::State& state)
{
    QImage src = noise(kW, kH, true);
    QImage dst(kW, kH, QImage::Format_ARGB32_Premultiplied);
    const int taps = 2 * int(state.range(0)) + 1;
    std::vector<pixman_fixed_t> params{pixman_int_to_fixed(taps), pixman_int_to_fixed(1)};
    for (int i = 0; i < taps; ++i)
        params.push_back(pixman_double_to_fixed(1.0 / taps));
    pixman_image_t* s = view(src);
    pixman_image_t* d = view(dst);
    pixman_image_set_filter(s, PIXMAN_FILTER_CONVOLUTION, params.data(), int(params.size()));
    pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(dst.constBits());
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}

BENCHMARK(BM_MotionBlur_Compositor)->ArgName("radius")->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_MotionBlur_WholeFrameSum)->ArgName("radius")->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_MotionBlur_PixmanConvolution)->ArgName("radius")->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The drop shadow under the camera bubble (422x238, blur 15, so a 60 px margin each side).
constexpr int kSlotW = 422, kSlotH = 238;

void BM_Shadow_Compositor(benchmark::State& state)
{
    LayoutResolvedShadow shadow;
    shadow.blur = 15;
    shadow.opacity = 0.5;
    for (auto _ : state) {
        int margin = 0;
        QImage s = ZoomVideoCompositor::shadowImage(kSlotW, kSlotH, 24, shadow, 0.5, &margin);
        benchmark::DoNotOptimize(s.constBits());
    }
}

// Pixman's separable convolution (PIXMAN_KERNEL_GAUSSIAN) is no candidate: it evaluates the
// whole two-dimensional kernel at every pixel, and a sigma of 15 took about 30 s of CPU for this
// one shadow when measured here.

void BM_ShadowBlur_LibyuvBox(benchmark::State& state)
{
    // libyuv blurs ARGB only, one box: three passes of radius 12 approximate sigma 15.
    const int w = kSlotW + 120, h = kSlotH + 120;
    QImage src = noise(w, h, false);
    QImage dst(w, h, QImage::Format_ARGB32_Premultiplied);
    std::vector<int32_t> cumsum(size_t(w) * 4 * (2 * 12 + 1 + 1) * 2);
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            libyuv::ARGBBlur(k % 2 ? dst.constBits() : src.constBits(), int(src.bytesPerLine()), k % 2 ? src.bits() : dst.bits(),
                             int(dst.bytesPerLine()), cumsum.data(), w * 4, w, h, 12);
        }
        benchmark::DoNotOptimize(dst.constBits());
    }
}

BENCHMARK(BM_Shadow_Compositor)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ShadowBlur_LibyuvBox)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// Rounded corners: the slot multiplied by a white antialiased mask (premultiplied white is a,a,a,a).
void BM_RoundedMask_QPainter(benchmark::State& state)
{
    const QImage content = noise(kSlotW, kSlotH, true);
    const QImage mask = ZoomCompositor::roundedRectMask(RectD{0, 0, kSlotW, kSlotH}, 40);
    QImage slot = content.copy();
    for (auto _ : state) {
        QPainter s(&slot);
        s.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        s.drawImage(0, 0, mask);
        s.end();
        benchmark::DoNotOptimize(slot.constBits());
    }
}

void BM_RoundedMask_Libyuv(benchmark::State& state)
{
    const QImage content = noise(kSlotW, kSlotH, true);
    const QImage mask = ZoomCompositor::roundedRectMask(RectD{0, 0, kSlotW, kSlotH}, 40);
    QImage slot(kSlotW, kSlotH, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        libyuv::ARGBMultiply(content.constBits(), int(content.bytesPerLine()), mask.constBits(), int(mask.bytesPerLine()),
                             slot.bits(), int(slot.bytesPerLine()), kSlotW, kSlotH);
        benchmark::DoNotOptimize(slot.constBits());
    }
}

void BM_RoundedMask_Pixman(benchmark::State& state)
{
    QImage mask = ZoomCompositor::roundedRectMask(RectD{0, 0, kSlotW, kSlotH}, 40);
    QImage slot = noise(kSlotW, kSlotH, true);
    pixman_image_t* m = view(mask);
    pixman_image_t* d = view(slot);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_IN_REVERSE, m, nullptr, d, 0, 0, 0, 0, 0, 0, kSlotW, kSlotH);
        benchmark::DoNotOptimize(slot.constBits());
    }
    pixman_image_unref(m);
    pixman_image_unref(d);
}

BENCHMARK(BM_RoundedMask_QPainter)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RoundedMask_Libyuv)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RoundedMask_Pixman)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// Source-over of a translucent layer: the camera bubble (0) or a whole frame (1) onto the canvas.
void overArgs(benchmark::internal::Benchmark* b)
{
    b->ArgName("frame")->Arg(0)->Arg(1);
}

QSize overSize(int64_t whole)
{
    return whole ? QSize(kW, kH) : QSize(kSlotW, kSlotH);
}

void BM_SourceOver_QPainter(benchmark::State& state)
{
    const QSize z = overSize(state.range(0));
    const QImage top = noise(z.width(), z.height(), false);
    QImage canvas = noise(kW, kH, true);
    for (auto _ : state) {
        QPainter p(&canvas);
        p.drawImage(0, 0, top);
        p.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

void BM_SourceOver_Libyuv(benchmark::State& state)
{
    const QSize z = overSize(state.range(0));
    const QImage top = noise(z.width(), z.height(), false);
    QImage canvas = noise(kW, kH, true);
    for (auto _ : state) {
        libyuv::ARGBBlend(top.constBits(), int(top.bytesPerLine()), canvas.constBits(), int(canvas.bytesPerLine()),
                          canvas.bits(), int(canvas.bytesPerLine()), z.width(), z.height());
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

void BM_SourceOver_Pixman(benchmark::State& state)
{
    const QSize z = overSize(state.range(0));
    QImage top = noise(z.width(), z.height(), false);
    QImage canvas = noise(kW, kH, true);
    pixman_image_t* s = view(top);
    pixman_image_t* d = view(canvas);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, z.width(), z.height());
        benchmark::DoNotOptimize(canvas.constBits());
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}

BENCHMARK(BM_SourceOver_QPainter)->Apply(overArgs)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_SourceOver_Libyuv)->Apply(overArgs)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_SourceOver_Pixman)->Apply(overArgs)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// A fading layer: the whole frame at 60 % opacity onto the canvas (transitions between layouts).
void BM_Opacity_QPainter(benchmark::State& state)
{
    const QImage top = noise(kW, kH, true);
    QImage canvas = noise(kW, kH, true);
    for (auto _ : state) {
        QPainter p(&canvas);
        p.setOpacity(0.6);
        p.drawImage(0, 0, top);
        p.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

void BM_Opacity_Pixman(benchmark::State& state)
{
    QImage top = noise(kW, kH, true);
    QImage canvas = noise(kW, kH, true);
    pixman_image_t* s = view(top);
    pixman_image_t* d = view(canvas);
    const pixman_color_t alpha{0, 0, 0, uint16_t(0.6 * 0xFFFF)};
    pixman_image_t* m = pixman_image_create_solid_fill(&alpha);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(canvas.constBits());
    }
    pixman_image_unref(m);
    pixman_image_unref(s);
    pixman_image_unref(d);
}

void BM_Opacity_Libyuv(benchmark::State& state)
{
    // Shade (premultiplied layer times 0.6) then blend: two passes, libyuv has no one-step form.
    const QImage top = noise(kW, kH, true);
    QImage shaded(kW, kH, QImage::Format_ARGB32_Premultiplied);
    QImage canvas = noise(kW, kH, true);
    for (auto _ : state) {
        libyuv::ARGBShade(top.constBits(), int(top.bytesPerLine()), shaded.bits(), int(shaded.bytesPerLine()), kW, kH,
                          0x99999999u);
        libyuv::ARGBBlend(shaded.constBits(), int(shaded.bytesPerLine()), canvas.constBits(), int(canvas.bytesPerLine()),
                          canvas.bits(), int(canvas.bytesPerLine()), kW, kH);
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

BENCHMARK(BM_Opacity_QPainter)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Opacity_Pixman)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Opacity_Libyuv)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// A frame filled with one colour (black under nothing, the clear before each compose).
void BM_Fill_QImage(benchmark::State& state)
{
    QImage canvas(kW, kH, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        canvas.fill(Qt::transparent);
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

void BM_Fill_QPainter(benchmark::State& state)
{
    QImage canvas(kW, kH, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&canvas);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(0, 0, kW, kH), Qt::black);
        p.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

void BM_Fill_Libyuv(benchmark::State& state)
{
    QImage canvas(kW, kH, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        libyuv::ARGBRect(canvas.bits(), int(canvas.bytesPerLine()), 0, 0, kW, kH, 0xFF000000u);
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

void BM_Fill_Pixman(benchmark::State& state)
{
    QImage canvas(kW, kH, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        pixman_fill(reinterpret_cast<uint32_t*>(canvas.bits()), int(canvas.bytesPerLine() / 4), 32, 0, 0, kW, kH, 0xFF000000u);
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

BENCHMARK(BM_Fill_QImage)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Fill_QPainter)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Fill_Libyuv)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Fill_Pixman)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// A two-stop linear gradient over the whole frame (the stage background, drawn once per export
// when still, small and upscaled when animated).
void BM_LinearGradient_QPainter(benchmark::State& state)
{
    QImage canvas(kW, kH, QImage::Format_ARGB32_Premultiplied);
    QLinearGradient g(0, kH / 2.0, kW, kH / 2.0);
    g.setColorAt(0, QColor(0x29, 0x49, 0xE5));
    g.setColorAt(1, QColor(0xE8, 0xEC, 0x1E));
    for (auto _ : state) {
        QPainter p(&canvas);
        p.fillRect(QRect(0, 0, kW, kH), g);
        p.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}

void BM_LinearGradient_Pixman(benchmark::State& state)
{
    QImage canvas(kW, kH, QImage::Format_ARGB32_Premultiplied);
    pixman_image_t* d = view(canvas);
    const pixman_point_fixed_t p1{pixman_int_to_fixed(0), pixman_int_to_fixed(kH / 2)};
    const pixman_point_fixed_t p2{pixman_int_to_fixed(kW), pixman_int_to_fixed(kH / 2)};
    const pixman_gradient_stop_t stops[2] = {{pixman_int_to_fixed(0), {0x2929, 0x4949, 0xE5E5, 0xFFFF}},
                                             {pixman_int_to_fixed(1), {0xE8E8, 0xECEC, 0x1E1E, 0xFFFF}}};
    pixman_image_t* g = pixman_image_create_linear_gradient(&p1, &p2, stops, 2);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, g, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(canvas.constBits());
    }
    pixman_image_unref(g);
    pixman_image_unref(d);
}

BENCHMARK(BM_LinearGradient_QPainter)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_LinearGradient_Pixman)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
