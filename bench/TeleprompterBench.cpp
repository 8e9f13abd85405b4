// The teleprompter's per-partial work and its recogniser's cost.
//   Alignment: both aligners over a 100,000-character script for one partial transcription (the
//   engine runs them on the main thread for every partial: ≤ 2 ms each).
//   Decoding: the on-device recogniser over synthesised speech of the test script (espeak-ng),
//   reported as CPU seconds per second of audio and the process's peak RSS.
#include "audio/StreamingResampler.h"
#include "platform/speech/PocketsphinxDecoder.h"
#include "teleprompter/SpokenWordAlignment.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <ctime>

using namespace orvel;

namespace {

// The paragraph is 193 characters long, so the loop stops at 519 copies (100,167 characters) and
// the cut brings that to 100,000. The text is periodic: a spoken phrase matches in hundreds of
// places, not just one.
QString longScript()
{
    const QString paragraph = QStringLiteral(
        "Good morning everyone, and thank you for joining this short update about our new recording tool. "
        "Today I want to walk you through three things: how it records, how it shares, and how it edits. ");
    QString script;
    while (script.size() < 100000)
        script += paragraph;
    return script.left(100000).trimmed();
}

// Each iteration runs both aligners, so the reported time is their sum. Normalising the script
// happens once, outside the timing.
void BM_AlignPartialAtStart(benchmark::State& state)
{
    const QString script = alignment::normalizeScript(longScript());
    const QString spoken = QStringLiteral("good morning everyone and thank you for joining this short update about our");
    for (auto _ : state) {
        benchmark::DoNotOptimize(alignment::alignCharacters(spoken, script, 0));
        benchmark::DoNotOptimize(alignment::alignWords(spoken, script, 0));
    }
}
BENCHMARK(BM_AlignPartialAtStart)->Unit(benchmark::kMicrosecond);

// Same work as at the start, but from offset 50,000. In the raw text that is 13 characters into a
// paragraph, with the spoken sentence beginning 84 characters further on; normalising can shift
// this.
void BM_AlignPartialMidScript(benchmark::State& state)
{
    const QString script = alignment::normalizeScript(longScript());
    const QString spoken = QStringLiteral("today i want to walk you through three things how it records how it shares");
    for (auto _ : state) {
        benchmark::DoNotOptimize(alignment::alignCharacters(spoken, script, 50000));
        benchmark::DoNotOptimize(alignment::alignWords(spoken, script, 50000));
    }
}
BENCHMARK(BM_AlignPartialMidScript)->Unit(benchmark::kMicrosecond);

// Speech is synthesised, read and resampled before the loop, so only decoder creation, decoding
// and fetching the transcription are measured.
void BM_DecodeSynthesisedSpeech(benchmark::State& state)
{
    // Run from the source tree or with ORVEL_SOURCE_DIR set to it.
    const QByteArray root = qEnvironmentVariableIsSet("ORVEL_SOURCE_DIR") ? qgetenv("ORVEL_SOURCE_DIR") : QByteArray(".");
    QFile f(QString::fromUtf8(root) + QStringLiteral("/tests/teleprompter/script.txt"));
    if (!f.open(QIODevice::ReadOnly)) {
        state.SkipWithError("script missing");
        return;
    }
    // The same normalised text is spoken by espeak-ng and supplies the decoder's words, so the
    // vocabulary matches the audio.
    const QString script = alignment::normalizeScript(QString::fromUtf8(f.readAll()));
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("s.wav"));
    // The arguments go to the program as a list without a shell, so the script needs no quoting. A
    // program that cannot be started also gives a non-zero result.
    if (QProcess::execute(QStringLiteral("espeak-ng"), { QStringLiteral("-v"), QStringLiteral("en-us+f2"), QStringLiteral("-w"), wav, script }) != 0) {
        state.SkipWithError("espeak-ng failed");
        return;
    }
    QFile w(wav);
    w.open(QIODevice::ReadOnly);
    const QByteArray data = w.readAll();
    // In the plain WAV header the sample rate is the 32-bit little-endian number at byte 24.
    const int rate = *reinterpret_cast<const int32_t*>(data.constData() + 24);
    std::vector<float> samples;
    // Samples begin 8 bytes after the start of the "data" tag, past the tag and its 4-byte length.
    // The i + 1 bound drops an odd last byte, and dividing by 32768 maps -32768 to exactly -1.0.
    for (qsizetype i = data.indexOf("data") + 8; i + 1 < data.size(); i += 2)
        samples.push_back(*reinterpret_cast<const int16_t*>(data.constData() + i) / 32768.0f);
    StreamingResampler resampler(PocketsphinxDecoder::sampleRate);
    const std::vector<float> audio = resampler.resample(samples, rate);
    std::vector<int16_t> pcm(audio.size());
    // Resampling can overshoot full scale, and the clamp keeps the value within 16 bits: 1.2
    // becomes 32767 instead of overflowing.
    for (size_t i = 0; i < audio.size(); ++i)
        pcm[i] = int16_t(std::lround(std::clamp(audio[i], -1.0f, 1.0f) * 32767));
    const double seconds = double(pcm.size()) / PocketsphinxDecoder::sampleRate;
    double cpu = 0;
    for (auto _ : state) {
        const std::clock_t start = std::clock();
        // A new decoder for every iteration, inside the measured span, so its setup counts towards
        // the CPU figure.
        auto decoder = PocketsphinxDecoder::create(alignment::scriptWords(script));
        // Fed in pieces, the last one possibly shorter: 4,000 samples go in as 1,600, 1,600 and
        // 800.
        for (size_t at = 0; at < pcm.size(); at += 1600)
            decoder->process(pcm.data() + at, std::min<size_t>(1600, pcm.size() - at));
        benchmark::DoNotOptimize(decoder->transcription());
        // std::clock counts the CPU time of all the process's threads, unlike the wall time the
        // benchmark library prints beside it.
        cpu += double(std::clock() - start) / CLOCKS_PER_SEC;
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // CPU time per iteration over the audio's length: 6 CPU seconds in 2 iterations over 30 s of
    // speech give 0.1.
    state.counters["cpu_per_audio_s"] = cpu / double(state.iterations()) / seconds;
    // Linux reports ru_maxrss in KiB. It is the peak since the process started, so earlier
    // benchmarks and the preparation above are included.
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_DecodeSynthesisedSpeech)->Unit(benchmark::kSecond)->Iterations(2);

} // namespace

// Written out instead of BENCHMARK_MAIN so that a QCoreApplication exists while the benchmarks
// run.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
