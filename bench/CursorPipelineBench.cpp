// The cursor pipeline at recording scale: one hour of 60 Hz cursor samples solved offline, the
// live solver's per-event cost, the automatic zoom generation over an hour of triggers, and the
// event log of such a recording written out.

#include "cursor/CursorPathSolver.h"
#include "cursor/RecordingEventLog.h"
#include "cursor/ZoomKeyframeGenerator.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace orvel;

namespace {

// Sixty samples a second in time order, about 216,000 for an hour. Both coordinates swing between
// 0.1 and 0.9, at different rates so that the path keeps changing direction.
std::vector<CursorMove> moves(double seconds)
{
    std::vector<CursorMove> m;
    for (double t = 0; t < seconds; t += 1.0 / 60.0)
        m.push_back({ t, 0.5 + 0.4 * std::sin(t * 0.7), 0.5 + 0.4 * std::cos(t * 1.3) });
    return m;
}

// One pair of events every 4 seconds from second 1, true and then false 0.1 s later. An hour gives
// 900 pairs, so 1,800 entries in time order.
std::vector<CursorClick> clicks(double seconds)
{
    std::vector<CursorClick> c;
    for (double t = 1; t < seconds; t += 4) {
        c.push_back({ t, true });
        c.push_back({ t + 0.1, false });
    }
    return c;
}

// About 108,000 cursor samples for an hour, followed by 180 clicks at 2, 22, 42 s and so on. The
// clicks are appended after all the samples, so the list as a whole is not sorted by time.
std::vector<ZoomTrigger> triggers(double seconds)
{
    std::vector<ZoomTrigger> out;
    for (double t = 0; t < seconds; t += 1.0 / 30.0)
        out.push_back({ ZoomTrigger::Kind::cursorSample, t, { 0.5 + 0.4 * std::sin(t), 0.5 }, 1 });
    for (double t = 2; t < seconds; t += 20)
        out.push_back({ ZoomTrigger::Kind::leftClick, t, { 0.3, 0.3 }, 1 });
    return out;
}

void BM_OfflineSolveOneHour(benchmark::State& state)
{
    const auto m = moves(3600);
    const auto c = clicks(3600);
    for (auto _ : state)
        benchmark::DoNotOptimize(CursorPathSolver::solve(m, c, {}, CursorSolverParams::recording()));
    // Items are the cursor samples alone, so the reported rate is moves per second; the clicks are
    // solved too but not counted.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}
BENCHMARK(BM_OfflineSolveOneHour)->Unit(benchmark::kMillisecond);

// A round feeds ten minutes of moves, about 36,000, so the time shown is for all of them; the cost
// of one event is the inverse of the items rate.
void BM_LiveSolverPerEvent(benchmark::State& state)
{
    const auto m = moves(600);
    for (auto _ : state) {
        // A new solver for each round, since the moves start again at time 0.
        CursorPathSolver solver(CursorSolverParams::recording());
        size_t frames = 0;
        for (const auto& move : m) {
            solver.addMove(move.t, move.x, move.y);
            // Drained after every move, as far as the solver's live horizon allows, so the time
            // covers output as well as input. Summing the sizes keeps the results in use.
            frames += solver.advance(solver.liveHorizon()).size();
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}
BENCHMARK(BM_LiveSolverPerEvent)->Unit(benchmark::kMillisecond);

void BM_GenerateKeyframesOneHour(benchmark::State& state)
{
    const auto t = triggers(3600);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ZoomKeyframeGenerator::generate(t, { 1920, 1080 }, std::nullopt, std::nullopt, 3600, {}));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_GenerateKeyframesOneHour)->Unit(benchmark::kMillisecond);

void BM_EventLogOneHour(benchmark::State& state)
{
    // The log is filled once, outside the loop, so only jsonData is timed.
    RecordingEventLog log(1920, 1080);
    log.recordingDuration = 3600;
    log.zoomTriggers = triggers(3600);
    const auto m = moves(3600);
    log.cursorTrack = CursorTrackPayload::make(CursorSolverParams::recording(), m, clicks(3600), {}, 0,
        std::nullopt, std::nullopt, std::string("display"), std::nullopt);
    size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray data = log.jsonData();
        bytes = size_t(data.size());
        benchmark::DoNotOptimize(data.constData());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_EventLogOneHour)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
