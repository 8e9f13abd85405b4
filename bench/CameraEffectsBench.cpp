// The camera background effects per frame at 720p and 1080p: person segmentation (when the model
// is installed), the blurred background, the blend through the mask, and a whole frame of each.
// Run on one core: taskset -c 2 build/bench/bench_CameraEffectsBench
#include "camera/CameraBackgroundEffectsProcessor.h"
#include "camera/PersonSegmenter.h"
#include "platform/image/ImageBlur.h"
#include "platform/image/ImageScale.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <random>

using namespace orvel;

namespace {

// Fills the picture with random colours under full alpha, so every pixel is valid in the
// premultiplied format, where no colour channel may exceed alpha. The fixed seed gives the same
// picture for the same size on each call, which keeps runs comparable.
QImage frame(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = (rng() & 0x00FFFFFF) | 0xFF000000u;
    }
    return img;
}

// A soft-edged mask of the model's size, as segmentation gives it.
struct FixedSegmenter : PersonSegmenter {
    QImage mask;
    // Draws a white ellipse on black with antialiasing, which leaves grey values along its rim. At
    // 256 × 144 its centre is (128, 86.4) and its radii are 64 and 72, so it spans 64 to 192
    // across and runs from 14.4 down past the bottom edge.
    FixedSegmenter(int w, int h)
        : mask(w, h, QImage::Format_Grayscale8)
    {
        // A QImage made from a size starts with undefined pixels; without the fill, whatever lies
        // outside the ellipse would be random mask values.
        mask.fill(0);
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(w / 2.0, h * 0.6), w * 0.25, h * 0.5);
    }
    // Ignores the picture and hands out the same mask each time, so a benchmark built on it
    // measures the processor without the cost of a model.
    std::optional<QImage> segment(const QImage&) override { return mask; }
};

// Only 720 is told apart; any other argument gives 1920 × 1080.
QSize sizeOf(const benchmark::State& state)
{
    return state.range(0) == 720 ? QSize(1280, 720) : QSize(1920, 1080);
}

void BM_Blur(benchmark::State& state)
{
    const QSize s = sizeOf(state);
    const QImage src = frame(s.width(), s.height());
    for (auto _ : state) {
        // The blur works in place, so each round starts from a fresh copy; otherwise it would blur
        // an already blurred picture. The copy is part of the measured time.
        QImage copy = src.copy();
        gaussianBlur(copy, 14, BlurEdges::clamp);
        benchmark::DoNotOptimize(copy.constBits());
    }
}
BENCHMARK(BM_Blur)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);

void BM_PresetBlend(benchmark::State& state)
{
    const QSize s = sizeOf(state);
    const QImage src = frame(s.width(), s.height());
    CameraBackgroundEffectsProcessor proc(std::make_shared<FixedSegmenter>(256, 144));
    const CameraBackgroundEffectConfig config {CameraBackgroundEffectConfig::Preset {CameraBackgroundPreset::blueBlack}};
    proc.process(src, config); // the background is drawn once
    for (auto _ : state)
        benchmark::DoNotOptimize(proc.process(src, config));
}
BENCHMARK(BM_PresetBlend)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);

// Same sizes and blur setting as BM_WholeBlurFrame, with the fixed mask in place of the model: the
// difference between the two is roughly what segmentation costs per frame.
void BM_BlurFrameWithoutSegmentation(benchmark::State& state)
{
    const QSize s = sizeOf(state);
    const QImage src = frame(s.width(), s.height());
    CameraBackgroundEffectsProcessor proc(std::make_shared<FixedSegmenter>(256, 144));
    const CameraBackgroundEffectConfig config {CameraBackgroundEffectConfig::Blur {14}};
    for (auto _ : state)
        benchmark::DoNotOptimize(proc.process(src, config));
}
BENCHMARK(BM_BlurFrameWithoutSegmentation)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);

// The steps of the blurred background at 1080p, one by one: the person mask from the model's
// 256 × 144 to the frame, the frame shrunk by 4, and the blurred copy scaled back up.
void BM_MaskScale(benchmark::State& state)
{
    const QImage mask = FixedSegmenter(256, 144).mask;
    // Allocated once for scaleBilinear, which writes into it. The QImage::scaled branch replaces
    // it with a new picture each round, so that side's time includes the allocation.
    QImage out(1920, 1080, QImage::Format_Grayscale8);
    for (auto _ : state) {
        // Both factors are 7.5 (1920 / 256 and 1080 / 144). The divisors are doubles on purpose:
        // integer division would give 7, and the mask would cover only 1792 of the 1920 columns.
        if (state.range(0))
            scaleBilinear(mask, QTransform::fromScale(1920 / 256.0, 1080 / 144.0), out);
        else
            out = mask.scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.SetLabel(state.range(0) ? "ours" : "QImage::scaled");
}
BENCHMARK(BM_MaskScale)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ShrinkBy4(benchmark::State& state)
{
    const QImage src = frame(1920, 1080);
    // Starts null and is kept between rounds, so from the second round on downscaleByBoxes is
    // handed the picture of the round before.
    QImage small;
    for (auto _ : state) {
        if (state.range(0))
            downscaleByBoxes(src, 4, small);
        else
            small = src.scaled(480, 270, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(small.constBits());
    }
    state.SetLabel(state.range(0) ? "block means" : "QImage::scaled");
}
BENCHMARK(BM_ShrinkBy4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SmallBlur(benchmark::State& state)
{
    const QImage src = frame(480, 270);
    for (auto _ : state) {
        QImage copy = src.copy();
        // A blur of 14 at full size becomes 14 / 4 = 3.5 on the picture shrunk by 4, which covers
        // the same part of the scene.
        gaussianBlur(copy, 3.5, BlurEdges::clamp);
        benchmark::DoNotOptimize(copy.constBits());
    }
}
BENCHMARK(BM_SmallBlur)->Unit(benchmark::kMillisecond);

void BM_GrowBy4(benchmark::State& state)
{
    const QImage small = frame(480, 270);
    QImage out(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        if (state.range(0))
            scaleBilinear(small, QTransform::fromScale(4, 4), out);
        else
            out = small.scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.SetLabel(state.range(0) ? "pixman" : "QImage::scaled");
}
BENCHMARK(BM_GrowBy4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Segmentation(benchmark::State& state)
{
    const auto segmenter = OnnxPersonSegmenter::shared();
    // Null when the model can't be used. The benchmark then reports the reason and returns before
    // its loop, which would otherwise call through the null pointer.
    if (!segmenter) {
        state.SkipWithError(qPrintable(OnnxPersonSegmenter::unavailableReason()));
        return;
    }
    const QSize s = sizeOf(state);
    const QImage src = frame(s.width(), s.height());
    for (auto _ : state)
        benchmark::DoNotOptimize(segmenter->segment(src));
}
BENCHMARK(BM_Segmentation)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);

void BM_WholeBlurFrame(benchmark::State& state)
{
    const auto segmenter = OnnxPersonSegmenter::shared();
    if (!segmenter) {
        state.SkipWithError(qPrintable(OnnxPersonSegmenter::unavailableReason()));
        return;
    }
    const QSize s = sizeOf(state);
    const QImage src = frame(s.width(), s.height());
    CameraBackgroundEffectsProcessor proc(segmenter);
    const CameraBackgroundEffectConfig config {CameraBackgroundEffectConfig::Blur {14}};
    for (auto _ : state)
        benchmark::DoNotOptimize(proc.process(src, config));
}
BENCHMARK(BM_WholeBlurFrame)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Lets the benchmarks run without a display, while a platform already chosen in the
    // environment is kept. It must come before the application object, whose constructor picks the
    // platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts and image plugins for the renderer
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
