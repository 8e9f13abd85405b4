// Records 10 s of a moving 1920x1080 scene twice on the same display, in one run: with the
// composite pipeline (X11 capture stream, frame clock, StreamOutput with system audio) and with
// `ffmpeg -f x11grab` + libx264 at the same preset and bit rates. Prints CPU seconds per recorded
// second for both, their ratio, dropped frames and peak RSS.
//
// Needs an X display and a PulseAudio server: run it through bench/recording_vs_ffmpeg.sh.

#include "../tests/capture/RecordingPipeline.h"

#include "core/RecordingBitRates.h"
#include "platform/x11/X11Connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace orvel;

namespace {

// Measures two screen recorders one after the other against the same animated window and prints
// them side by side. A forked child draws the scene for the whole run; the pipeline then records
// inside this process, and ffmpeg records as a child of its own. CPU time therefore comes from a
// before and after difference for the first and from the child's exit usage for the second. Both
// output files go through the same frame count, and both sets of figures end up in a Result that
// feeds the benchmark counters and the table.
constexpr double kSeconds = 10.0;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr RecordingQuality kQuality = RecordingQuality::hd1080;

double cpuSeconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The moving scene, in a child process so its cost counts for neither recorder: a full-screen
// window with bands of colour and boxes that sweep across it at 30 fps.
pid_t startScene()
{
    // The parent returns at once with the child's pid, which the caller needs to stop it. The
    // child opens its own X connection after the fork, never returns from here, and leaves through
    // _exit on failure so that it does not run the parent's exit handlers.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    auto conn = X11Connection::open();
    if (!conn)
        _exit(1);
    xcb_connection_t* c = conn->connection();
    const xcb_window_t w = xcb_generate_id(c);
    // The values must follow the bit order of the mask: background pixel first, then
    // override-redirect, which keeps a window manager from moving or framing the window.
    const uint32_t values[] = {0x101820, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, conn->root(), 0, 0, kWidth, kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      conn->screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, w);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, 0, nullptr);
    for (int frame = 0;; ++frame) {
        for (int band = 0; band < 12; ++band) {
            // Each channel wraps at 256 on its own, so no channel spills into the next. Band 3 at
            // frame 10 gives red 141, green 27 and blue 179.
            const uint32_t colour = uint32_t((band * 37 + frame * 3) % 256) << 16 | uint32_t((band * 91 + frame) % 256) << 8
                                    | uint32_t((band * 53 + frame * 2) % 256);
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            // Twelve bands of 90 rows cover the 1080 rows. Each moves 8 pixels a frame and wraps
            // at the right edge: band 11 starts at 1760 and is back at 0 by frame 20.
            const xcb_rectangle_t r{int16_t((band * 160 + frame * 8) % kWidth), int16_t(band * 90), 320, 90};
            xcb_poly_fill_rectangle(c, w, gc, 1, &r);
        }
        for (int box = 0; box < 20; ++box) {
            const uint32_t colour = 0xFFFFFF - uint32_t(box * 0x0A0B0C);
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            // Every box has its own speed, from 5 to 24 pixels a frame across and 2 to 4 down.
            // Wrapping at the screen size less 80 keeps the whole box on screen.
            const xcb_rectangle_t r{int16_t((box * 97 + frame * (5 + box)) % (kWidth - 80)),
                                    int16_t((box * 53 + frame * (2 + box % 3)) % (kHeight - 80)), 80, 80};
            xcb_poly_fill_rectangle(c, w, gc, 1, &r);
        }
        // Requests wait in xcb's buffer until flushed; without this, frames would reach the server
        // late and in clumps.
        xcb_flush(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}

struct Result {
    double cpuPerSecond = 0;
    int64_t dropped = 0;
    double peakRssMB = 0;
    int64_t frames = 0;
};

// Has ffprobe decode the first video stream and count the frames it really holds, instead of
// relying on container metadata. Output that is not a number, such as none at all, counts as 0.
int64_t countFrames(const QString& path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                        "-of", "csv=p=0", path});
    p.waitForFinished(120000);
    return p.readAllStandardOutput().trimmed().toLongLong();
}

Result recordWithPipeline(const QString& dir)
{
    test::RecordingPipeline::Options o;
    o.source.rect = QRect(0, 0, kWidth, kHeight);
    o.canvas = QSize(kWidth, kHeight);
    o.quality = kQuality;
    o.outputDirectory = dir;
    rusage before{}, after{};
    // Usage of this process only: the scene and ffprobe are children and stay out of the
    // difference.
    getrusage(RUSAGE_SELF, &before);
    Result r;
    {
        test::RecordingPipeline pipeline(o);
        if (!pipeline.start()) {
            std::fprintf(stderr, "the pipeline did not start\n");
            return r;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        pipeline.stop();
        // Counted after stop and while the pipeline still exists, since the path comes from its
        // output.
        r.frames = countFrames(pipeline.output.outputURL());
    }
    // Read after the block closes, so the cost of starting, stopping and destroying the pipeline
    // is included. The total is still divided by the 10 recorded seconds.
    getrusage(RUSAGE_SELF, &after);
    r.cpuPerSecond = (cpuSeconds(after) - cpuSeconds(before)) / kSeconds;
    // 10 s at 30 fps should give 300 frames: 297 in the file means 3 dropped, and a file with 302
    // counts as 0, not -2.
    r.dropped = std::max<int64_t>(0, int64_t(std::lround(kSeconds * 30)) - r.frames);
    // Unlike the CPU time this is no difference: ru_maxrss is the highest value since the process
    // started, in KiB on Linux, so 204800 becomes 200.
    r.peakRssMB = double(after.ru_maxrss) / 1024.0;
    return r;
}

Result recordWithFfmpeg(const QString& dir)
{
    const QString out = QDir(dir).filePath("x11grab.mp4");
    const QByteArray display = qgetenv("DISPLAY");
    // The same decision function and quality as the pipeline's supply the rates, so neither
    // recorder gets an easier encoding job.
    const VideoBitRate rate = RecordingBitRates::decide(kQuality, QSize(kWidth, kHeight)).composite;
    const QString bitrate = QString::number(rate.average);
    const QString maxrate = QString::number(rate.maximum);
    QStringList args{"-v", "error", "-stats", "-y",
                     "-f", "x11grab", "-draw_mouse", "1", "-framerate", "30", "-video_size", QString("%1x%2").arg(kWidth).arg(kHeight),
                     "-i", QString::fromLocal8Bit(display),
                     "-f", "pulse", "-i", "default",
                     "-t", QString::number(kSeconds),
                     "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-pix_fmt", "yuv420p",
                     "-b:v", bitrate, "-maxrate", maxrate, "-bufsize", maxrate,
                     "-g", "60", "-keyint_min", "60", "-sc_threshold", "0", "-bf", "0", "-threads", "4",
                     "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                     "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2",
                     "-movflags", "empty_moov+default_base_moof+frag_keyframe", "-frag_duration", "1000000", out};
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    storage.push_back("ffmpeg");
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    // Pointers are taken only once storage is complete, and storage must stay alive until execvp
    // has read them. The null entry added below ends the list, as execvp requires.
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    Result r;
    const QString statsPath = QDir(dir).filePath("ffmpeg-stats.txt");
    const QByteArray statsFile = statsPath.toLocal8Bit();
    const pid_t pid = fork();
    if (pid == 0) {
        // The -stats progress goes to stderr, so it is sent to a file that can be parsed once
        // ffmpeg has ended.
        if (FILE* f = std::freopen(statsFile.constData(), "w", stderr); !f)
            _exit(126);
        execvp("ffmpeg", argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child, so neither the scene nor this process is mixed
    // into ffmpeg's figures.
    wait4(pid, &status, 0, &usage);
    r.cpuPerSecond = cpuSeconds(usage) / kSeconds;
    r.peakRssMB = double(usage.ru_maxrss) / 1024.0;
    r.frames = countFrames(out);
    // ffmpeg keeps its output at 30 fps by repeating frames it could not capture in time: those
    // repeats (dup) and its drops are its lost frames.
    QFile stats(statsPath);
    int64_t lost = 0;
    if (stats.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromLocal8Bit(stats.readAll());
        const QRegularExpression dup(QStringLiteral("dup=\\s*(\\d+)")), drop(QStringLiteral("drop=\\s*(\\d+)"));
        QRegularExpressionMatch m;
        // The progress counters are running totals, so only the last match counts. After "dup=3
        // drop=0" and then "dup=7 drop=2", 9 frames are lost, not 12. No match adds nothing.
        for (auto it = dup.globalMatch(text); it.hasNext();)
            m = it.next();
        if (m.hasMatch())
            lost += m.captured(1).toLongLong();
        QRegularExpressionMatch d;
        for (auto it = drop.globalMatch(text); it.hasNext();)
            d = it.next();
        if (d.hasMatch())
            lost += d.captured(1).toLongLong();
    }
    // Takes the larger of the two measures: with 9 reported lost and 295 of 300 frames in the
    // file, the result is 9. A negative shortfall cannot win, as lost starts at 0.
    r.dropped = std::max<int64_t>(lost, int64_t(std::lround(kSeconds * 30)) - r.frames);
    return r;
}

void BM_RecordingVersusX11grab(benchmark::State& state)
{
    QTemporaryDir dir;
    const pid_t scene = startScene();
    // Gives the child time to connect and map its window before the first recording begins.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Result ours, ffmpeg;
    for (auto _ : state) {
        ours = recordWithPipeline(dir.path());
        ffmpeg = recordWithFfmpeg(dir.path());
    }
    // The scene loops forever, so it has to be killed; waitpid then reaps it.
    kill(scene, SIGTERM);
    waitpid(scene, nullptr, 0);
    const double ratio = ffmpeg.cpuPerSecond > 0 ? ours.cpuPerSecond / ffmpeg.cpuPerSecond : 0;
    state.counters["cpu_s_per_s"] = ours.cpuPerSecond;
    state.counters["ffmpeg_cpu_s_per_s"] = ffmpeg.cpuPerSecond;
    state.counters["ratio"] = ratio;
    state.counters["dropped"] = double(ours.dropped);
    state.counters["ffmpeg_dropped"] = double(ffmpeg.dropped);
    state.counters["peak_rss_MB"] = ours.peakRssMB;
    state.counters["ffmpeg_peak_rss_MB"] = ffmpeg.peakRssMB;
    std::printf("\n%-22s %14s %10s %14s %8s\n", "recorder (10 s 1080p)", "CPU s / rec s", "dropped", "peak RSS MB", "frames");
    std::printf("%-22s %14.3f %10lld %14.1f %8lld\n", "composite pipeline", ours.cpuPerSecond, (long long)ours.dropped,
                ours.peakRssMB, (long long)ours.frames);
    std::printf("%-22s %14.3f %10lld %14.1f %8lld\n", "ffmpeg x11grab+x264", ffmpeg.cpuPerSecond,
                (long long)ffmpeg.dropped, ffmpeg.peakRssMB, (long long)ffmpeg.frames);
    std::printf("ratio (pipeline / ffmpeg): %.3f   targets: ratio <= 1.1, 0 dropped, peak RSS <= 300 MB\n\n", ratio);
}

}  // namespace

// One iteration is fixed because the library would otherwise choose the count itself, and each
// pass records for 20 s in total.
BENCHMARK(BM_RecordingVersusX11grab)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Checked before any benchmark runs, since the scene and both recorders need the display.
    if (!qEnvironmentVariableIsSet("DISPLAY")) {
        std::fprintf(stderr, "No X display: run bench/recording_vs_ffmpeg.sh\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
