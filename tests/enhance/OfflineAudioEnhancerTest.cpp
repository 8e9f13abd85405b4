#include "EnhanceFixtures.h"

#include "audio/enhance/OfflineAudioEnhancer.h"
#include "audio/enhance/SpeexNoiseSuppressor.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace orvel;
namespace E = orvel::OfflineAudioEnhancer;

namespace {

// Answers denoise with a fixed signal (or the input when none), recording the call order.
class ScriptedDenoiser : public OfflineDenoiser {
public:
    std::optional<std::vector<float>> output;
    std::vector<std::string> calls;
    void resetState() override { calls.push_back("reset"); }
    void primeNormalizers(std::span<const float>, const CancelTest&) override { calls.push_back("prime"); }
    std::vector<float> denoise(std::span<const float> s, const CancelTest&) override
    {
        calls.push_back("denoise");
        return output ? *output : std::vector<float>(s.begin(), s.end());
    }
};

std::vector<float> sine(size_t n, float amplitude, double hz = 440)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * double(i) / 48000.0));
    return x;
}

float dB(float amplitude) { return 20.0f * std::log10(amplitude); }

} // namespace

TEST(OfflineAudioEnhancer, PreGainTowardMinus25WithinItsRange)
{
    struct Case {
        std::optional<float> level;
        float preGain;
    };
    for (const Case& c : {Case{-10.0f, -15.0f}, Case{-3.0f, -20.0f}, Case{-70.0f, 40.0f}, Case{std::nullopt, 0.0f},
                          Case{-25.0f, 0.0f}})
        EXPECT_FLOAT_EQ(E::preGainFor(c.level), c.preGain) << (c.level ? *c.level : 999);

    // A steady sine's speech level is its mean square: 0.5 amplitude -> -9.03 dB.
    EXPECT_NEAR(*E::speechLevelDB(sine(48000, 0.5f)), dB(0.5f) - 3.0103f, 0.01f);
    EXPECT_FALSE(E::speechLevelDB(sine(479, 0.5f)).has_value());
    EXPECT_TRUE(E::speechLevelDB(std::vector<float>(480, 0.25f)).has_value());
    EXPECT_FALSE(E::speechLevelDB(std::vector<float>(48000, 0.0f)).has_value());
}

TEST(OfflineAudioEnhancer, DCBlockerStartsFromRestAndGainScales)
{
    const std::vector<float> out = E::removeDCAndApplyGain(std::vector<float>(48000, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_NEAR(out.back(), 0.0f, 1e-6f);
    const std::vector<float> loud = E::removeDCAndApplyGain({0.1f}, 20.0f);
    EXPECT_NEAR(loud[0], 1.0f, 1e-6f);
    EXPECT_TRUE(E::removeDCAndApplyGain({}, 6.0f).empty());
}

TEST(OfflineAudioEnhancer, LevelerPeriods)
{
    const float small = 1.0f / 65536.0f;  // below the 2^-15 minimum peak
    struct Case {
        const char* name;
        std::vector<float> signal;
        std::vector<E::SpeechNormPeriod> periods;
    };
    std::vector<Case> cases;
    cases.push_back({"one polarity is one period however long", std::vector<float>(20000, 0.3f), {{20000, 0.3f}}});
    cases.push_back({"zero counts as positive", {0.0f, 0.0f, 0.5f, -0.5f}, {{3, 0.5f}, {1, 0.5f}}});
    cases.push_back({"each loud half-cycle closes", {0.5f, 0.4f, -0.2f, -0.3f, 0.1f}, {{2, 0.5f}, {2, 0.3f}, {1, 0.1f}}});
    {
        // Quiet half-cycles of 1000 samples merge until the stretch exceeds 4,800 samples, then
        // close at the next sign change.
        std::vector<float> quiet;
        for (int h = 0; h < 7; ++h)
            quiet.insert(quiet.end(), 1000, (h % 2 ? -small : small));
        cases.push_back({"quiet half-cycles merge past 4800", quiet, {{5000, small}, {2000, small}}});
    }
    for (const Case& c : cases)
        EXPECT_EQ(E::speechNormPeriods(c.signal, 4800), c.periods) << c.name;

    // A NaN neither stalls the walk nor raises a peak.
    const std::vector<float> nan{0.5f, std::numeric_limits<float>::quiet_NaN(), -0.5f, 0.25f};
    const auto periods = E::speechNormPeriods(nan, 4800);
    int64_t covered = 0;
    for (const auto& p : periods) {
        covered += p.size;
        EXPECT_TRUE(std::isfinite(p.peak));
    }
    EXPECT_EQ(covered, 4);
}

TEST(OfflineAudioEnhancer, LevelerRampsTowardPeakTarget)
{
    // Two loud half-cycles: the gain falls at once to 0.95 / peak and each period ramps from the
    // previous period's gain.
    std::vector<float> x{0.5f, 0.5f, -0.5f, -0.5f};
    E::applyLeveler(x, E::speechNormPeriods(x, 4800));
    EXPECT_FLOAT_EQ(x[0], 0.5f);                     // ramp starts at d = 1
    EXPECT_FLOAT_EQ(x[1], 0.5f * (1.0f + 0.5f * 0.9f));  // halfway to 1.9
    EXPECT_FLOAT_EQ(x[2], -0.95f);
    EXPECT_FLOAT_EQ(x[3], -0.95f);

    // All zeros: one period, gain ramps 1 -> 12.5, zeros stay zero.
    std::vector<float> zeros(1000, 0.0f);
    E::applyLeveler(zeros, E::speechNormPeriods(zeros, 4800));
    for (float v : zeros)
        ASSERT_EQ(v, 0.0f);
}

TEST(OfflineAudioEnhancer, SoftClip)
{
    const std::vector<std::pair<float, float>> table{
        {0.85f, 0.85f}, {0.9f, 0.875f}, {0.95f, 0.95f}, {2.0f, 0.95f + 0.05f * std::tanh(2.1f)}, {-0.9f, -0.875f}, {0.0f, 0.0f}};
    for (const auto& [in, out] : table)
        EXPECT_NEAR(E::softClip({in})[0], out, 1e-6f) << in;
    EXPECT_NEAR(E::softClip({2.0f})[0], 0.99852f, 1e-5f);
    const float justUnder = E::softClip({0.9499f})[0];
    EXPECT_LT(justUnder, 0.9f);
    EXPECT_GT(justUnder, 0.8999f);
}

TEST(OfflineAudioEnhancer, LoudnessNormalisationCeilingAndUnity)
{
    // A loud sine would need a gain that pushes its peak past 0.79: the peak lands on 0.79.
    std::vector<float> spiky = sine(96000, 0.05f, 1000);
    spiky[5000] = 0.5f;
    auto [ceiling, ceilingLoudness] = E::normalizeLoudness(spiky);
    float peak = 0;
    for (float v : ceiling)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.79f, 1e-5f);
    ASSERT_TRUE(ceilingLoudness.has_value());

    // A signal already at the target is returned untouched with its measured loudness.
    std::vector<float> x = sine(96000, 0.01f, 1000);
    const float gain = std::pow(10.0f, (E::targetLoudness - *E::integratedLoudness(x)) / 20.0f);
    for (float& v : x)
        v *= gain;
    const std::vector<float> before = x;
    auto [same, loudness] = E::normalizeLoudness(x);
    EXPECT_EQ(same, before);
    EXPECT_NEAR(*loudness, E::targetLoudness, 0.01f);

    EXPECT_FALSE(E::integratedLoudness(sine(19199, 0.5f)).has_value());
    EXPECT_TRUE(E::integratedLoudness(sine(19200, 0.5f)).has_value());
}

TEST(OfflineAudioEnhancer, DigitalSilence)
{
    ScriptedDenoiser denoiser;
    const E::EnhancementResult r = E::enhance(std::vector<float>(96000, 0.0f), denoiser, {});
    EXPECT_EQ(denoiser.calls, (std::vector<std::string>{"reset", "prime", "denoise"}));
    EXPECT_EQ(r.preGainDB, 0.0f);
    EXPECT_FALSE(r.liftDB.has_value());
    EXPECT_FALSE(r.speechRetentionDB.has_value());
    EXPECT_FALSE(r.levelerEngaged);
    ASSERT_EQ(r.samples.size(), 96000u);
    for (float v : r.samples)
        ASSERT_EQ(v, 0.0f);
}

TEST(OfflineAudioEnhancer, EngagementEdgeAndBadDenoiserOutput)
{
    for (const auto& [peak, engaged] : {std::pair{0.076f, false}, std::pair{0.0761f, true}}) {
        ScriptedDenoiser denoiser;
        std::vector<float> y(48000, 0.0f);
        y[1000] = peak;
        denoiser.output = y;
        EXPECT_EQ(E::enhance(std::vector<float>(48000, 0.0f), denoiser, {}).levelerEngaged, engaged) << peak;
    }

    // Non-finite input is silence; a denoiser's non-finite output is too.
    ScriptedDenoiser passthrough;
    std::vector<float> x = sine(48000, 0.3f);
    x[10] = std::numeric_limits<float>::infinity();
    x[20] = std::numeric_limits<float>::quiet_NaN();
    for (float v : E::enhance(x, passthrough, {}).samples)
        ASSERT_TRUE(std::isfinite(v));

    ScriptedDenoiser shortOutput;
    shortOutput.output = std::vector<float>(10, 0.0f);
    EXPECT_THROW(E::enhance(std::vector<float>(48000, 0.1f), shortOutput, {}), DenoiserError);
}

TEST(OfflineAudioEnhancer, LoudnessMatchesFfmpegAndOutputHitsTarget)
{
    QTemporaryDir dir;
    const std::vector<float> speech = test::makeSpeech(dir.path(), 0.5);
    ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed";
    const QString raw = dir.path() + QStringLiteral("/in.f32");
    ASSERT_TRUE(test::writeRawFloats(raw, speech));
    const auto ours = E::integratedLoudness(speech);
    const auto theirs = test::ffmpegLoudness(raw);
    ASSERT_TRUE(ours && theirs);
    EXPECT_NEAR(*ours, *theirs, 0.1);

    SpeexNoiseSuppressor speex;
    const E::EnhancementResult r = E::enhance(speech, speex, {});
    const QString outRaw = dir.path() + QStringLiteral("/out.f32");
    ASSERT_TRUE(test::writeRawFloats(outRaw, r.samples));
    const auto outLoudness = test::ffmpegLoudness(outRaw);
    ASSERT_TRUE(outLoudness.has_value());
    EXPECT_NEAR(*outLoudness, E::targetLoudness, 0.1);
    EXPECT_NEAR(*E::integratedLoudness(r.samples), *outLoudness, 0.1);
    EXPECT_TRUE(r.levelerEngaged);
    ASSERT_TRUE(r.liftDB.has_value());
}

TEST(OfflineAudioEnhancer, SpeexSuppressorAlignedAndCleaner)
{
    QTemporaryDir dir;
    const std::vector<float> clean = test::makeSpeech(dir.path(), 0.3);
    ASSERT_FALSE(clean.empty()) << "espeak-ng and sox are needed";
    std::vector<float> noise = test::makeWhiteNoise(dir.path(), clean.size(), 0.5);
    ASSERT_EQ(noise.size(), clean.size());
    // Scale the noise for 9 dB SNR.
    const double scale = std::sqrt(test::energy(clean) / test::energy(noise) / std::pow(10.0, 0.9));
    std::vector<float> noisy(clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
        noisy[i] = clean[i] + float(scale) * noise[i];
    const double snrIn = test::snrAgainstClean(clean, noisy);
    EXPECT_NEAR(snrIn, 9.0, 0.2);

    // The suppressor alone: exactly n finite samples, aligned (no lag), cleaner.
    SpeexNoiseSuppressor speex;
    speex.primeNormalizers(noisy, {});
    const std::vector<float> denoised = speex.denoise(noisy, {});
    ASSERT_EQ(denoised.size(), noisy.size());
    for (float v : denoised)
        ASSERT_TRUE(std::isfinite(v));
    double best = -1e9;
    int bestLag = 0;
    for (int lag = -600; lag <= 600; lag += 1) {
        double dot = 0;
        for (size_t i = 1000; i + 1000 < clean.size(); i += 7)
            dot += double(clean[i]) * double(denoised[size_t(int64_t(i) + lag)]);
        if (dot > best) {
            best = dot;
            bestLag = lag;
        }
    }
    EXPECT_EQ(bestLag, 0);
    EXPECT_GE(test::snrAgainstClean(clean, denoised) - snrIn, 6.0);

    // Through the whole enhancer: the suppressor's stage inside it gains at least 6 dB against the
    // clean signal. The leveler after it is a per-half-cycle peak leveler whose gain moves from
    // syllable to syllable; a projection on the clean signal counts that as error (it scores
    // 15.6 dB on the clean speech alone), so it is judged by what it must do: a loudness on
    // target, engaged, speech kept, not a decline.
    class Tap : public OfflineDenoiser {
    public:
        SpeexNoiseSuppressor inner;
        std::vector<float> input, output;
        void resetState() override { inner.resetState(); }
        void primeNormalizers(std::span<const float> s, const CancelTest& c) override { inner.primeNormalizers(s, c); }
        std::vector<float> denoise(std::span<const float> s, const CancelTest& c) override
        {
            input.assign(s.begin(), s.end());
            output = inner.denoise(s, c);
            return output;
        }
    } tap;
    const E::EnhancementResult r = E::enhance(noisy, tap, {});
    // The suppressor sees the DC-filtered signal: so does its reference.
    const std::vector<float> filteredClean = E::removeDCAndApplyGain(clean, 0.0f);
    const double stageIn = test::snrAgainstClean(filteredClean, tap.input);
    const double stageOut = test::snrAgainstClean(filteredClean, tap.output);
    EXPECT_GE(stageOut - stageIn, 6.0) << stageIn << " -> " << stageOut;
    EXPECT_TRUE(r.levelerEngaged);
    ASSERT_TRUE(r.speechRetentionDB.has_value());
    EXPECT_GE(*r.speechRetentionDB, -30.0f);
    EXPECT_NEAR(*E::integratedLoudness(r.samples), E::targetLoudness, 0.1f);
    std::printf("SNR in %.2f, suppressor stage %.2f -> %.2f, enhancer output %.2f (per 10 ms block %.2f), retention %.1f dB\n", snrIn,
                stageIn, stageOut, test::snrAgainstClean(clean, r.samples),
                test::blockSnrAgainstClean(clean, r.samples, 480), double(*r.speechRetentionDB));

    // Cancellation reaches the caller.
    SpeexNoiseSuppressor fresh;
    EXPECT_THROW(E::enhance(noisy, fresh, [] { return true; }), EnhancementCancelled);
}
