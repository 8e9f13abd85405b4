// On-device transcription of longer speech: the weekly-update script spoken four times over (about
// two minutes) by espeak-ng's voices, clean and under anoisesrc noise at 15 dB, through the engine
// from a microphone feed. Prints per case the word error rate, the CPU time over the audio's length
// (the whole transcription on one core: decode, noise suppression, model loading, recognition) and
// the wall time over the audio's length with the recognisers running side by side. Exits 1 when a
// case misses a goal: CPU <= 0.15x real time, WER <= 30 % at 15 dB.
// bench_TranscriptionBench [repeats]

#include "export/TranscriptionEngine.h"

#include "SpeechCorpus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <variant>

using namespace orvel;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    QTemporaryDir scratch;
    QStringList spokenScript;
    for (int i = 0; i < repeats; ++i)
        spokenScript << QString::fromLatin1(speechcorpus::script);
    const QString text = spokenScript.join(QLatin1Char(' '));
    const QStringList reference = speechcorpus::normalisedWords(text);

    struct Case {
        const char* voice;
        const char* noise;
    };
    const Case cases[] = {{"en-us+f2", nullptr}, {"en-us+f2", "pink"}, {"en-us", nullptr},    {"en-us", "white"},
                          {"en-gb", nullptr},    {"en-gb", "pink"},    {"en-us+m3", nullptr}, {"en-us+m3", "brown"}};
    bool met = true;
    std::printf("%-10s %-8s %7s %8s %9s %9s\n", "voice", "noise", "audio s", "WER", "cpu RTF", "wall RTF");
    for (const Case& c : cases) {
        const QString voice = QString::fromLatin1(c.voice);
        const QString stem = scratch.filePath(voice + QLatin1Char('-') + QLatin1String(c.noise ? c.noise : "clean"));
        const std::vector<int16_t> speech = speechcorpus::spoken(voice, text, stem + QStringLiteral(".wav"));
        if (speech.empty()) {
            std::fprintf(stderr, "espeak-ng failed\n");
            return 2;
        }
        const double seconds = double(speech.size()) / speechcorpus::sampleRate;
        const std::vector<int16_t> mixed
            = c.noise ? speechcorpus::withNoise(speech, speechcorpus::noise(QString::fromLatin1(c.noise), seconds), 15)
                      : speech;
        const QString feed = stem + QStringLiteral(".mic.m4a");
        if (!speechcorpus::writeMicFeed(mixed, stem + QStringLiteral(".s16"), feed)) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 2;
        }
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const auto outcome = TranscriptionEngine::transcribeBlocking(feed, QStringLiteral("en-US"));
        const double wallRtf = double(wall.elapsed()) / 1000.0 / seconds;
        const double cpuRtf = (cpuSeconds() - cpuBefore) / seconds;
        if (!std::holds_alternative<TranscriptionEngine::Transcript>(outcome)) {
            const auto& error = std::get<TranscriptionEngine::EngineError>(outcome);
            std::fprintf(stderr, "transcription failed (kind %d): %s\n", int(error.kind), qPrintable(error.detail));
            return 2;
        }
        QStringList words;
        for (const TranscriptWord& word : std::get<TranscriptionEngine::Transcript>(outcome).words)
            words << QString::fromStdString(word.text);
        const double wer = speechcorpus::wordErrorRate(reference, speechcorpus::normalisedWords(words.join(' ')));
        const bool caseMet = cpuRtf <= 0.15 && (!c.noise || wer <= 0.30);
        met = met && caseMet;
        std::printf("%-10s %-8s %7.1f %7.1f%% %9.3f %9.3f%s\n", c.voice, c.noise ? c.noise : "clean", seconds,
                    wer * 100, cpuRtf, wallRtf, caseMet ? "" : "  (goal missed)");
        std::fflush(stdout);
    }
    return met ? 0 : 1;
}
