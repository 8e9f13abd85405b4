// Speech enhancement of a whole recording: CPU time per audio minute and peak memory of one
// render (decode, suppress, level, normalise, encode), beside ffmpeg's own denoiser and loudness
// normaliser on the same microphone file. Run once per length (peak memory only grows within a
// process): bench_EnhanceBench <minutes> [work folder] [model.onnx]. With a model (for instance
// the contract model of tests/enhance/contract_model.py) the neural suppressor's path runs on ONNX
// Runtime instead of speexdsp. bench/enhance_vs_ffmpeg.sh runs 10 and 60.

#include "audio/enhance/AudioEnhancementRenderer.h"
#include "audio/enhance/DeepFilterNetEngine.h"
#include "platform/inference/OnnxRuntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace orvel;

namespace {

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakMB(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir scratch;
    const QString dir = argc > 2 && argv[2][0] ? QString::fromLocal8Bit(argv[2]) : scratch.path();
    QDir().mkpath(dir);
    const QString seconds = QString::number(minutes * 60);
    const QString speech = dir + "/speech.wav";
    const QString mic = dir + "/Bench.mic.m4a";
    const QString composite = dir + "/Bench.mp4";
    const QString output = dir + "/Bench.enhanced.m4a";

    // Spoken text looped over the length with steady noise under it, as a microphone feed; the
    // composite is an audio track of the same length (only its duration is read).
    if (!run("espeak-ng", {"-w", speech, "Speech enhancement benchmark. The quick brown fox jumps over the lazy dog, "
                                          "and then it rests for a moment before the next sentence."})
        || !run("ffmpeg", {"-v", "error", "-y", "-stream_loop", "-1", "-i", speech, "-f", "lavfi", "-i",
                           "anoisesrc=color=white:amplitude=0.02:sample_rate=48000", "-filter_complex",
                           "[0:a]aresample=48000[s];[s][1:a]amix=inputs=2:duration=shortest:normalize=0", "-t", seconds,
                           "-ac", "1", "-c:a", "aac", "-b:a", "96k", mic})
        || !run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", seconds, "-c:a",
                           "aac", composite}))
        return 1;

    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    AudioEnhancementRenderer::Services services = AudioEnhancementRenderer::defaultServices();
    if (argc > 3) {
        const QString model = QString::fromLocal8Bit(argv[3]);
        services.makeDenoiser = [model]() -> std::unique_ptr<OfflineDenoiser> {
            auto engine = std::make_unique<DeepFilterNetEngine>();
            QString error;
            if (!engine->loadModel(OnnxRuntime::shared(), model, &error)) {
                std::fprintf(stderr, "model: %s\n", qPrintable(error));
                return nullptr;
            }
            return engine;
        };
    }
    AudioEnhancementRenderer renderer(services);
    try {
        renderer.render(mic, std::nullopt, composite, output, {}, {});
    } catch (const AudioEnhancementFailure& failure) {
        std::fprintf(stderr, "render failed: %s\n", qPrintable(failure.error.description()));
        return 1;
    }
    const double ourCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double ourWall = double(wall.elapsed()) / 1000.0;
    const double ourPeak = peakMB(RUSAGE_SELF);

    // ffmpeg measured by /usr/bin/time: a child's own peak, not the parent's memory it forked from.
    const QString timing = dir + "/ffmpeg.time";
    if (!run("/usr/bin/time", {"-o", timing, "-f", "%U %S %e %M", "ffmpeg", "-v", "error", "-y", "-i", mic, "-af",
                               "afftdn,loudnorm=I=-19", "-ar", "48000", "-ac", "2", "-c:a", "aac", "-b:a", "128k",
                               dir + "/Bench.ffmpeg.m4a"}))
        return 1;
    QFile timingFile(timing);
    timingFile.open(QIODevice::ReadOnly);
    const QStringList f = QString::fromUtf8(timingFile.readAll()).trimmed().split(QLatin1Char(' '));
    if (f.size() < 4)
        return 1;
    const double ffCpu = f[0].toDouble() + f[1].toDouble();
    const double ffWall = f[2].toDouble();
    const double ffPeak = f[3].toDouble() / 1024.0;

    std::printf("%d min  enhancer (%s): cpu %.2f s/audio-min, wall %.1f s, peak RSS %.0f MB | "
                "ffmpeg afftdn+loudnorm: cpu %.2f s/audio-min, wall %.1f s, peak RSS %.0f MB | cpu ratio %.2f\n",
                minutes, argc > 3 ? "model" : "speexdsp", ourCpu / minutes, ourWall, ourPeak, ffCpu / minutes, ffWall, ffPeak, ourCpu / ffCpu);
    return 0;
}
