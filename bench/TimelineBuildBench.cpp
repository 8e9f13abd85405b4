// The editor timeline on a long recording: time to the first 24-frame filmstrip, to the 96-frame
// one after zooming past 3.5 (the 0.35 s debounce not counted), to a composed filmstrip of an
// edit, and to the waveform; the longest main-thread stall meanwhile (10 ms heartbeat). Same-run
// floors: the frame extractor alone at that tolerance and size, and ffmpeg decoding the audio.
//
// The recording is ORVEL_BENCH_RECORDING when set, else one made here: ORVEL_BENCH_SECONDS
// (default 600) of 1080p30 H.264 High, about 8 Mb/s, 2 s GOP, fragmented, with a tone.
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "edit/EditIntent.h"
#include "editor/RecordingTimelineView.h"
#include "platform/media/FilmstripFrameExtractor.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/VideoCompositing.h"
#include "render/WaveformGenerator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace orvel;

namespace {

// Both are set in main before the benchmarks run and only read after that.
QString recordingPath;
double recordingSeconds = 0;

// Waits by running the main thread's event loop, so timers and queued calls go on being delivered.
// A condition already true returns at once without handling any event. The limit, 10 minutes by
// default, is checked only between passes, so a long event handler can overrun it.
bool spinUntil(const std::function<bool()>& pred, int ms = 600000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// The longest gap between 10 ms heartbeats while it lives.
struct StallMeter {
    QTimer timer;
    QElapsedTimer clock;
    // Clock reading at the latest heartbeat. Starting from 0 makes the first gap count from
    // construction.
    qint64 last = 0;
    qint64 worst = 0;
    StallMeter()
    {
        clock.start();
        timer.setInterval(10);
        // A beat is delivered only when the event loop runs, so a blocked main thread shows up as
        // a late one. The interval itself is taken off: beats at 100 and 150 ms record a stall of
        // 40 ms.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last - 10);
            last = now;
        });
        timer.start();
    }
};

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The phases depend on each other: the first filmstrip and the waveform, then the zoomed
// filmstrip, then the composed one, all in one view.
void BM_TimelineFilmstripAndWaveform(benchmark::State& state)
{
    for (auto _ : state) {
        // Created before the view, so that building and showing it count towards the longest
        // stall.
        StallMeter stall;
        RecordingTimelineView view;
        double zoom = 1;
        // One clip spanning the whole recording. The bindings below read and write these locals
        // directly.
        std::vector<EditIntent::Clip> clips { { QUuid::createUuid(), 0, recordingSeconds, false, 1 } };
        RecordingTimelineView::Bindings b;
        b.trimStart = { [&] { return clips.front().sourceStart; }, [&](double v) { clips.front().sourceStart = v; } };
        b.trimEnd = { [&] { return clips.back().sourceEnd; }, [&](double v) { clips.back().sourceEnd = v; } };
        b.timelineZoom = { [&] { return zoom; }, [&](double v) { zoom = v; } };
        view.setBindings(b);
        RecordingTimelineView::Inputs in;
        in.videoURL = recordingPath;
        in.duration = recordingSeconds;
        in.clips = clips;
        view.setInputs(in);
        view.resize(1200, 120);

        QElapsedTimer t;
        // Started before show(), so the painted, first-filmstrip and waveform figures all count
        // from the same moment.
        t.start();
        view.show();
        QCoreApplication::processEvents();
        const double paintedMs = msSince(t); // placeholders, before any frame is ready
        // The waveform off the main thread, as the editor asks for it.
        std::optional<double> waveformMs;
        // The time is taken when the callback runs, so waiting in the event queue is not part of
        // it. Storing it through qApp keeps the write on the main thread, where spinUntil reads
        // it.
        WaveformGenerator::generate(recordingPath, 800, [&](WaveformGenerator::Outcome) {
            QMetaObject::invokeMethod(qApp, [&, ms = msSince(t)] { waveformMs = ms; });
        });
        // The waveform is being made meanwhile, so the two compete for the machine as they would
        // in the editor.
        spinUntil([&] { return view.thumbnails().isLoaded(); });
        const double first24Ms = msSince(t);
        spinUntil([&] { return waveformMs.has_value(); });

        // Zoom past 3.5: 96 images after the debounce.
        const int before = view.thumbnails().generation();
        // Assigning the local notifies nobody; refresh() makes the view look at its bindings
        // again.
        zoom = 4;
        view.refresh();
        // The generation moves on when the new filmstrip begins, so starting the clock after this
        // wait leaves the debounce out.
        spinUntil([&] { return view.thumbnails().generation() > before; });
        QElapsedTimer z;
        z.start();
        spinUntil([&] { return view.thumbnails().images().size() == 96; });
        const double zoomed96Ms = msSince(z);

        // A composed filmstrip of an edit: the first and last quarter cut.
        MediaComposition composition;
        const int32_t track = composition.addTrack(MediaType::Video);
        // Keeps the middle half and places it at the start: of 600 s, source seconds 150 to 450
        // become 0 to 300.
        composition.insertTimeRange(track, recordingPath, 0, MediaTime::fromSeconds(recordingSeconds / 4, 600),
            MediaTime::fromSeconds(recordingSeconds * 3 / 4, 600), MediaTime::zero());
        // The same range as inserted above, in seconds. The time map built from it has to agree
        // with the composition.
        const EditIntent::Clip kept { QUuid::createUuid(), recordingSeconds / 4, recordingSeconds * 3 / 4, false, 1 };
        // Only prepared here; the view receives it with setInputs() once the clock is running.
        in.filmstripSource = FilmstripRenderSource { QUuid::createUuid(), composition,
            VideoComposition::covering(composition, QSize(1920, 1080), MediaTime(1, 30)), PlaylistTimeMap({ kept }) };
        zoom = 1;
        view.refresh();
        // Lets the filmstrip for the restored zoom finish and its queued events arrive before the
        // listener is connected, so that a late result is not taken for the composed one.
        view.thumbnails().waitForIdle();
        QCoreApplication::processEvents();
        // Ties the connection to this scope: the guard is destroyed before the view, so a signal
        // during the view's teardown cannot reach the local flag.
        QObject guard;
        bool published = false;
        QObject::connect(&view.thumbnails(), &FilmstripThumbnails::imagesChanged, &guard, [&] { published = true; });
        QElapsedTimer c;
        c.start();
        view.setInputs(in);
        // The clock stops at the first imagesChanged after the new inputs.
        spinUntil([&] { return published; });
        const double composedMs = msSince(c);

        state.counters["painted_ms"] = paintedMs;
        state.counters["filmstrip24_ms"] = first24Ms;
        state.counters["filmstrip96_ms"] = zoomed96Ms;
        state.counters["composed24_ms"] = composedMs;
        state.counters["waveform_ms"] = *waveformMs;
        // Covers every phase of the iteration, not just the first filmstrip.
        state.counters["main_stall_ms"] = double(stall.worst);
    }
}

// The floors: the extractor alone, 24 and 96 frames; ffmpeg decoding the audio to mono floats.
void BM_Floors(benchmark::State& state)
{
    for (auto _ : state) {
        // Opens the extractor anew for each count, inside the timing, and fetches the frames one
        // after another, discarding them.
        auto timeFrames = [](int n) {
            QElapsedTimer t;
            t.start();
            auto extractor = FilmstripFrameExtractor::open(recordingPath);
            for (double s : FilmstripSampling::sampleTimes(n, recordingSeconds))
                extractor->frame(s);
            return msSince(t);
        };
        state.counters["floor24_ms"] = timeFrames(24);
        state.counters["floor96_ms"] = timeFrames(96);
        QElapsedTimer t;
        t.start();
        // Includes starting the ffmpeg process. Writing to /dev/null keeps disk output out of the
        // figure.
        QProcess::execute(QStringLiteral("ffmpeg"), { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                        recordingPath, QStringLiteral("-map"), QStringLiteral("0:a"),
                                                        QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-f"),
                                                        QStringLiteral("f32le"), QStringLiteral("-y"), QStringLiteral("/dev/null") });
        state.counters["ffmpeg_audio_ms"] = msSince(t);
    }
}

// The counters are assigned, not added up, so a single iteration is what they describe.
BENCHMARK(BM_TimelineFilmstripAndWaveform)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Floors)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Has to precede QApplication, which picks its platform plugin while being constructed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Removes its directory, with any recording made there, when main returns, which is after the
    // benchmarks.
    QTemporaryDir scratch;
    recordingPath = qEnvironmentVariable("ORVEL_BENCH_RECORDING");
    // The length is not read from the file. With a recording of your own, ORVEL_BENCH_SECONDS
    // should give its duration, or 600 s is assumed for the clip, the sample times and the cuts.
    recordingSeconds = qEnvironmentVariableIsSet("ORVEL_BENCH_SECONDS") ? qEnvironmentVariable("ORVEL_BENCH_SECONDS").toDouble() : 600;
    if (recordingPath.isEmpty()) {
        recordingPath = scratch.path() + QStringLiteral("/long.mp4");
        std::fprintf(stderr, "making a %.0f s 1080p30 recording...\n", recordingSeconds);
        const QString seconds = QString::number(recordingSeconds);
        // A picture and a tone are generated as two inputs of equal length. "-g 60" at 30 frames
        // per second gives the 2 s GOP.
        const int rc = QProcess::execute(QStringLiteral("ffmpeg"),
            { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                QStringLiteral("-i"), QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=") + seconds,
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=440:sample_rate=48000:duration=") + seconds, QStringLiteral("-c:v"),
                QStringLiteral("libx264"), QStringLiteral("-threads"), QStringLiteral("3"), QStringLiteral("-profile:v"), QStringLiteral("high"), QStringLiteral("-preset"),
                QStringLiteral("veryfast"), QStringLiteral("-b:v"), QStringLiteral("8M"), QStringLiteral("-g"),
                QStringLiteral("60"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                QStringLiteral("aac"), QStringLiteral("-movflags"), QStringLiteral("frag_keyframe+empty_moov+default_base_moof"),
                recordingPath });
        // Also catches an ffmpeg that could not be started, since execute() then returns a
        // negative value.
        if (rc != 0) {
            std::fprintf(stderr, "could not make the recording\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
