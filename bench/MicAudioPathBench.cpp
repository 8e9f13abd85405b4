// The microphone path's per-block cost: it runs on the capture thread, which waits for it, and
// must stay far inside a block's 10 ms.

#include "audio/MicAudioWriter.h"
#include "audio/MicLevelController.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace orvel;

static void BM_MicAudioWriterProcess10ms(benchmark::State& state)
{
    InputVolumeIO io;  // no device: only the digital levers run
    auto controller = state.range(0) ? MicLevelController::create(false, io) : nullptr;
    MicAudioWriter writer(controller);
    writer.microphoneLevelStorage = std::make_shared<MicrophoneLevelStateStorage>();
    int64_t sink = 0;
    writer.onProcessedSample = [&](const SampleBuffer& b) { sink += b.frameCount(); };
    writer.onRawSample = [&](const SampleBuffer& b) { sink += b.frameCount(); };
    const MediaTime start(0, 48000);
    writer.setSessionStartTime(start);
    std::vector<float> tone(480);
    int64_t frame = 0;
    for (auto _ : state) {
        for (int i = 0; i < 480; ++i)
            tone[size_t(i)] = 0.1f * float(std::sin(0.05 * double(frame + i)));
        const SampleBuffer block = SampleBuffer::fromFloats(tone, 1, 48000, MediaTime(frame, 48000));
        writer.processingQueue().sync([&] { writer.process(block); });
        frame += 480;
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * 480);
}
BENCHMARK(BM_MicAudioWriterProcess10ms)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
