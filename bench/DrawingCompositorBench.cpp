// Cost of burning drawing strokes into one screen frame: 1080p and 4K frames of a 1920x1080
// display with no stroke (the pass-through), 20 strokes and 1,000 strokes of 40 points each.
// BM_CompositeFrame is a frame of a running recording (its strokes drawn in earlier frames);
// BM_FirstComposite is the first frame that shows a set of new strokes.

#include "overlays/DrawingAnnotationsCompositor.h"
#include "overlays/DrawingStrokeManager.h"
#include "platform/media/PixelBuffer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace orvel;

namespace {

void fillStore(DrawingStrokeManager& store, int strokes)
{
    for (int s = 0; s < strokes; ++s) {
        const double y0 = 50 + (s * 37) % 980;
        const double x0 = 40 + (s * 53) % 1500;
        const DrawingStrokeManager::Style style{s % 3 == 0 ? DrawingTool::highlighter : DrawingTool::pen,
                                                DrawingThickness(s % 3), DrawingColor(s % 5)};
        store.beginStroke({x0, y0}, style);
        for (int i = 1; i < 40; ++i)
            store.addPoint({x0 + i * 8, y0 + 30 * std::sin(i * 0.3)});
        store.endStroke();
    }
}

void BM_CompositeFrame(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = width * 9 / 16;
    const int strokes = int(state.range(1));
    DrawingStrokeManager store;
    store.setClockForTesting([] { return 1000.0; });  // strokes never fade during the run
    fillStore(store, strokes);
    DrawingAnnotationsCompositor compositor(&store);
    PixelBufferRef frame = PixelBuffer::create(PixelFormat::BGRA, width, height);
    frame->fill(0xFF404040);
    compositor.composite(frame, std::nullopt, QRectF(0, 0, 1920, 1080), 1080, 1);  // the frame before
    for (auto _ : state) {
        PixelBufferRef out = compositor.composite(frame, std::nullopt, QRectF(0, 0, 1920, 1080), 1080, 1);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(strokes) + " strokes");
}

void BM_FirstComposite(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = width * 9 / 16;
    DrawingStrokeManager store;
    store.setClockForTesting([] { return 1000.0; });
    fillStore(store, int(state.range(1)));
    PixelBufferRef frame = PixelBuffer::create(PixelFormat::BGRA, width, height);
    frame->fill(0xFF404040);
    for (auto _ : state) {
        state.PauseTiming();
        auto compositor = std::make_unique<DrawingAnnotationsCompositor>(&store);
        compositor->composite(frame, std::nullopt, QRectF(0, 0, 1920, 1080), 1080, 1);
        compositor->composite(frame, std::nullopt, QRectF(0, 0, 1920, 1080), 1080, 1);
        // New strokes: the same store seen by a compositor whose pool is made but rasters are not.
        state.ResumeTiming();
        PixelBufferRef out = compositor->composite(frame, std::nullopt, QRectF(1, 0, 1920, 1080), 1080, 1);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(state.range(1)) +
                   " new strokes");
}

BENCHMARK(BM_FirstComposite)
    ->ArgsProduct({{1920, 3840}, {20, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_CompositeFrame)
    ->ArgsProduct({{1920, 3840}, {0, 20, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
