// Automatic level control models: speech estimator, digital gain, input-volume policy, report.

#include "audio/AdaptiveDigitalGain.h"
#include "audio/InputVolumeDecision.h"
#include "audio/MicLevelControlReport.h"
#include "audio/SpeechActivityEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace orvel;

namespace {

// A block of constant-magnitude alternating samples with the given RMS level in dBFS.
std::vector<float> steady(float dBFS, size_t n)
{
    // For example, -20 dBFS gives 0.1. Since only the sign alternates, the RMS level and the peak
    // are both equal to this magnitude.
    const float a = std::pow(10.0f, dBFS / 20.0f);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (i % 2) ? a : -a;
    return v;
}

} // namespace

// An empty block must act as no observation at all. The floor is compared exactly, before and
// after, because even a small drift would mean that the empty input had been taken for silence.
TEST(SpeechActivityEstimator, EmptyBlockLeavesStateAndReportsNothing)
{
    SpeechActivityEstimator e;
    e.analyze(steady(-50, 4800));
    const float floor = e.noiseFloorDBFS();
    const auto a = e.analyze({});
    EXPECT_EQ(a.speechRatio, 0);
    EXPECT_FALSE(a.speechLevel);
    EXPECT_EQ(a.clippedRatio, 0);
    EXPECT_NEAR(a.peak, -180, 1e-3);
    EXPECT_EQ(e.noiseFloorDBFS(), floor);
}

TEST(SpeechActivityEstimator, FramesAndFloorTracking)
{
    SpeechActivityEstimator e;
    const auto a = e.analyze(steady(-60, 1000));
    ASSERT_EQ(a.framePeaks.size(), 3u);  // 480, 480, 40
    EXPECT_NEAR(e.noiseFloorDBFS(), -60, 0.01);  // first frames set the floor to their level

    // Steady -60 for 2 s, then -40: the floor holds while quiet levels remain in the window.
    e.analyze(steady(-60, 96000));
    // Counts the 10 ms blocks for which the floor stays at -60 after the level jumps. The bounds
    // of 140 and 160 put the length of the window at about 1.5 s.
    int framesAtFloor = 0;
    float last = e.noiseFloorDBFS();
    for (int f = 0; f < 300; ++f) {
        e.analyze(steady(-40, 480));
        if (std::fabs(e.noiseFloorDBFS() + 60) < 0.01)
            ++framesAtFloor;
        else {
            // Once the quiet levels have left the window, the floor climbs by 0.03 dB per frame,
            // or 3 dB per second. The step is larger than the 0.01 tolerance above, so the first
            // rise already ends the count.
            EXPECT_NEAR(e.noiseFloorDBFS() - last, 0.03, 1e-3);
        }
        last = e.noiseFloorDBFS();
    }
    EXPECT_GE(framesAtFloor, 140);
    EXPECT_LE(framesAtFloor, 160);
    // A quieter level pulls the floor down as soon as the smoothed level falls.
    for (int f = 0; f < 10; ++f)
        e.analyze(steady(-70, 480));
    EXPECT_NEAR(e.noiseFloorDBFS(), -70, 0.5);
}

// The two points fit a logistic curve over the distance d from the floor, 1 / (1 + exp(-(d - 6) /
// 2)). At d = 6 it gives 0.5, and at d = 7.69 it gives about 0.7.
TEST(SpeechActivityEstimator, SpeechProbabilityCurve)
{
    SpeechActivityEstimator e;
    e.analyze(steady(-60, 48000));
    auto a = e.analyze(steady(-54, 480));
    EXPECT_NEAR(a.frameProbabilities[0], 0.5, 0.01);
    // A fresh estimator keeps the louder frame just analyzed from influencing the second point.
    SpeechActivityEstimator e2;
    e2.analyze(steady(-60, 48000));
    a = e2.analyze(steady(-60 + 7.69f, 480));
    EXPECT_NEAR(a.frameProbabilities[0], 0.7, 0.01);
}

// Both clipped samples lie in the first of two frames, so the worst frame has 2/480 while the
// whole block has 2/960. The value 0.995 shows that a sample counts as clipped slightly below full
// scale, and -1.0 covers the negative side.
TEST(SpeechActivityEstimator, ClippedSamples)
{
    SpeechActivityEstimator e;
    std::vector<float> b(960, 0.1f);
    b[0] = 0.995f;
    b[1] = -1.0f;
    const auto a = e.analyze(b);
    EXPECT_NEAR(a.maxFrameClippedRatio, 2.0f / 480, 1e-6);
    EXPECT_NEAR(a.clippedRatio, 2.0f / 960, 1e-6);
}

namespace {

// Builds an analysis by hand, so the gain can be tested without the estimator's smoothing. Speech
// and floor are in dBFS but the peak is linear, and the frame count has to match the block passed
// with it: one frame for each 480 samples.
SpeechActivityEstimator::Analysis speechAnalysis(float speech, float floor, float peakLinear, int frames)
{
    SpeechActivityEstimator::Analysis a;
    a.frameLength = 480;
    a.speechLevel = speech;
    a.noiseFloor = floor;
    a.frameProbabilities.assign(frames, 1.0f);
    a.framePeaks.assign(frames, peakLinear);
    a.speechRatio = 1;
    return a;
}

} // namespace

// The smallest of three limits decides the gain. In the second case speech asks for -20 + 35 = 15
// dB, but the noise floor allows only -40 + 50 = 10 dB, so 10 is expected.
TEST(AdaptiveDigitalGain, GoalsAndHeadroom)
{
    struct Case {
        float speech, floor, peakDB, expectedGain;
    } cases[] = {
        {-35, -70, -30, 15},    // target -20 minus speech
        {-35, -50, -30, 10},    // noise may not rise above -40
        {-35, -70, -5, 2.95f},  // peaks at -5 dBFS leave 2.95 dB of headroom
    };
    for (const auto& c : cases) {
        AdaptiveDigitalGain g;
        const float peak = std::pow(10.0f, c.peakDB / 20.0f);
        std::vector<float> block(4800, 0.01f);
        // 2.5 s of speech frames in 10 ms blocks at 6 dB/s reaches 15 dB.
        for (int i = 0; i < 250; ++i) {
            // The block is made anew each time because process scales it in place, while the gain
            // carries over from call to call inside the object.
            std::vector<float> b(480, 0.01f);
            g.process(b, speechAnalysis(c.speech, c.floor, peak, 1));
        }
        EXPECT_NEAR(g.currentGainDB(), c.expectedGain, 0.02) << c.speech << " " << c.floor << " " << c.peakDB;
    }
}

TEST(AdaptiveDigitalGain, RampRateAndScaling)
{
    AdaptiveDigitalGain g;
    std::vector<float> b(48000, 0.01f);
    g.process(b, speechAnalysis(-35, -70, 0.01f, 100));
    EXPECT_NEAR(g.currentGainDB(), 6.0f, 0.01);  // 1 s at 6 dB/s
    // The last frame was scaled by the gain reached in it.
    EXPECT_NEAR(b.back(), 0.01f * std::pow(10.0f, 6.0f / 20.0f), 1e-5);
    // Never negative: loud speech leaves the gain at 0.
    AdaptiveDigitalGain g2;
    std::vector<float> c(4800, 0.5f);
    // The target would ask for -20 + 6 = -14 dB here, which is held at 0, so the samples must come
    // back bit for bit.
    g2.process(c, speechAnalysis(-6, -70, 0.5f, 10));
    EXPECT_EQ(g2.currentGainDB(), 0);
    EXPECT_EQ(c[0], 0.5f);
}

TEST(InputVolumeDecision, Table)
{
    using namespace InputVolumeDecision;
    struct Case {
        const char* name;
        Inputs in;
        std::optional<Decision> expected;
    };
    // A baseline that qualifies for a raise. The variants below each change one field of it, so a
    // missing decision can be traced to that field alone.
    const Inputs quiet{0.5f, 0.8f, -40.0f, 0.0f, -20.0f, 100.0f};
    auto vol = [&](float v, float clip = 0) {
        Inputs i = quiet;
        i.volume = v;
        i.maxFrameClippedRatio = clip;
        return i;
    };
    Inputs soon = quiet, loud = quiet, sparse = quiet, none = quiet, inRange = quiet;
    soon.secondsSinceClipStep = 2.9f;
    loud.peak = -11.0f;
    sparse.speechRatio = 0.5f;
    none.speechLevel.reset();
    inRange.speechLevel = -25.0f;
    // Clipping lowers the volume by 0.06 but not below 0.27, so 0.30 goes to 0.27 instead of 0.24.
    // A raise adds 0.05 within 0.08 and 1: 0.02 becomes 0.08 instead of 0.07, and 0.98 stops at 1.
    const std::vector<Case> cases = {
        {"clip at 0.30 steps to floor", vol(0.30f, 0.01f), Decision{0.27f, Reason::clipping}},
        {"clip at floor does nothing", vol(0.27f, 0.01f), std::nullopt},
        {"clip at 0.8 lowers 0.06", vol(0.8f, 0.002f), Decision{0.74f, Reason::clipping}},
        {"raise at 0.98 caps at 1", vol(0.98f), Decision{1.0f, Reason::raise}},
        {"raise at 0.02 goes to min", vol(0.02f), Decision{0.08f, Reason::raise}},
        {"raise at 0.5", quiet, Decision{0.55f, Reason::raise}},
        {"no raise at 1", vol(1.0f), std::nullopt},
        {"no raise soon after clip", soon, std::nullopt},
        {"no raise with loud peak", loud, std::nullopt},
        {"no raise with little speech", sparse, std::nullopt},
        {"no raise without speech", none, std::nullopt},
        {"no raise in target range", inRange, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto d = decide(c.in);
        // Stops the test on a mismatch, since the lines below read the expected decision and need
        // it to be present.
        ASSERT_EQ(d.has_value(), c.expected.has_value()) << c.name;
        if (d) {
            EXPECT_FLOAT_EQ(d->volume, c.expected->volume) << c.name;
            EXPECT_EQ(d->reason, c.expected->reason) << c.name;
        }
    }
}

// Five keys are present in any case, and the two optional volumes add one each when set. A NaN
// mean has to come out as 0, because JSON has no way to write NaN.
TEST(MicLevelControlReport, Keys)
{
    MicLevelControlReport r;
    r.enabled = true;
    r.noiseFloorDBFS = -70;
    EXPECT_EQ(r.jsonObject().size(), 5u);
    r.inputVolumeStart = 0.5f;
    r.inputVolumeEnd = 0.44f;
    const auto j = r.jsonObject();
    EXPECT_EQ(j.size(), 7u);
    EXPECT_NEAR(j["input_volume_end"].get<double>(), 0.44, 1e-6);
    EXPECT_EQ(j["enabled"], true);
    r.digitalGainDBMean = NAN;
    EXPECT_EQ(r.jsonObject()["digital_gain_db_mean"].get<double>(), 0.0);
}
