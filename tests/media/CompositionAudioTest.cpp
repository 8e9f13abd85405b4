/*
 * Builds small compositions from generated media and checks the sound that comes out, first
 * straight from the mixer and then through a whole export. In the export the session pulls audio
 * blocks from the renderer through a pair of callbacks, one for the next block and one for the
 * error text. The results are judged by peak or RMS inside time windows that stay clear of clip
 * edges.
 */
#include "platform/media/CompositionAudioRenderer.h"
#include "platform/media/CompositionExportSession.h"

#include "MediaFixtures.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvel;
using namespace orvel::test;

namespace {

// ffmpeg's sine peaks at 1/8, so volume=4 brings it to 0.5, the level the mix test expects at gain
// 1.
QString sineFile(const QString& name, int rate, int channels, double seconds)
{
    const QString p = QDir(scratchDir()).filePath(name);
    EXPECT_TRUE(makeMedia(p, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=1000:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
                              // Both channels carry the sine at full level (-ac would lower a mono upmix by 3 dB).
                              QStringLiteral("-af"),
                              channels == 2 ? QStringLiteral("volume=4,pan=stereo|c0=c0|c1=c0") : QStringLiteral("volume=4"),
                              QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}));
    return p;
}

// The bounds index interleaved floats, so callers with stereo data pass twice the frame number.
double peakOf(const std::vector<float>& v, size_t from, size_t to)
{
    double p = 0;
    for (size_t i = from; i < std::min(to, v.size()); ++i)
        p = std::max(p, double(std::abs(v[i])));
    return p;
}

} // namespace

TEST(CompositionAudioRenderer, MixesClipsAtTheirGainsWithSilenceInGapsAndMutedSpans)
{
    const QString sine = sineFile(QStringLiteral("mix-sine.wav"), 44100, 2, 4);
    MediaComposition c;
    const int32_t a = c.addTrack(MediaType::Audio);
    // [0,1) source 0..1 at gain 1; [1,2) gap; [2,3) source 2..3 at gain 0.25
    ASSERT_TRUE(c.insertTimeRange(a, sine, -1, MediaTime(0, 1), MediaTime(1, 1), MediaTime(0, 1)));
    ASSERT_TRUE(c.insertTimeRange(a, sine, -1, MediaTime(2, 1), MediaTime(3, 1), MediaTime(2, 1)));
    AudioMixInputParameters p;
    p.trackID = a;
    // Equal start and end values make the ramp a constant gain. The range is a start and a
    // duration: one second from 2 s.
    p.setVolumeRamp(0.25f, 0.25f, {MediaTime(2, 1), MediaTime(1, 1)});
    CompositionAudioRenderer renderer(c, AudioMix{{p}}, 48000, 2);
    ASSERT_TRUE(renderer.hasAudio());
    EXPECT_EQ(renderer.totalFrames(), 3 * 48000);
    std::vector<float> all;
    while (auto block = renderer.next(1000)) {
        // Two floats make a frame, so the frames gathered so far give the time the next block must
        // carry; a dropped or repeated block would break the match.
        EXPECT_EQ(block->presentationTime(), MediaTime(int64_t(all.size() / 2), 48000));
        all.insert(all.end(), block->floats(), block->floats() + block->frameCount() * 2);
    }
    EXPECT_TRUE(renderer.error().isEmpty());
    ASSERT_EQ(all.size(), size_t(2 * 3 * 48000));
    // Frames 4800 to 43200 are 0.1 s to 0.9 s of the first clip.
    EXPECT_NEAR(peakOf(all, 2 * 4800, 2 * 43200), 0.5, 0.02);
    EXPECT_LT(peakOf(all, 2 * (48000 + 480), 2 * (96000 - 480)), 1e-4);
    // The source peak of 0.5 times the gain of 0.25 gives 0.125.
    EXPECT_NEAR(peakOf(all, 2 * (96000 + 4800), 2 * (144000 - 4800)), 0.125, 0.01);
}

TEST(CompositionExportSession, ExportsMixedAudioBesideTheVideoAtTheSumOfTheClips)
{
    const QString source = QDir(scratchDir()).filePath(QStringLiteral("export-av.mp4"));
    ASSERT_TRUE(makeNumberedH264(source, 64, 48, 30, 6, 30, true));
    MediaComposition c;
    const int32_t v = c.addTrack(MediaType::Video);
    const int32_t a = c.addTrack(MediaType::Audio);
    ASSERT_TRUE(c.insertTimeRange(v, source, -1, MediaTime(1, 1), MediaTime(2, 1), MediaTime(0, 1)));
    ASSERT_TRUE(c.insertTimeRange(a, source, -1, MediaTime(1, 1), MediaTime(2, 1), MediaTime(0, 1)));
    // Only the video track gets this second clip, so the composition lasts 2 s while its audio
    // track ends at 1 s.
    ASSERT_TRUE(c.insertTimeRange(v, source, -1, MediaTime(4, 1), MediaTime(5, 1), MediaTime(1, 1)));
    VideoComposition vc = VideoComposition::covering(c, QSize(64, 48), MediaTime(1, 30));
    // Both callbacks capture the shared pointer, so the renderer lives as long as either of them
    // does.
    auto renderer = std::make_shared<CompositionAudioRenderer>(c, std::nullopt, 48000, 2);
    CompositionExportSession::AudioSource audio{[renderer](int64_t n) { return renderer->next(n); },
                                                [renderer] { return renderer->error(); }};
    CompositionExportSession::Settings settings;
    settings.outputPath = QDir(scratchDir()).filePath(QStringLiteral("export-av-out.mp4"));
    CompositionExportSession session(c, vc, audio, settings);
    const auto outcome = session.exportAndWait();
    ASSERT_EQ(outcome.status, CompositionExportSession::Status::completed) << outcome.error.toStdString();
    // Two clips of one second each, give or take one video frame plus 25 ms.
    EXPECT_NEAR(ffprobeDuration(settings.outputPath), 2.0, 1 / 30.0 + 0.025);
    const auto probe = ffprobeStreams(settings.outputPath);
    EXPECT_EQ(streamCount(probe, "audio"), 1);
    EXPECT_EQ(streamCount(probe, "video"), 1);
    // The first second carries the sine, the second (no audio segment) silence.
    EXPECT_GT(audioRms(settings.outputPath, 0.1, 0.8), 0.05);
    // The window runs from 1.1 s to 1.9 s. The audio must be filled with silence here, not carry
    // on with the source's sound.
    EXPECT_LT(audioRms(settings.outputPath, 1.1, 0.8), 0.01);
}
