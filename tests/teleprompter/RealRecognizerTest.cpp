/*
 * Checks the speech recogniser against synthesised speech of a known script, so the right reading
 * position is known at each moment. Audio goes from the synthesiser through a WAV file and the
 * resampler into 16-bit blocks, and what the decoder hears is aligned with the script to give a
 * character position. One test drives the decoder directly and measures progress along the way,
 * one checks the language model built from a word list, and the last sends the same kind of audio
 * through the speech engine. Tests that need the synthesiser skip themselves when it is not
 * installed.
 */
#include "audio/StreamingResampler.h"
#include "platform/speech/PocketsphinxDecoder.h"
#include "teleprompter/SpokenWordAlignment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>

using namespace orvel;

namespace {

QString scriptText()
{
    QFile f(QString::fromUtf8(qgetenv("ORVEL_SOURCE_DIR")) + QStringLiteral("/tests/teleprompter/script.txt"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The script spoken by the speech synthesiser, as 16 kHz mono floats.
std::vector<float> speak(const QString& text, const QString& voice)
{
    // The directory and the WAV go away when this function returns, so the samples are read into
    // memory first.
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    QProcess p;
    p.start(QStringLiteral("espeak-ng"), { QStringLiteral("-v"), voice, QStringLiteral("-s"), QStringLiteral("150"),
                                           QStringLiteral("-w"), wav, text });
    // A synthesiser that fails to start, runs past a minute or exits with an error gives an empty
    // vector, which the callers' size checks turn into a test failure.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    QFile f(wav);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    if (data.size() < 44)
        return {};
    // In a WAV with the plain 44-byte header, the sample rate is the 32-bit little-endian number
    // at byte 24.
    const int rate = *reinterpret_cast<const int32_t*>(data.constData() + 24);
    // Skips the four-byte tag and the four-byte chunk size after it to land on the first sample.
    const qsizetype dataAt = data.indexOf("data") + 8;
    std::vector<float> samples;
    // The i + 1 bound drops an odd trailing byte. Dividing by 32768 maps -32768 to exactly -1.0.
    for (qsizetype i = dataAt; i + 1 < data.size(); i += 2)
        samples.push_back(*reinterpret_cast<const int16_t*>(data.constData() + i) / 32768.0f);
    StreamingResampler resampler(PocketsphinxDecoder::sampleRate);
    return resampler.resample(samples, rate);
}

// Counts only the calling thread's CPU time, so work done on other threads is not included.
double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Voice {
    const char* name;
    // Standard deviation of the added Gaussian noise, on samples whose full scale is 1.0; 0 adds
    // none.
    double noise;
};

TEST(RealRecognizer, FollowsSynthesisedSpeech)
{
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        GTEST_SKIP() << "espeak-ng is not installed";
    ASSERT_TRUE(PocketsphinxDecoder::hasModel(QStringLiteral("en_US")));
    EXPECT_FALSE(PocketsphinxDecoder::hasModel(QStringLiteral("de_DE")));
    const QString script = alignment::normalizeScript(scriptText());
    ASSERT_FALSE(script.isEmpty());
    const int length = alignment::characterCount(script);

    for (const Voice& voice : { Voice { "en-us+f2", 0 }, Voice { "en-us+m3", 0 }, Voice { "en-us+f2", 0.02 } }) {
        SCOPED_TRACE(std::string(voice.name) + (voice.noise > 0 ? " in noise" : ""));
        std::vector<float> audio = speak(script, QString::fromUtf8(voice.name));
        // More than 20 seconds at 16 kHz, that is 320,000 samples; this also catches the empty
        // result of a failed synthesis.
        ASSERT_GT(audio.size(), size_t(16000 * 20));
        // The fixed seed gives the same noise sequence on every run, so a failure can be repeated.
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, float(voice.noise));
        if (voice.noise > 0)
            for (float& s : audio)
                s += noise(random);

        auto decoder = PocketsphinxDecoder::create(alignment::scriptWords(script));
        ASSERT_TRUE(decoder);
        // What decoding takes on this thread, printed for a reader: how fast it must be is the
        // teleprompter benchmark's to say, since a busy machine's CPU time says little here.
        const double cpuStart = threadCpuSeconds();
        const size_t chunk = 1600;  // 100 ms blocks, as a microphone delivers them
        int read = 0;
        int checkpoint = 0;
        const double checkpoints[] = { 0.25, 0.5, 0.75 };
        for (size_t at = 0; at < audio.size(); at += chunk) {
            const size_t n = std::min(chunk, audio.size() - at);
            std::vector<int16_t> pcm(n);
            // Noise can push a sample past full scale, and without the clamp the conversion to 16
            // bits would overflow.
            for (size_t i = 0; i < n; ++i)
                pcm[i] = int16_t(std::lround(std::clamp(audio[at + i], -1.0f, 1.0f) * 32767));
            ASSERT_TRUE(decoder->process(pcm.data(), n));
            const QString heard = decoder->transcription();
            // The furthest position from either alignment is kept, so a later transcription that
            // aligns shorter cannot move the reader back.
            read = std::max({ read, alignment::alignCharacters(heard, script, 0), alignment::alignWords(heard, script, 0) });
            const double audioProgress = double(at + n) / double(audio.size());
            // Each checkpoint is tested once, at the first block that reaches it. At 0.25 the
            // position must lie between 0.17 and 0.33 of the script, so running ahead fails as
            // well as lagging.
            if (checkpoint < 3 && audioProgress >= checkpoints[checkpoint]) {
                EXPECT_NEAR(double(read) / length, checkpoints[checkpoint], 0.08) << "at " << checkpoints[checkpoint];
                ++checkpoint;
            }
        }
        const double cpu = threadCpuSeconds() - cpuStart;
        const double seconds = double(audio.size()) / PocketsphinxDecoder::sampleRate;
        EXPECT_GE(double(std::min(read, length)) / length, 0.95);
        std::printf("%s noise %.2f: %.1f s CPU for %.1f s audio, end %.3f\n", voice.name, voice.noise, cpu, seconds,
                    double(std::min(read, length)) / length);
    }
}

TEST(RealRecognizer, LanguageModelFollowsScriptOrder)
{
    const QByteArray lm = PocketsphinxDecoder::languageModel({ "one", "two", "one" });
    EXPECT_TRUE(lm.contains("ngram 1=4"));  // <s> </s> one two
    // Four pairs for the sequence <s> one two one </s>: the repeated word adds no unigram but does
    // add a pair.
    EXPECT_TRUE(lm.contains("ngram 2=4"));
    EXPECT_TRUE(lm.contains(" one two\n"));
    EXPECT_TRUE(lm.contains(" two one\n"));
    // A script made up solely of an invented word yields no decoder.
    EXPECT_FALSE(PocketsphinxDecoder::create({ "xqzzv" }));
}

} // namespace

#include "TestSupport.h"
#include "platform/media/SampleBuffer.h"
#include "teleprompter/TeleprompterSpeechEngine.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// The engine with its real recognizer: audio from the capture side reaches the decode queue and
// the transcriptions come back to move the reading position.
TEST(RealRecognizer, EngineFollowsThroughItsDecodeQueue)
{
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        GTEST_SKIP() << "espeak-ng is not installed";
    const QString script = alignment::normalizeScript(scriptText());
    std::vector<float> audio = speak(script, QStringLiteral("en-us+m3"));
    ASSERT_FALSE(audio.empty());
    TeleprompterSpeechEngine engine;
    // Set before listening starts, so the test does not depend on the user's language setting.
    engine.localeForRecognition = [] { return QStringLiteral("en_US"); };
    engine.startListening(script);
    ASSERT_TRUE(engine.isListening());
    // Only half the speech is played, so the position has a known place to stop: above 0.4 of the
    // script, and no further than 0.6.
    const size_t half = audio.size() / 2;
    for (size_t at = 0; at < half; at += 1600) {
        std::vector<float> block(audio.begin() + std::ptrdiff_t(at), audio.begin() + std::ptrdiff_t(std::min(half, at + 1600)));
        engine.appendAudioSampleBuffer(SampleBuffer::fromFloats(block, 1, PocketsphinxDecoder::sampleRate, MediaTime()));
        // Leave the decoder time to keep up, as a live microphone would.
        QEventLoop loop;
        // 15 ms for each 100 ms block feeds the audio several times faster than speech, while the
        // running event loop lets queued results be delivered between blocks.
        QTimer::singleShot(15, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const int length = alignment::characterCount(script);
    // Decoding may still be behind when the last block is handed over, so the position is polled
    // for up to 20 seconds.
    EXPECT_TRUE(orvel::test::waitUntil([&] { return engine.recognizedCharCount() > length * 0.4; }, std::chrono::seconds(20)))
        << engine.recognizedCharCount() << " of " << length;
    EXPECT_LE(engine.recognizedCharCount(), length * 0.6);
    EXPECT_GT(*std::max_element(engine.audioLevels().begin(), engine.audioLevels().end()), 0.0);
    engine.stopListening();
    EXPECT_FALSE(engine.isListening());
}

} // namespace
