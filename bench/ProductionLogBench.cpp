// Cost of the production log on the caller's thread, and of redacting a typical line on its queue.

#include "telemetry/ProductionLog.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace orvel;

namespace {

const QString typicalMessage = QStringLiteral(
    "upload failed https://api.example.com/v2/uploads/77?token=abc for /home/ana/Videos/"
    "Tavimo_Recording_2025-03-04_10-11-12_a1b2c3d4.mp4 (Bearer abc.def) user ana@example.com");

// What a capture or audio callback pays per line: a time stamp and a queued task.
void BM_LogCall(benchmark::State& state)
{
    QTemporaryDir dir;
    ProductionLog log(dir.path(), 2'000'000);
    for (auto _ : state)
        log.log(QStringLiteral("Recording"), typicalMessage);
    log.flush();
}
BENCHMARK(BM_LogCall);

// The queue's work per line: the nine rules over a message with something for most of them.
void BM_Redact(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ProductionLog::redact(typicalMessage));
}
BENCHMARK(BM_Redact);

// Lines written to disk per second, redaction and rotation included.
void BM_WriteThroughput(benchmark::State& state)
{
    QTemporaryDir dir;
    ProductionLog log(dir.path(), 2'000'000);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            log.log(QStringLiteral("Upload"), typicalMessage);
        log.flush();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WriteThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
