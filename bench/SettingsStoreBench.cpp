// Cost of the settings store's synchronous persistence: every assignment rewrites the defaults
// file whole (write-then-rename), so a slider dragged across its range pays it at every step.

#include "core/SettingsManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace orvel;

namespace {

SettingsServices offlineServices()
{
    SettingsServices s;
    s.camera = [] { return nullptr; };
    return s;
}

} // namespace

// One slider step: a changed Double setting, written at once.
static void BM_AssignDoubleSetting(benchmark::State& state)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.path() + "/defaults.json");
    SettingsManager store(defaults, offlineServices());
    double v = 0;
    for (auto _ : state)
        store.setOverlayRelativeSize(0.1 + (v += 1e-6));
}
BENCHMARK(BM_AssignDoubleSetting)->Unit(benchmark::kMicrosecond);

// A launch: read the defaults file and construct the store (migrations already done).
static void BM_ConstructStore(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    {
        UserDefaults defaults(path);
        SettingsManager first(defaults, offlineServices());
        first.setTeleprompterText(QString(20000, QLatin1Char('x')));  // a long script
    }
    for (auto _ : state) {
        UserDefaults defaults(path);
        SettingsManager store(defaults, offlineServices());
        benchmark::DoNotOptimize(store.recordingQuality());
    }
}
BENCHMARK(BM_ConstructStore)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
