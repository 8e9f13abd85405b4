// Cost of reading a recording's event log, as the editor does when it opens: a long recording's
// log, one at the size cap, and a runaway one far past it (refused before it is read). The last
// benchmark parses that runaway log whole, as every reader once did, for comparison: it takes
// seconds and gigabytes, so it runs only when asked for (--benchmark_filter=Uncapped).
// Each reports the process's peak resident memory so far ("peak_rss_mb"); run one at a time
// (--benchmark_filter) to read a benchmark's own peak.

#include "cursor/RecordingEventLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

using namespace orvel;

namespace {

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// A log shaped as the recorder writes it, its cursor track holding `cursorBytes` of samples and
// one click a second: what grows with the recording's length.
QByteArray eventLogOf(qint64 cursorBytes)
{
    nlohmann::json clicks = nlohmann::json::array();
    const qint64 seconds = cursorBytes / 480;  // 60 samples a second, 8 characters each
    for (qint64 t = 0; t < seconds; ++t)
        clicks.push_back({{"t", double(t) + 0.5}, {"type", "down"}});
    nlohmann::json log = {
        {"version", 3},
        {"recording_duration", double(seconds)},
        {"output_resolution", {{"w", 1920}, {"h", 1080}}},
        {"cursor_track", {{"v", 1}, {"t0_ms", 0}, {"samples_b64", std::string(size_t(cursorBytes), 'A')}, {"events", clicks}}},
        {"zoom_timings", nlohmann::json::array()},
        {"layout_timings", nlohmann::json::array()},
    };
    return QByteArray::fromStdString(log.dump(2));
}

struct LogFile {
    QTemporaryDir dir;
    QString path;
    explicit LogFile(const QByteArray& bytes)
        : path(dir.filePath(QStringLiteral("Tavimo_Recording.events.json")))
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
};

void readWith(benchmark::State& state, const QByteArray& bytes, bool expectRead)
{
    const LogFile file(bytes);
    for (auto _ : state) {
        const RecordingEventLog::FileRead read = RecordingEventLog::readFile(file.path);
        if (read.object.has_value() != expectRead)
            state.SkipWithError("unexpected outcome of the read");
        benchmark::DoNotOptimize(read.status);
    }
    state.counters["file_mb"] = double(bytes.size()) / (1 << 20);
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
}

} // namespace

// Four hours of recording: its cursor track about 7 MB.
static void BM_ReadLongRecordingsLog(benchmark::State& state)
{
    readWith(state, eventLogOf(qint64(4) * 3600 * 480), true);
}
BENCHMARK(BM_ReadLongRecordingsLog)->Unit(benchmark::kMillisecond);

// Just under the cap: the most any reader parses.
static void BM_ReadLogAtTheCap(benchmark::State& state)
{
    const QByteArray probe = eventLogOf(0);
    readWith(state, eventLogOf(RecordingEventLog::maxFileBytes - probe.size() - (8 << 20)), true);
}
BENCHMARK(BM_ReadLogAtTheCap)->Unit(benchmark::kMillisecond);

// A runaway log of 301 MB: refused from its size, nothing read.
static void BM_RefuseRunawayLog(benchmark::State& state)
{
    readWith(state, eventLogOf(qint64(301) << 20), false);
}
BENCHMARK(BM_RefuseRunawayLog)->Unit(benchmark::kMicrosecond);

// The same runaway log read and parsed whole, as each reader did before the cap.
static void BM_UncappedParseOfRunawayLog(benchmark::State& state)
{
    const LogFile file(eventLogOf(qint64(301) << 20));
    for (auto _ : state) {
        QFile in(file.path);
        in.open(QIODevice::ReadOnly);
        const QByteArray bytes = in.readAll();
        const nlohmann::json parsed = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
        benchmark::DoNotOptimize(parsed.is_object());
    }
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
}
BENCHMARK(BM_UncappedParseOfRunawayLog)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The uncapped reference only when named (Initialize takes the flags out of argv).
    bool filtered = false;
    for (int i = 1; i < argc; ++i)
        filtered = filtered || QByteArray(argv[i]).startsWith("--benchmark_filter");
    benchmark::Initialize(&argc, argv);
    if (!filtered)
        benchmark::SetBenchmarkFilter("^BM_(Read|Refuse)");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
