#include "platform/media/CompositionAudioRenderer.h"
#include "platform/media/CompositionExportSession.h"
#include "platform/media/PreviewItem.h"
#include "platform/media/PreviewPlayer.h"
#include "platform/media/VideoFrameDecoder.h"
#include "editor/PreviewComposition.h"
#include "render/ClipCompositionBuilder.h"
#include "render/ZoomVideoCompositor.h"
#include "render/ZoomVideoCompositorRegistrar.h"

#include "MediaProbe.h"
#include "PreviewFixtures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace orvel;
using namespace orvel::test;

namespace {

EditIntent::Clip clip(double start, double end, bool muted = false, double volume = 1)
{
    return EditIntent::Clip{QUuid::createUuid(), start, end, muted, volume};
}

// The clips as the editor previews and the export renders them: the single-track composition
// through the zoom compositor, with a zoom so that the compositor does real work.
PreviewItemRef editedItem(const std::vector<EditIntent::Clip>& clips, bool withZoom)
{
    auto outcome = ClipCompositionBuilder::build(previewFixture(), clips, false);
    EXPECT_TRUE(outcome.result) << outcome.message.toStdString();
    if (!outcome.result)
        return nullptr;
    auto registrar = std::make_shared<ZoomVideoCompositorRegistrar>();
    std::vector<ZoomKeyframe> keyframes;
    if (withZoom)
        keyframes.push_back(ZoomKeyframe{"z1", {0.3, 0.4}, 2.0, 0.5, 2.5, 0.4, 0.4, ZoomMotionPreset::smooth, ZoomSource::manual});
    registrar->configure(ZoomKeyframe::mapToOutputTime(keyframes, outcome.result->timeMap.slots), std::nullopt,
                         "preview-single-composition", std::nullopt, {});
    auto item = std::make_shared<PreviewItem>();
    item->composition = outcome.result->composition;
    item->videoComposition = ZoomVideoCompositor::makeVideoComposition(item->composition, QSize(kFixtureW, kFixtureH),
                                                                       MediaTime(1, 30), registrar);
    item->audioMix = outcome.result->audioMix;
    item->label = QStringLiteral("test");
    return item;
}

// Waits for the frame of a time (judged by the frame's own time stamp).
bool waitForFrameAt(PreviewPlayer& player, double t)
{
    const double slot = std::floor(t * 30 + 1e-6) / 30;
    return waitUntil([&] { return player.isReadyForDisplay() && std::abs(player.currentFrameTime() - slot) < 1e-3; },
                     std::chrono::seconds(20));
}

} // namespace

TEST(PreviewPlayer, FrameAtATimeAgreesWithTheExportedFile)
{
    const std::vector<EditIntent::Clip> clips{clip(0.5, 2.5), clip(3.0, 4.5)};
    PreviewItemRef item = editedItem(clips, true);
    ASSERT_TRUE(item);

    // The applied file: the same composition through the export session.
    const QString applied = QDir(scratchDir()).filePath(QStringLiteral("preview-applied.mp4"));
    auto audio = std::make_shared<CompositionAudioRenderer>(item->composition, item->audioMix, 48000, 2);
    CompositionExportSession::Settings settings;
    settings.outputPath = applied;
    settings.video.averageBitRate = 8'000'000;
    CompositionExportSession session(item->composition, *item->videoComposition,
                                     CompositionExportSession::AudioSource{[audio](int64_t n) { return audio->next(n); },
                                                                           [audio] { return audio->error(); }},
                                     settings);
    const auto outcome = session.exportAndWait();
    ASSERT_EQ(outcome.status, CompositionExportSession::Status::completed) << outcome.error.toStdString();
    auto exported = VideoFrameDecoder::open(applied);
    ASSERT_TRUE(exported);

    PreviewPlayer::Options options;
    options.audioOutput = false;
    PreviewPlayer player(options);
    player.replaceCurrentItem(item);
    EXPECT_NEAR(player.duration(), 3.5, 1e-9);
    // Before, inside and after the zoom, and across the cut between the clips.
    for (double t : {0.2, 1.0, 1.9, 2.1, 3.3}) {
        player.seek(t);
        ASSERT_TRUE(waitForFrameAt(player, t)) << t;
        auto reference = exported->frameAt(t + 1e-4);
        ASSERT_TRUE(reference) << t;
        const double psnr = psnrOf(player.currentFrameImage(), reference->buffer->imageView());
        EXPECT_GE(psnr, 35.0) << "at " << t;
    }
    EXPECT_EQ(player.presentationSize(), QSize(kFixtureW, kFixtureH));
    EXPECT_EQ(player.itemStatus(), PreviewPlayer::ItemStatus::readyToPlay);
}

TEST(PreviewPlayer, NewestSeekWinsABurst)
{
    PreviewPlayer::Options options;
    options.audioOutput = false;
    PreviewPlayer player(options);
    player.replaceCurrentItem(editedItem({clip(0, 6)}, false));
    ASSERT_TRUE(waitForFrameAt(player, 0));
    std::vector<double> shown;
    QObject::connect(&player, &PreviewPlayer::frameReady, [&](const QImage&, double t) { shown.push_back(t); });

    const int64_t renderedBefore = player.renderedFrameCount();
    std::vector<double> targets;
    for (int i = 0; i < 40; ++i)
        targets.push_back(std::fmod(0.37 + i * 1.713, 5.9));
    for (double t : targets)
        player.seek(t);
    EXPECT_DOUBLE_EQ(player.currentTime(), targets.back());  // reads as the target at once
    ASSERT_TRUE(waitForFrameAt(player, targets.back()));
    processEvents(std::chrono::milliseconds(300));

    // The last frame shown is the newest target's, whatever came before it; older targets that
    // were overtaken before decoding were never rendered.
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.back(), std::floor(targets.back() * 30 + 1e-6) / 30, 1e-6);
    EXPECT_LT(player.renderedFrameCount() - renderedBefore, int64_t(targets.size()));
    EXPECT_GE(psnrOf(player.currentFrameImage(), exportFrameAt(*player.currentItem(), targets.back())), 35.0);
}

TEST(PreviewPlayer, PlaysToTheEndOnItsClockAndKeepsTheLastFrame)
{
    PreviewPlayer::Options options;
    options.audioOutput = false;
    options.tickIntervalMs = 20;
    PreviewPlayer player(options);
    player.replaceCurrentItem(editedItem({clip(2.0, 2.6)}, false));
    ASSERT_TRUE(waitForFrameAt(player, 0));
    int ended = 0;
    int ticks = 0;
    QObject::connect(&player, &PreviewPlayer::reachedEnd, [&] { ++ended; });
    QObject::connect(&player, &PreviewPlayer::timeChanged, [&] { ++ticks; });
    std::vector<double> frameTimes;
    QObject::connect(&player, &PreviewPlayer::frameReady, [&](const QImage&, double t) { frameTimes.push_back(t); });
    player.setRate(2.0);
    player.play();
    EXPECT_TRUE(player.isPlaying());
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, std::chrono::seconds(20)));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_DOUBLE_EQ(player.currentTime(), player.duration());
    // Frames come in time order and end with the item's last frame.
    ASSERT_FALSE(frameTimes.empty());
    EXPECT_TRUE(std::is_sorted(frameTimes.begin(), frameTimes.end()));
    EXPECT_NEAR(frameTimes.back(), 0.6 - 1 / 30.0, 1e-3);
    EXPECT_GE(ticks, 1);
}

TEST(PreviewPlayer, SwappingTheItemShowsTheNewItemAtTheSameTime)
{
    PreviewPlayer::Options options;
    options.audioOutput = false;
    PreviewPlayer player(options);
    player.replaceCurrentItem(editedItem({clip(0, 6)}, false));
    player.seek(1.5);
    ASSERT_TRUE(waitForFrameAt(player, 1.5));
    std::vector<bool> ready;
    QObject::connect(&player, &PreviewPlayer::readyForDisplayChanged, [&](bool r) { ready.push_back(r); });
    player.replaceCurrentItem(editedItem({clip(3, 5)}, false));
    ASSERT_GE(ready.size(), 1u);
    EXPECT_FALSE(ready.front());  // the new item has shown nothing yet
    ASSERT_TRUE(waitForFrameAt(player, 1.5));
    EXPECT_GE(psnrOf(player.currentFrameImage(), exportFrameAt(*player.currentItem(), 1.5)), 35.0);

    // A time past the new item's end is clamped to it.
    player.seek(10);
    EXPECT_DOUBLE_EQ(player.currentTime(), 2.0);
}

TEST(PreviewPlayer, ASourceThatIsNoMovieFailsTheItem)
{
    // Garbage, and a Matroska file named like a movie: only the MPEG-4 demuxer reads sources.
    const QString garbage = QDir(scratchDir()).filePath(QStringLiteral("preview-not-a-movie.mp4"));
    ASSERT_TRUE(writeFile(garbage, QByteArray(4096, 'x')));
    const QString matroska = QDir(scratchDir()).filePath(QStringLiteral("preview-matroska.mkv"));
    ASSERT_TRUE(makeMedia(matroska, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=2", "-c:v", "libx264"}));
    const QString disguised = QDir(scratchDir()).filePath(QStringLiteral("preview-disguised.mp4"));
    QFile::remove(disguised);
    ASSERT_TRUE(QFile::copy(matroska, disguised));
    ASSERT_TRUE(VideoFrameDecoder::open(disguised)) << "probing reads it";
    for (const QString& source : {garbage, disguised}) {
        PreviewPlayer::Options options;
        options.audioOutput = false;
        PreviewPlayer player(options);
        auto item = std::make_shared<PreviewItem>();
        const int32_t v = item->composition.addTrack(MediaType::Video);
        item->composition.insertTimeRange(v, source, -1, MediaTime(0, 1), MediaTime(2, 1), MediaTime(0, 1));
        item->videoComposition = VideoComposition::covering(item->composition, QSize(64, 48), MediaTime(1, 30));
        player.replaceCurrentItem(item);
        ASSERT_TRUE(waitUntil([&] { return player.itemStatus() == PreviewPlayer::ItemStatus::failed; }, std::chrono::seconds(10)))
            << source.toStdString();
        EXPECT_FALSE(player.itemError().isEmpty());
        EXPECT_FALSE(player.isReadyForDisplay());
        // A failed item stays mounted and paused.
        player.play();
        processEvents(std::chrono::milliseconds(100));
        EXPECT_FALSE(player.isPlaying());
    }
}

TEST(PreviewPlayer, ClosingStopsEverythingAndNothingIsEmittedAfter)
{
    auto player = std::make_unique<PreviewPlayer>();
    player->replaceCurrentItem(editedItem({clip(0, 6)}, false));
    player->play();
    int after = 0;
    processEvents(std::chrono::milliseconds(200));
    player->close();
    EXPECT_FALSE(player->isPlaying());
    QObject::connect(player.get(), &PreviewPlayer::frameReady, [&] { ++after; });
    QObject::connect(player.get(), &PreviewPlayer::timeChanged, [&] { ++after; });
    player->seek(2);
    player->play();
    processEvents(std::chrono::milliseconds(300));
    EXPECT_EQ(after, 0);
    player.reset();
}

// Sound through the test daemon's null sink, heard on its monitor.
//
// An idle null sink renders two seconds ahead at once and only then looks at new streams, so a
// player or recorder that joins it then hears nothing for up to two seconds. A silent low-latency
// stream kept playing for the whole suite makes the sink render in small steps throughout.
class PreviewPlayerSound : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QString silence = QDir(scratchDir()).filePath(QStringLiteral("preview-silence.wav"));
        ASSERT_TRUE(makeMedia(silence, {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "300"}));
        s_keeper = new QProcess;
        s_keeper->start(QStringLiteral("paplay"), {QStringLiteral("--device=test_sink"), QStringLiteral("--latency-msec=20"), silence});
        ASSERT_TRUE(s_keeper->waitForStarted());
        processEvents(std::chrono::milliseconds(2500));  // past what the idle sink rendered ahead
    }
    static void TearDownTestSuite()
    {
        s_keeper->kill();
        s_keeper->waitForFinished();
        delete s_keeper;
        s_keeper = nullptr;
    }
    static inline QProcess* s_keeper = nullptr;

    // The RMS levels (dBFS) of 50 ms windows of what the sink played while the item, played from
    // 0, was between two of its times.
    std::vector<double> levelsWhilePlaying(PreviewItemRef item, double seconds, double from = 0.2)
    {
        PreviewPlayer::Options options;
        options.sinkName = QStringLiteral("test_sink");
        PreviewPlayer player(options);
        player.replaceCurrentItem(item);
        EXPECT_TRUE(waitForFrameAt(player, 0));
        // The recorder listens before the player starts (it takes a while to connect on a busy
        // machine, while the player's clock would run on): what it hears before the player's clock
        // reaches from is dropped.
        QProcess recorder;
        recorder.start(QStringLiteral("parec"),
                       {QStringLiteral("--device=test_sink.monitor"), QStringLiteral("--raw"),
                        QStringLiteral("--format=float32le"), QStringLiteral("--channels=1"), QStringLiteral("--rate=48000"),
                        QStringLiteral("--latency-msec=10")});
        EXPECT_TRUE(recorder.waitForStarted());
        EXPECT_TRUE(waitUntil([&] { return recorder.waitForReadyRead(20); }, std::chrono::seconds(30))) << "the monitor is silent";
        player.play();
        bool audible = false;
        for (const CompositionTrack* track : item->composition.tracks(MediaType::Audio))
            for (const CompositionSegment& segment : track->segments)
                audible = audible || !segment.isGap();
        if (audible) {
            EXPECT_TRUE(waitUntil([&] { return player.hasAudioOutput(); }));
        }
        QByteArray pcm;
        EXPECT_TRUE(waitUntil([&] {
            pcm += recorder.readAllStandardOutput();
            return player.currentTime() > from;
        }, std::chrono::seconds(10)));
        pcm += recorder.readAllStandardOutput();
        pcm.remove(0, pcm.size() - pcm.size() % qsizetype(sizeof(float)));  // drops what came before, a split sample kept whole
        QElapsedTimer clock;
        clock.start();
        // The player's own clock says how much has been heard.
        while (player.isPlaying() && player.currentTime() < seconds && clock.elapsed() < 20000) {
            recorder.waitForReadyRead(20);
            pcm += recorder.readAllStandardOutput();
            processEvents();
        }
        EXPECT_GE(player.currentTime(), seconds * 0.9);
        player.pause();
        recorder.kill();
        recorder.waitForFinished();
        pcm += recorder.readAllStandardOutput();
        std::vector<double> levels;
        const qsizetype window = 2400;
        EXPECT_GT(pcm.size(), qsizetype(sizeof(float)) * 48000 / 2) << "too little was recorded";
        const qsizetype n = pcm.size() / qsizetype(sizeof(float));
        for (qsizetype start = 0; start + window <= n; start += window) {
            double sum = 0;
            for (qsizetype i = start; i < start + window; ++i) {
                float x;
                std::memcpy(&x, pcm.constData() + i * sizeof(float), sizeof x);
                sum += double(x) * x;
            }
            levels.push_back(10 * std::log10(std::max(sum / window, 1e-20)));
        }
        return levels;
    }
    static double loudest(const std::vector<double>& levels)
    {
        return levels.empty() ? -200 : *std::max_element(levels.begin(), levels.end());
    }
    // The level most windows carrying sound share (the median of those within 20 dB of the peak).
    static double steadyLevel(const std::vector<double>& levels)
    {
        const double peak = loudest(levels);
        std::vector<double> loud;
        for (double l : levels)
            if (l > peak - 20)
                loud.push_back(l);
        if (loud.empty())
            return -200;
        std::nth_element(loud.begin(), loud.begin() + loud.size() / 2, loud.end());
        return loud[loud.size() / 2];
    }
};

TEST_F(PreviewPlayerSound, TheToneIsHeardAMutedClipIsSilentAndVolumeScalesTheLevel)
{
    const auto unity = levelsWhilePlaying(editedItem({clip(0.5, 2.5)}, false), 1.5);
    const double unityLevel = steadyLevel(unity);
    // The fixture's tone: a full-scale-ish sine, clearly heard.
    EXPECT_GT(unityLevel, -30) << "the tone was not heard";

    // A muted clip before an audible one: silence while it plays, the tone after it.
    PreviewItemRef mutedFirst = editedItem({clip(0.5, 2.5, true), clip(2.5, 4.5)}, false);
    const auto muted = levelsWhilePlaying(mutedFirst, 1.7);
    ASSERT_FALSE(muted.empty());
    EXPECT_LT(loudest(muted), -50);
    EXPECT_GT(steadyLevel(levelsWhilePlaying(mutedFirst, 3.8, 2.7)), -30);

    // A clip's volume is applied as its cube (the gain curve the export uses): 0.5 plays 18 dB
    // lower, and the volume whose cube is one half plays 6 dB lower.
    const auto half = levelsWhilePlaying(editedItem({clip(0.5, 2.5, false, 0.5)}, false), 1.5);
    EXPECT_NEAR(steadyLevel(half) - unityLevel, 20 * std::log10(0.125), 1.0);
    const auto minus6 = levelsWhilePlaying(editedItem({clip(0.5, 2.5, false, std::cbrt(0.5))}, false), 1.5);
    EXPECT_NEAR(steadyLevel(minus6) - unityLevel, -6.0, 1.0);
}

TEST_F(PreviewPlayerSound, DoubleSpeedKeepsThePitch)
{
    // Zero crossings of the sink's output count the tone's frequency: 440 Hz at any speed.
    PreviewPlayer::Options options;
    options.sinkName = QStringLiteral("test_sink");
    PreviewPlayer player(options);
    player.replaceCurrentItem(editedItem({clip(0, 6)}, false));
    ASSERT_TRUE(waitForFrameAt(player, 0));
    QProcess recorder;
    recorder.start(QStringLiteral("parec"), {QStringLiteral("--device=test_sink.monitor"), QStringLiteral("--raw"),
                                             QStringLiteral("--format=float32le"), QStringLiteral("--channels=1"),
                                             QStringLiteral("--rate=48000"), QStringLiteral("--latency-msec=10")});
    ASSERT_TRUE(recorder.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return recorder.waitForReadyRead(20); }, std::chrono::seconds(30))) << "the monitor is silent";
    player.setRate(2.0);
    player.play();
    QByteArray pcm;
    QElapsedTimer clock;
    clock.start();
    while (player.currentTime() < 4.0 && player.isPlaying() && clock.elapsed() < 20000) {
        recorder.waitForReadyRead(20);
        pcm += recorder.readAllStandardOutput();
        processEvents();
    }
    player.pause();
    recorder.kill();
    recorder.waitForFinished();
    const qsizetype n = pcm.size() / qsizetype(sizeof(float));
    std::vector<float> x(static_cast<size_t>(n));
    std::memcpy(x.data(), pcm.constData(), size_t(n) * sizeof(float));
    // Crossings within the 50 ms windows that carry the tone throughout: on a busy machine the
    // sound server may run dry for a moment, and a window with such a gap holds fewer crossings.
    int crossings = 0;
    int64_t loudSamples = 0;
    const qsizetype window = 2400, part = 240;
    auto loud = [&](qsizetype from, qsizetype count) {
        double sum = 0;
        for (qsizetype i = from; i < from + count; ++i)
            sum += double(x[i]) * x[i];
        return std::sqrt(sum / count) >= 0.02;
    };
    for (qsizetype start = 0; start + window <= n; start += window) {
        bool whole = true;
        for (qsizetype p = start; p < start + window && whole; p += part)
            whole = loud(p, part);
        if (!whole)
            continue;
        loudSamples += window;
        for (qsizetype i = start + 1; i < start + window; ++i)
            if ((x[i - 1] < 0) != (x[i] < 0))
                ++crossings;
    }
    ASSERT_GT(loudSamples, 48000 / 2);
    const double hz = crossings / 2.0 / (double(loudSamples) / 48000);
    EXPECT_NEAR(hz, 440, 25);
}

TEST_F(PreviewPlayerSound, TheClockWaitsForTheSoundToStartAndNeverStepsBack)
{
    // Opening the sound takes a while (longer on a busy machine): a clock that ran on meanwhile
    // showed the picture ahead of the sound and then stepped back to where the sound began, at the
    // start and at every restart (a new speed).
    PreviewPlayer::Options options;
    options.sinkName = QStringLiteral("test_sink");
    PreviewPlayer player(options);
    player.replaceCurrentItem(editedItem({clip(0, 6)}, false));
    ASSERT_TRUE(waitForFrameAt(player, 0));
    double last = 0;
    std::vector<std::pair<double, double>> backs;  // (from, to)
    auto watchUntil = [&](double until) {
        QElapsedTimer clock;
        clock.start();
        while (player.isPlaying() && last < until && clock.elapsed() < 20000) {
            const double now = player.currentTime();
            if (now < last - 1e-6)
                backs.emplace_back(last, now);
            last = now;
            processEvents();
        }
    };
    player.play();
    watchUntil(0.5);
    player.setRate(2.0);
    watchUntil(1.5);
    player.setRate(1.0);
    watchUntil(2.0);
    EXPECT_TRUE(player.hasAudioOutput());
    EXPECT_GE(last, 2.0);
    for (const auto& [from, to] : backs)
        ADD_FAILURE() << "the clock stepped back from " << from << " s to " << to << " s";
}

TEST(PreviewPlayer, ASeekShowsTheFrameAForwardReadShows)
{
    // The fixture's key frames show two frames after their decode time (B-frames, no edit list),
    // so a seek by decode time lands one key frame late unless the decoder steps back.
    auto forward = VideoFrameDecoder::open(previewFixture());
    auto seeking = VideoFrameDecoder::open(previewFixture());
    ASSERT_TRUE(forward && seeking);
    std::vector<std::pair<double, double>> shown;
    for (double t = 0; t < 5.9; t += 1 / 30.0)
        shown.emplace_back(t, forward->frameAt(t)->time);
    ASSERT_TRUE(seeking->frameAt(5.5));
    for (double t : {4.0, 2.01, 4.05, 0.0, 3.99, 2.0}) {
        auto f = seeking->frameAt(t);
        ASSERT_TRUE(f) << t;
        auto expected = std::find_if(shown.rbegin(), shown.rend(), [&](const auto& p) { return p.first <= t + 1e-9; });
        ASSERT_NE(expected, shown.rend());
        EXPECT_NEAR(f->time, expected->second, 1e-6) << "at " << t;
        ASSERT_TRUE(seeking->frameAt(5.5));
    }
}

TEST_F(PreviewPlayerSound, ANewMixSwitchesToTheEnhancedTrackWithoutARebuild)
{
    // The recording (440 Hz) with an "enhanced" track at 880 Hz beside it.
    const QString dir = QDir(scratchDir()).filePath(QStringLiteral("mix-switch"));
    QDir().mkpath(dir);
    const QString video = QDir(dir).filePath(QStringLiteral("rec.mp4"));
    QFile::remove(video);
    ASSERT_TRUE(QFile::copy(previewFixture(), video));
    const QString enhanced = PreviewComposition::enhancedAudioPath(video);
    ASSERT_TRUE(makeMedia(enhanced, {"-f", "lavfi", "-i", "sine=frequency=880:duration=6", "-c:a", "aac", "-ac", "2", "-ar", "48000"}));
    auto dual = PreviewComposition::makeDualAudioPlaybackItem(video, enhanced);
    ASSERT_TRUE(dual);
    const std::vector<EditIntent::Clip> clips{clip(0, 6)};
    dual->item->audioMix =
        PreviewComposition::makePreviewAudioMix(clips, false, dual->rawTrackID, dual->enhancedTrackID, false, false, 6);

    PreviewPlayer::Options options;
    options.sinkName = QStringLiteral("test_sink");
    PreviewPlayer player(options);
    player.replaceCurrentItem(dual->item);
    ASSERT_TRUE(waitForFrameAt(player, 0));
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.currentTime() > 0.2; }, std::chrono::seconds(10)));
    // The frequency heard over the next second of the player's clock.
    auto heardHz = [&] {
        QProcess recorder;
        recorder.start(QStringLiteral("parec"), {QStringLiteral("--device=test_sink.monitor"), QStringLiteral("--raw"),
                                                 QStringLiteral("--format=float32le"), QStringLiteral("--channels=1"),
                                                 QStringLiteral("--rate=48000"), QStringLiteral("--latency-msec=10")});
        EXPECT_TRUE(recorder.waitForStarted());
        // From when the recorder hears the sink (it takes a while to connect on a busy machine).
        EXPECT_TRUE(waitUntil([&] { return recorder.waitForReadyRead(20); }, std::chrono::seconds(30)));
        const double until = player.currentTime() + 1.0;
        QByteArray pcm;
        QElapsedTimer clock;
        clock.start();
        while (player.isPlaying() && player.currentTime() < until && clock.elapsed() < 10000) {
            recorder.waitForReadyRead(20);
            pcm += recorder.readAllStandardOutput();
            processEvents();
        }
        recorder.kill();
        recorder.waitForFinished();
        const qsizetype n = pcm.size() / qsizetype(sizeof(float));
        std::vector<float> x(static_cast<size_t>(n));
        std::memcpy(x.data(), pcm.constData(), size_t(n) * sizeof(float));
        // Skip the first 100 ms (the switch itself), count crossings of the loud rest.
        int crossings = 0;
        qsizetype loud = 0;
        for (qsizetype i = 4801; i < n; ++i) {
            if (std::abs(x[i]) < 1e-3f && std::abs(x[i - 1]) < 1e-3f)
                continue;
            ++loud;
            if ((x[i - 1] < 0) != (x[i] < 0))
                ++crossings;
        }
        return loud > 4800 ? crossings / 2.0 / (double(loud) / 48000) : 0.0;
    };
    EXPECT_NEAR(heardHz(), 440, 25);
    ASSERT_TRUE(player.setAudioMix(
        PreviewComposition::makePreviewAudioMix(clips, false, dual->rawTrackID, dual->enhancedTrackID, false, true, 6)));
    EXPECT_NEAR(heardHz(), 880, 40);
    EXPECT_TRUE(player.isPlaying());
}

// A clip stored on its side (a phone's) previews upright as its own player shows it: unedited,
// trimmed to clips (the single-track composition), and with the enhanced speech beside it.
TEST(PreviewPlayer, ATurnedRecordingPlaysAsItsPlayerShowsIt)
{
    const QString dir = QDir(scratchDir()).filePath(QStringLiteral("preview-turned"));
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString source = QDir(dir).filePath(QStringLiteral("Tavimo_Recording_turned.mp4"));
    ASSERT_TRUE(makeTurnedMovie(source, 90));
    const QImage shown = shownFrameAt(source, 1.0);
    ASSERT_EQ(shown.size(), QSize(64, 96));
    ASSERT_EQ(markedCorner(shown), "bottom left");

    PreviewEditState state;
    state.videoPath = source;
    state.duration = 3;
    state.canvasRect = RectD{0, 0, 64, 96};
    struct Case {
        const char* what;
        std::vector<EditIntent::Clip> clips;
        bool enhanced;
        PreviewBuild::Kind kind;
        double sourceTime;  // of the frame shown at output 0.5 s
    };
    const Case cases[] = {{"unedited", {clip(0, 3)}, false, PreviewBuild::Kind::ownItem, 0.5},
                          {"with enhanced speech", {clip(0, 3)}, true, PreviewBuild::Kind::ownItem, 0.5},
                          {"cut to clips", {clip(0.5, 1.5), clip(2, 2.8)}, false, PreviewBuild::Kind::singleComposition, 1.0}};
    for (const Case& c : cases) {
        const QString enhanced = PreviewComposition::enhancedAudioPath(source);
        QFile::remove(enhanced);
        if (c.enhanced)
            ASSERT_TRUE(makeMedia(enhanced, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                             QStringLiteral("sine=frequency=660:duration=2.9"), QStringLiteral("-c:a"),
                                             QStringLiteral("aac")}));
        state.edit.intent.clips = c.clips;
        const PreviewBuild build = PreviewComposition::buildPreview(state, std::nullopt);
        ASSERT_EQ(build.kind, c.kind) << c.what;
        ASSERT_TRUE(build.item) << c.what;
        PreviewPlayer::Options options;
        options.audioOutput = false;
        PreviewPlayer player(options);
        player.replaceCurrentItem(build.item);
        player.seek(0.5);
        ASSERT_TRUE(waitForFrameAt(player, 0.5)) << c.what;
        EXPECT_EQ(player.presentationSize(), shown.size()) << c.what;
        EXPECT_EQ(markedCorner(player.currentFrameImage()), markedCorner(shownFrameAt(source, c.sourceTime))) << c.what;
    }
}
