#pragma once

// Speech made at test time for judging the transcription: a script spoken by espeak-ng's voices,
// pink, white or brown noise from ffmpeg's anoisesrc mixed in at a chosen signal-to-noise ratio,
// and the word error rate of a transcript against the script. Shared by the tests and the bench.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace orvel::speechcorpus {

inline const char* const script
    = "Welcome to the weekly product update. This morning we will look at three changes to the recording app. "
      "First, the editor now opens faster after you stop a recording, so you can trim the start and the end right "
      "away. Second, uploads continue in the background when your network drops for a moment. Third, the new "
      "settings page lets you choose where your videos are saved on disk. Please try these changes today and tell "
      "the team what you think before Friday.";

constexpr int sampleRate = 16000;

// Runs a program to its end; its standard output, or none when it failed.
inline std::optional<QByteArray> runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

inline std::vector<int16_t> samplesOf(const QByteArray& bytes)
{
    std::vector<int16_t> out(size_t(bytes.size()) / 2);
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

// The text spoken by an espeak-ng voice ("en-us+f2": a language and a variant), 16 kHz mono.
inline std::vector<int16_t> spoken(const QString& voice, const QString& text, const QString& wavPath)
{
    if (!runTool(QStringLiteral("espeak-ng"), {"-v", voice, "-s", "150", "-w", wavPath, text}))
        return {};
    const auto pcm = runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", wavPath, "-ar", "16000", "-ac", "1",
                                                        "-f", "s16le", "-"});
    return pcm ? samplesOf(*pcm) : std::vector<int16_t>{};
}

// Noise of a colour ("pink", "white", "brown") from anoisesrc, 16 kHz mono.
inline std::vector<int16_t> noise(const QString& color, double seconds)
{
    const auto pcm = runTool(QStringLiteral("ffmpeg"),
                             {"-v", "error", "-f", "lavfi", "-i",
                              QStringLiteral("anoisesrc=color=%1:sample_rate=16000:amplitude=0.5:seed=7").arg(color),
                              "-t", QString::number(seconds), "-f", "s16le", "-"});
    return pcm ? samplesOf(*pcm) : std::vector<int16_t>{};
}

inline double rms(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (int16_t v : samples)
        sum += double(v) * v;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Speech with noise added at snrDb below the speech's level over the whole clip (pauses included,
// which makes it harder than the same figure over the voiced parts alone).
inline std::vector<int16_t> withNoise(const std::vector<int16_t>& speech, const std::vector<int16_t>& noise,
                                      double snrDb)
{
    if (noise.empty())
        return speech;
    const double gain = rms(speech) / rms(noise) / std::pow(10.0, snrDb / 20.0);
    std::vector<int16_t> out(speech.size());
    for (size_t i = 0; i < speech.size(); ++i)
        out[i] = int16_t(std::clamp(std::lrint(speech[i] + gain * noise[i % noise.size()]), -32768L, 32767L));
    return out;
}

// The samples as a microphone feed: AAC at 48 kHz in an MPEG-4 audio file, as the recorder writes.
inline bool writeMicFeed(const std::vector<int16_t>& samples, const QString& rawPath, const QString& feedPath)
{
    QFile raw(rawPath);
    if (!raw.open(QIODevice::WriteOnly)
        || raw.write(reinterpret_cast<const char*>(samples.data()), qint64(samples.size() * 2))
            != qint64(samples.size() * 2))
        return false;
    raw.close();
    return runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "s16le", "-ar", "16000", "-ac", "1", "-i",
                                              rawPath, "-ar", "48000", "-c:a", "aac", "-b:a", "128k", feedPath})
        .has_value();
}

inline QStringList normalisedWords(const QString& text)
{
    QString lower = text.toLower();
    lower.replace(QRegularExpression(QStringLiteral("[^a-z' ]")), QStringLiteral(" "));
    return lower.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Word error rate: the edit distance between the word lists over the reference's length.
inline double wordErrorRate(const QStringList& reference, const QStringList& hypothesis)
{
    std::vector<int> previous(size_t(hypothesis.size()) + 1);
    std::vector<int> current(previous.size());
    for (size_t j = 0; j < previous.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= hypothesis.size(); ++j) {
            const int substitution = previous[size_t(j - 1)] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
            current[size_t(j)] = std::min({substitution, previous[size_t(j)] + 1, current[size_t(j - 1)] + 1});
        }
        std::swap(previous, current);
    }
    return reference.isEmpty() ? 0 : double(previous.back()) / double(reference.size());
}

// The recogniser's library with its stock settings, fed the raw samples in blocks and closing an
// utterance at each pause, as the engine did before it cleaned and cut the audio itself: the
// figure to compare with. Safe on several threads at once, beside the engine: each call makes its
// own decoder, and what the library keeps process-wide is its log switch (turned off once here, as
// the engine leaves it) and the frequency warp's settings, which every decoder at this rate writes
// with the same values; its shared random generator serves only dither, which is off.
inline QString stockDecode(const std::vector<int16_t>& samples)
{
    // Its log is the library's one process-wide file, off as the engine leaves it.
    static const bool logOff = (err_set_logfp(nullptr), true);
    (void)logOff;
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", "/usr/share/pocketsphinx/model/en-us/en-us",
                                   "-lm", "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin", "-dict",
                                   "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict", "-samprate", "16000",
                                   nullptr);
    ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
    if (!decoder) {
        if (config)
            cmd_ln_free_r(config);
        return {};
    }
    QStringList heard;
    auto close = [&] {
        ps_end_utt(decoder);
        int32 score = 0;
        if (const char* hypothesis = ps_get_hyp(decoder, &score))
            heard << QString::fromUtf8(hypothesis);
    };
    constexpr size_t block = 2048;
    bool wasInSpeech = false;
    ps_start_utt(decoder);
    for (size_t at = 0; at < samples.size(); at += block) {
        ps_process_raw(decoder, samples.data() + at, std::min(block, samples.size() - at), FALSE, FALSE);
        const bool inSpeech = ps_get_in_speech(decoder) != 0;
        if (wasInSpeech && !inSpeech) {
            close();
            ps_start_utt(decoder);
        }
        wasInSpeech = inSpeech;
    }
    close();
    ps_free(decoder);
    cmd_ln_free_r(config);
    return heard.join(QLatin1Char(' '));
}

} // namespace orvel::speechcorpus
