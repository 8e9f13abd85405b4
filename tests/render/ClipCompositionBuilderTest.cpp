/*
 * Checks how a list of clips becomes a composition: picture and sound segments laid end to end,
 * per-clip gains, the source's rotation, and an error for input that can't be built. The build
 * tests share one generated movie, pass clip times in seconds and compare results as ticks of
 * 1/600 s. The last two tests cover the registrar, which holds one current configuration as a
 * snapshot: configuring replaces it under a new identity, while updates change it in place and do
 * nothing before the first configure.
 */
#include "platform/media/MediaAssetProbe.h"
#include "render/ClipCompositionBuilder.h"
#include "render/ZoomVideoCompositorRegistrar.h"
#include "stage/StageBackgroundRenderer.h"

#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using namespace orvel::test;

namespace {

// Times are seconds in the source movie. Each call draws a fresh id, so two clips over the same
// range still differ.
EditIntent::Clip clip(double start, double end, bool muted = false, double volume = 1)
{
    return EditIntent::Clip{QUuid::createUuid(), start, end, muted, volume};
}

QString withSine()
{
    // The static is initialised once, so the movie is encoded for the first test that asks and
    // reused by the later ones in the same process.
    static const QString path = [] {
        const QString p = QDir(scratchDir()).filePath(QStringLiteral("clip-builder-source.mp4"));
        // An ASSERT can't be used here because it returns void and the lambda returns a path. A
        // failure is recorded, and the path is returned all the same.
        EXPECT_TRUE(makeNumberedH264(p, 64, 48, 30, 6, 30, true));
        return p;
    }();
    return path;
}

} // namespace

TEST(ClipCompositionBuilder, GainsPerClip)
{
    struct Case {
        double volume;
        bool muted;
        float gain;
    };
    // Gain is the cube of the volume, held between 0 and 1: 0.5 gives 0.125, 2.0 stops at 1 and
    // -1.0 at 0. Mute gives 0 whatever the volume, and 0.999 must not be rounded up to full gain.
    const Case cases[] = {{0.999, false, float(0.999 * 0.999 * 0.999)}, {1.0, true, 0.f}, {2.0, false, 1.f},
                          {-1.0, false, 0.f}, {0.5, false, 0.125f}, {1.0, false, 1.f}};
    std::vector<EditIntent::Clip> clips;
    double at = 0;
    for (const Case& c : cases) {
        clips.push_back(clip(at, at + 1, c.muted, c.volume));
        at += 1;
    }
    const auto p = ClipCompositionBuilder::audioMixInputParameters(clips, 7);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->trackID, 7);
    // Clips at full gain get a ramp too, so ramp i belongs to clip i; the loop below indexes by
    // that.
    ASSERT_EQ(p->ramps.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Sampling mid-clip keeps the check clear of the instant where one ramp hands over to the
        // next.
        EXPECT_FLOAT_EQ(p->gain(MediaTime::fromSeconds(i + 0.5, 600)), cases[i].gain) << i;
        EXPECT_EQ(p->ramps[i].range.start, MediaTime(600 * int64_t(i), 600));
    }
    // Unchanged volumes need no mix; a muted clip alone does (the dual-audio preview keeps its audio).
    EXPECT_FALSE(ClipCompositionBuilder::audioMixInputParameters({clip(0, 1), clip(1, 2, false, 1.00005)}, 1));
    EXPECT_TRUE(ClipCompositionBuilder::audioMixInputParameters({clip(0, 1), clip(1, 2, true)}, 1));
    EXPECT_FALSE(ClipCompositionBuilder::audioMixInputParameters({}, 1));
    // Half volume would need a mix, but without an audio track there is nothing to apply it to.
    EXPECT_FALSE(ClipCompositionBuilder::makeAudioMix({clip(0, 1, false, 0.5)}, std::nullopt));
    EXPECT_TRUE(ClipCompositionBuilder::makeAudioMix({clip(0, 1, false, 0.5)}, 2));
}

TEST(ClipCompositionBuilder, BuildsClipsBackToBackInListOrder)
{
    // The source ranges are deliberately out of order. Their lengths of 1.5, 1 and 1 s put the
    // output starts at 0, 1.5 and 2.5 s, which is 0, 900 and 1500 ticks, with the end at 2100.
    const std::vector<EditIntent::Clip> clips{clip(3, 4.5), clip(0.5, 1.5, true), clip(5, 6, false, 0.5)};
    const auto outcome = ClipCompositionBuilder::build(withSine(), clips, false);
    ASSERT_TRUE(outcome.result) << outcome.message.toStdString();
    const auto& r = *outcome.result;
    const CompositionTrack* video = r.composition.track(r.videoTrackID);
    ASSERT_TRUE(video);
    ASSERT_EQ(video->segments.size(), 3u);
    EXPECT_EQ(video->segments[1].outputStart, MediaTime(900, 600));
    EXPECT_EQ(video->segments[1].sourceStart, MediaTime(300, 600));
    EXPECT_EQ(video->segments[2].outputStart, MediaTime(1500, 600));
    ASSERT_TRUE(r.audioTrackID);
    // The muted clip keeps its picture and leaves silence (no audio segment).
    EXPECT_EQ(r.composition.track(*r.audioTrackID)->segments.size(), 2u);
    ASSERT_TRUE(r.audioMix);
    // Tick 1600 falls inside the third clip, which starts at 1500 and has volume 0.5, hence 0.125.
    EXPECT_FLOAT_EQ(r.audioMix->inputParameters[0].gain(MediaTime(1600, 600)), 0.125f);
    ASSERT_EQ(r.timeMap.slots.size(), 3u);
    EXPECT_DOUBLE_EQ(r.timeMap.slots[2].outputStart, 2.5);
    EXPECT_EQ(r.composition.duration(), MediaTime(2100, 600));

    // With no audible clip the audio track is left out altogether, so there is no mix either.
    const auto silent = ClipCompositionBuilder::build(withSine(), {clip(0, 1, true)}, false);
    ASSERT_TRUE(silent.result);
    EXPECT_FALSE(silent.result->audioTrackID);
    EXPECT_FALSE(silent.result->audioMix);
    // An empty list is a valid edit: the build succeeds and the video track exists with no
    // segments.
    const auto empty = ClipCompositionBuilder::build(withSine(), {}, false);
    ASSERT_TRUE(empty.result);
    EXPECT_TRUE(empty.result->composition.track(empty.result->videoTrackID)->segments.empty());
    EXPECT_FALSE(empty.result->audioTrackID);
}

TEST(ClipCompositionBuilder, TheVideoTrackKeepsTheSourcesTurn)
{
    const QString turned = QDir(scratchDir()).filePath(QStringLiteral("clip-builder-turned.mp4"));
    ASSERT_TRUE(makeTurnedMovie(turned, 90));
    const auto outcome = ClipCompositionBuilder::build(turned, {clip(0.5, 1.5), clip(2, 2.5)}, false);
    ASSERT_TRUE(outcome.result) << outcome.message.toStdString();
    const VideoTransform& kept = outcome.result->composition.track(outcome.result->videoTrackID)->preferredTransform;
    // Comparing with a fresh probe of the file ties the track to the source's own transform, not
    // just to an equivalent angle.
    EXPECT_EQ(kept, MediaAssetProbe::probe(turned)->videoTracks().front().transform);
    // A quarter turn counter-clockwise, as the file says.
    EXPECT_EQ(kept.clockwiseDegrees(), 270);
    EXPECT_EQ(kept.displaySize(QSize(96, 64)), QSize(64, 96));

    // The counterpart: an unturned source must not pick up a rotation.
    const auto upright = ClipCompositionBuilder::build(withSine(), {clip(0, 1)}, false);
    ASSERT_TRUE(upright.result);
    EXPECT_TRUE(upright.result->composition.track(upright.result->videoTrackID)->preferredTransform.isUpright());
}

TEST(ClipCompositionBuilder, RefusesBadClipsAndSourcesWithAnError)
{
    struct Case {
        std::vector<EditIntent::Clip> clips;
        ClipCompositionBuilder::Error error;
    };
    // A reversed range, then two ends that an ordering test alone would miss: comparisons with NaN
    // are false, and infinity is greater than any finite start.
    const Case cases[] = {{{clip(2, 1)}, ClipCompositionBuilder::Error::invalidClip},
                          {{clip(0, std::nan(""))}, ClipCompositionBuilder::Error::invalidClip},
                          {{clip(0, INFINITY)}, ClipCompositionBuilder::Error::invalidClip}};
    for (const Case& c : cases) {
        const auto outcome = ClipCompositionBuilder::build(withSine(), c.clips, false);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.message.isEmpty());
    }
    // This file exists and opens but has no picture, so the failure is about the track; the
    // missing path further down fails earlier, at loading the asset.
    const QString audioOnly = QDir(scratchDir()).filePath(QStringLiteral("clip-builder-audio.m4a"));
    ASSERT_TRUE(makeMedia(audioOnly, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=duration=1"), QStringLiteral("-c:a"), QStringLiteral("aac")}));
    EXPECT_EQ(ClipCompositionBuilder::build(audioOnly, {clip(0, 1)}, false).error, ClipCompositionBuilder::Error::trackLoadFailed);
    EXPECT_EQ(ClipCompositionBuilder::build(QStringLiteral("/nonexistent/x.mp4"), {clip(0, 1)}, false).error,
              ClipCompositionBuilder::Error::assetLoadFailed);
}

TEST(ZoomVideoCompositorRegistrar, ConfigureGivesANewIdentityAndUpdatesKeepIt)
{
    ZoomVideoCompositorRegistrar r;
    EXPECT_FALSE(r.snapshot());
    // Before the first configure there is nothing to update, so the keyframes are dropped and no
    // snapshot appears.
    r.updateKeyframes({ZoomKeyframe{}});
    EXPECT_FALSE(r.snapshot());
    r.configure({}, std::nullopt, "preview-single", std::nullopt, {});
    const QUuid first = r.snapshot()->id;
    // The arguments are the same as before, yet the identity must change: it marks the configure
    // call, not the content.
    r.configure({}, std::nullopt, "preview-single", std::nullopt, {});
    const QUuid second = r.snapshot()->id;
    EXPECT_NE(first, second);
    ZoomKeyframe k;
    k.id = "z";
    r.updateKeyframes({k});
    EXPECT_EQ(r.snapshot()->id, second);
    ASSERT_EQ(r.snapshot()->keyframes.size(), 1u);
    // A single-track configuration has no background to update.
    r.updateStageBackground(StageBackground::defaultBackground());
    EXPECT_FALSE(r.snapshot()->multiTrack);

    ZoomVideoCompositorRegistrar::MultiTrackLayout layout;
    layout.gradientOutputSize = SizeD{1920, 1080};
    r.configure({}, std::nullopt, "export", layout, {});
    // For a multi-track layout the update leaves a gradient renderer in place, a quarter of the
    // canvas each way: 1920 x 1080 gives 480 x 270.
    r.updateStageBackground(StageBackground::defaultBackground());
    const auto snap = r.snapshot();
    ASSERT_TRUE(snap->multiTrack->gradientRenderer);
    EXPECT_EQ(snap->multiTrack->gradientRenderer->width(), 480);
    EXPECT_EQ(snap->multiTrack->gradientRenderer->height(), 270);
}

TEST(ZoomVideoCompositorRegistrar, GradientRendererIsAQuarterOfTheCanvasAtLeast128By72)
{
    struct Case {
        SizeD size;
        int64_t w;
        int64_t h;
    };
    // Width and height are worked out separately. 1366 / 4 is 341.5 and drops to 341; sizes around
    // 512 x 288 sit at the 128 x 72 minimum; a NaN width falls back to 128 while the height still
    // gives 270.
    for (const Case& c : {Case{{1920, 1080}, 480, 270}, Case{{511.4, 287.4}, 128, 72}, Case{{511.5, 287.5}, 128, 72},
                          Case{{1366, 768}, 341, 192}, Case{{NAN, 1080}, 128, 270}}) {
        const auto renderer = ZoomVideoCompositorRegistrar::makeGradientRenderer(StageBackground::defaultBackground(), c.size);
        EXPECT_EQ(renderer->width(), c.w) << c.size.width;
        EXPECT_EQ(renderer->height(), c.h) << c.size.height;
    }
}
