#include "render/WaveformGenerator.h"

#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <future>

using namespace orvel;
using namespace orvel::test;

namespace {

// lavfi sines have an amplitude of 1/8: four times that is -6 dBFS, a peak of 0.5.
QString sine(const QString& name, int rate, int channels, double seconds, const QString& codec = QStringLiteral("pcm_s16le"))
{
    const QString p = QDir(scratchDir()).filePath(name);
    EXPECT_TRUE(makeMedia(p, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
                              // Both channels carry the sine at full level (-ac would lower a mono upmix by 3 dB).
                              QStringLiteral("-af"),
                              channels == 2 ? QStringLiteral("volume=4,pan=stereo|c0=c0|c1=c0") : QStringLiteral("volume=4"),
                              QStringLiteral("-c:a"), codec}));
    return p;
}

} // namespace

TEST(WaveformGenerator, MinusSixDecibelSinePeaksAtAHalfAcrossTheWholeFile)
{
    struct Case {
        int rate;
        int channels;
    };
    for (const Case& c : {Case{48000, 1}, Case{44100, 2}}) {
        const QString path = sine(QStringLiteral("wave-%1-%2.wav").arg(c.rate).arg(c.channels), c.rate, c.channels, 10);
        const auto outcome = WaveformGenerator::generateNow(path, 256);
        ASSERT_TRUE(outcome.waveform);
        const auto& peaks = outcome.waveform->peaks;
        ASSERT_EQ(peaks.size(), 256u);
        // Every peak filled, the last from the file's end: the peaks span the file whatever its
        // rate and channels.
        for (size_t i = 0; i < peaks.size(); ++i)
            EXPECT_NEAR(peaks[i], 0.5, 0.02) << c.rate << " peak " << i;
    }
}

TEST(WaveformGenerator, EdgeCases)
{
    // Fewer than 1 peak: an empty list, not an error, on either path.
    for (const int64_t n : {0, -4}) {
        const auto now = WaveformGenerator::generateNow(QStringLiteral("/nonexistent"), n);
        ASSERT_TRUE(now.waveform);
        EXPECT_TRUE(now.waveform->peaks.empty());
        EXPECT_FALSE(now.error);
        std::promise<WaveformGenerator::Outcome> none;
        WaveformGenerator::generate(QStringLiteral("/nonexistent"), n,
                                    [&](WaveformGenerator::Outcome o) { none.set_value(std::move(o)); });
        const auto queued = none.get_future().get();
        ASSERT_TRUE(queued.waveform) << n;
        EXPECT_TRUE(queued.waveform->peaks.empty());
        EXPECT_FALSE(queued.error) << "no peaks asked for is no failure";
    }
    const auto missing = WaveformGenerator::generateNow(QDir(scratchDir()).filePath(QStringLiteral("none.wav")), 8);
    EXPECT_FALSE(missing.waveform);
    EXPECT_EQ(missing.error, WaveformGenerator::Error::unopenable);

    // A video without audio: n zeros.
    const QString video = QDir(scratchDir()).filePath(QStringLiteral("wave-video.mp4"));
    ASSERT_TRUE(makeNumberedH264(video, 64, 48, 30, 1, 30));
    const auto silent = WaveformGenerator::generateNow(video, 16);
    ASSERT_TRUE(silent.waveform);
    EXPECT_EQ(silent.waveform->peaks, std::vector<float>(16, 0.f));

    // Shorter than the peaks asked for: one sample a peak, the rest stay 0.
    const auto tiny = WaveformGenerator::generateNow(sine(QStringLiteral("wave-tiny.wav"), 48000, 1, 0.001), 256);
    ASSERT_TRUE(tiny.waveform);
    EXPECT_EQ(tiny.waveform->peaks[200], 0.f);

    // Full scale reads 1.0; the most negative 16-bit value 32768 / 32767.
    for (const auto& [level, expected] : {std::pair{QStringLiteral("32767/32768"), 1.0f}, std::pair{QStringLiteral("-1"), 32768.f / 32767.f}}) {
        const QString p = QDir(scratchDir()).filePath(QStringLiteral("wave-full-%1.wav").arg(expected));
        ASSERT_TRUE(makeMedia(p, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("aevalsrc=exprs=%1:sample_rate=48000:duration=0.5").arg(level),
                                  QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}));
        const auto full = WaveformGenerator::generateNow(p, 8);
        ASSERT_TRUE(full.waveform);
        EXPECT_EQ(full.waveform->peaks, std::vector<float>(8, expected)) << level.toStdString();
    }

    // The queued form answers on the waveform queue.
    std::promise<WaveformGenerator::Outcome> done;
    WaveformGenerator::generate(sine(QStringLiteral("wave-async.wav"), 48000, 1, 1), 4,
                                [&](WaveformGenerator::Outcome o) { done.set_value(std::move(o)); });
    const auto queued = done.get_future().get();
    ASSERT_TRUE(queued.waveform);
    EXPECT_NEAR(queued.waveform->peaks[3], 0.5, 0.02);
}
