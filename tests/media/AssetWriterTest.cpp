#include "MediaProbe.h"
#include "TestSupport.h"

#include "platform/media/AssetWriter.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelConversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using namespace orvel;
using namespace orvel::test;

namespace {

void drawScene(PixelBuffer& b, int i)
{
    QImage img = b.imageView();
    img.fill(QColor(20, 40, 90));
    QPainter p(&img);
    p.fillRect((i * 7) % std::max(1, b.width() - 40), b.height() / 3, 40, 40, Qt::yellow);
}

std::vector<float> tone(int frames, int64_t startFrame, double hz = 1000, float amp = 0.5f)
{
    std::vector<float> s(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const float v = amp * float(std::sin(2 * M_PI * hz * double(startFrame + i) / 48000.0));
        s[size_t(i) * 2] = s[size_t(i) * 2 + 1] = v;
    }
    return s;
}

// Feeds frames (30 fps with a few ms of clock jitter) and 10 ms tone blocks, waiting for the
// inputs the way a real-time producer polls readiness.
void feed(AssetWriter& w, AssetWriterInput* video, AssetWriterInput* audio, double seconds, int width, int height)
{
    PixelBufferPool pool(PixelFormat::BGRA, width, height);
    const int frames = int(seconds * 30);
    int64_t audioFrame = 0;
    for (int i = 0; i < frames; ++i) {
        auto buf = pool.makeBuffer();
        drawScene(*buf, i);
        const double jitter = ((i * 37) % 7 - 3) * 0.001;  // ±3 ms
        const MediaTime t = MediaTime::fromSeconds(100.0 + i / 30.0 + jitter, 600);
        ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(video->appendPixelBuffer(buf, t));
        while (audio && audioFrame < int64_t((i + 1) * 1600)) {
            ASSERT_TRUE(waitUntil([&] { return audio->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
            audio->appendSampleBuffer(SampleBuffer::fromFloats(tone(480, audioFrame), 2, 48000,
                                                               MediaTime(100 * 48000 + audioFrame, 48000)));
            audioFrame += 480;
        }
    }
    (void)w;
}

// Fragments as a fragmented writer's caller keeps them: appended to `file` as they are handed out.
bool collectFragmentsInto(AssetWriterSettings& s, QFile& file)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    s.fragmented = true;
    s.segmentHandler = [&file](const uint8_t* data, size_t size, SegmentType) {
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    };
    return true;
}

VideoInputSettings smallVideo()
{
    VideoInputSettings vs;
    vs.width = 160;
    vs.height = 120;
    vs.averageBitRate = 500'000;
    return vs;
}

}  // namespace

class AssetWriterTest : public ::testing::Test {
protected:
    QString path(const QString& name) { return QDir(scratchDir()).filePath(name); }

    // A started writer of one video track into a .mov, with its session started.
    struct MovieWriter {
        std::unique_ptr<AssetWriter> writer;
        AssetWriterInput* video = nullptr;
    };
    static MovieWriter startMovie(AssetWriterSettings s, const VideoInputSettings& vs, MediaTime sessionStart)
    {
        QFile::remove(s.outputPath);
        s.container = ContainerFormat::MOV;
        MovieWriter m{std::make_unique<AssetWriter>(s)};
        m.video = m.writer->addVideoInput(vs);
        if (m.video && m.writer->startWriting())
            m.writer->startSession(sessionStart);
        else
            m.video = nullptr;
        return m;
    }
    // ProRes 4444, session at zero.
    MovieWriter proResWriter(const QString& out, int width, int height, int encoderThreads = 0)
    {
        AssetWriterSettings s;
        s.outputPath = out;
        VideoInputSettings vs;
        vs.codec = VideoCodec::ProRes4444;
        vs.width = width;
        vs.height = height;
        vs.encoderThreads = encoderThreads;
        return startMovie(s, vs, MediaTime::zero());
    }
    // QuickTime Animation as the screen-alpha feed writes it (not laid out for the network).
    MovieWriter animationWriter(const QString& out, int width, int height, bool crashSafe,
                                MediaTime sessionStart = MediaTime::zero(), int keyFrameInterval = 0,
                                int64_t rateCap = 0)
    {
        AssetWriterSettings s;
        s.outputPath = out;
        s.optimizeForNetworkUse = false;
        s.crashSafe = crashSafe;
        VideoInputSettings vs;
        vs.width = width;
        vs.height = height;
        vs.codec = VideoCodec::QuickTimeAnimation;
        if (keyFrameInterval > 0)
            vs.keyFrameInterval = keyFrameInterval;
        vs.averageBitRate = rateCap;  // 0: lossless
        return startMovie(s, vs, sessionStart);
    }
};

TEST_F(AssetWriterTest, FragmentedMp4HandsEveryByteToTheSegmentHandler)
{
    const QString out = path("fragmented.mp4");
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    std::mutex m;
    std::vector<std::pair<SegmentType, size_t>> segments;
    AssetWriterSettings s;
    s.fragmented = true;
    s.segmentHandler = [&](const uint8_t* data, size_t size, SegmentType type) {
        std::lock_guard lock(m);
        file.write(reinterpret_cast<const char*>(data), qint64(size));
        segments.emplace_back(type, size);
    };
    AssetWriter w(s);
    VideoInputSettings vs;
    vs.width = 640;
    vs.height = 360;
    vs.averageBitRate = 2'000'000;
    vs.maxBitRate = 4'000'000;
    auto* video = w.addVideoInput(vs);
    auto* audio = w.addAudioInput(AudioInputSettings{});
    ASSERT_TRUE(video && audio);
    EXPECT_FALSE(video->appendPixelBuffer(PixelBuffer::create(PixelFormat::BGRA, 640, 360), MediaTime::zero()));
    ASSERT_TRUE(w.startWriting()) << w.errorString().toStdString();
    {
        std::lock_guard lock(m);
        ASSERT_EQ(segments.size(), 1u);  // the initialization segment comes at once
        EXPECT_EQ(segments[0].first, SegmentType::Initialization);
    }
    EXPECT_FALSE(video->appendPixelBuffer(PixelBuffer::create(PixelFormat::BGRA, 640, 360), MediaTime(100, 1)))
        << "appends before the session are refused";
    w.startSession(MediaTime::fromSeconds(99.995, 1000));
    feed(w, video, audio, 4.0, 640, 360);
    ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
    EXPECT_FALSE(video->isReadyForMoreMediaData());
    file.close();

    size_t total = 0;
    for (auto& seg : segments)
        total += seg.second;
    EXPECT_EQ(qint64(total), QFileInfo(out).size());
    EXPECT_GE(segments.size(), 5u);

    const auto probe = ffprobeStreams(out);
    expectRecordingStreams(probe);

    const auto frames = ffprobeFrames(out, "v:0");
    EXPECT_EQ(frames.size(), 120u);
    const auto keys = keyFrameTimes(frames);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NEAR(keys[1] - keys[0], 2.0, 0.001);

    const auto boxes = topLevelBoxes(readFile(out));
    std::vector<uint64_t> moofs;
    for (auto& b : boxes)
        if (b.type == "moof")
            moofs.push_back(b.offset);
    EXPECT_GE(moofs.size(), 4u);
    EXPECT_EQ(boxes.front().type, "ftyp");
}

// What a kill loses of a fragmented file is what waits for its next fragment to be cut. A fragment
// goes out once its last frame has left the encoder and the next frame is known: an encoder that
// looks ahead (the composite's) holds a few frames, and the fragment waited a frame more than it
// must for the first frame past its mark to come out, besides that frame's coding. The first
// fragment ends at the first frame at or past a quarter of a second (frame 8): it is handed on
// while the frame its last frame (7) comes out with is being coded, and no later.
TEST_F(AssetWriterTest, AFragmentGoesOutOnceItsLastFrameLeavesTheEncoder)
{
    struct Case {
        const char* name;
        const char* preset;
        int lookAhead;
        int64_t framesCodedAtTheCut;  // the frames sent to the encoder when the fragment goes out
    };
    // As the feeds code (one thread, no look-ahead) and as the composite does (two slice threads).
    for (const Case& c : {Case{"no look-ahead", "ultrafast", 0, 8}, Case{"two frames of look-ahead", "veryfast", 2, 10}}) {
        SCOPED_TRACE(c.name);
        AssetWriterSettings s;
        s.fragmented = true;
        s.fragmentDuration = 0.5;
        s.firstFragmentDuration = 0.25;
        AssetWriter* writer = nullptr;
        std::atomic<int64_t> codedAtFirstFragment{-1};
        s.segmentHandler = [&](const uint8_t*, size_t, SegmentType type) {
            if (type == SegmentType::Media && codedAtFirstFragment.load() < 0)
                codedAtFirstFragment = writer->encodedVideoFrames();
        };
        AssetWriter w(s);
        writer = &w;
        VideoInputSettings vs = smallVideo();
        vs.preset = c.preset;
        vs.lookAheadFrames = c.lookAhead;
        vs.encoderThreads = c.lookAhead > 0 ? 2 : 1;
        vs.sliceThreads = c.lookAhead > 0;
        vs.presetOverrides = "force-cfr=1";
        AssetWriterInput* video = w.addVideoInput(vs);
        ASSERT_TRUE(video);
        ASSERT_TRUE(w.startWriting()) << w.errorString().toStdString();
        w.startSession(MediaTime::zero());
        PixelBufferPool pool(PixelFormat::BGRA, vs.width, vs.height);
        for (int i = 0; i < 30; ++i) {
            auto buf = pool.makeBuffer();
            drawScene(*buf, i);
            ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
            ASSERT_TRUE(video->appendPixelBuffer(buf, MediaTime(20 * i, 600)));
        }
        ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
        EXPECT_EQ(codedAtFirstFragment.load(), c.framesCodedAtTheCut);
    }
}

// A video whose last frames never came (a busy machine skipped the last ticks) still lasts until
// the session's end: its last picture is repeated in each slot up to there. One that reached the
// end gains nothing. (Players may leave out the very last sample of a file, hence a frame's slack.)
TEST_F(AssetWriterTest, AVideoEndingBeforeTheSessionEndRepeatsItsLastPictureToTheEnd)
{
    struct Case {
        const char* name;
        bool fragmented;
        double sessionEnd;  // seconds after the session start; the frames cover 0 to 1 s
        int slots;          // frame slots up to the end
    };
    for (const Case& c : {Case{"fragmented, 0.6 s of ticks lost", true, 1.6, 48},
                          Case{"whole file, 0.6 s of ticks lost", false, 1.6, 48},
                          Case{"fragmented, ending on time", true, 1.0, 30}}) {
        SCOPED_TRACE(c.name);
        const QString out = path("held.mp4");
        QFile::remove(out);
        QFile file(out);
        AssetWriterSettings s;
        s.outputPath = out;
        if (c.fragmented)
            ASSERT_TRUE(collectFragmentsInto(s, file));
        AssetWriter w(s);
        auto* video = w.addVideoInput(smallVideo());
        ASSERT_TRUE(video);
        ASSERT_TRUE(w.startWriting());
        w.startSession(MediaTime::fromSeconds(100, 600));
        feed(w, video, nullptr, 1.0, 160, 120);
        w.endSession(MediaTime::fromSeconds(100 + c.sessionEnd, 600));
        ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
        file.close();
        const auto frames = ffprobeFrames(out, QStringLiteral("v:0"));
        ASSERT_FALSE(frames.empty());
        EXPECT_GE(int(frames.size()), c.slots - 1);
        EXPECT_LE(int(frames.size()), c.slots);
        EXPECT_GE(frames.back().pts, (c.slots - 2) / 30.0 - 0.002);
        EXPECT_GE(ffprobeDuration(out), c.sessionEnd - 1 / 30.0 - 0.005);
        EXPECT_LE(ffprobeDuration(out), c.sessionEnd + 0.005);
    }
}

// A feed whose last frames never came (behind at the stop) lasts until the session's end on its
// last picture, stated as one frame lasting there: it holds no frame for a tick it lacks, so the
// re-render sees those ticks as lacking (and takes them from the composite) instead of taking
// repeated pictures for pictures of them. H.264 in both fragmented shapes, and QuickTime
// Animation (the screen-alpha feed's); one that reached the end is as it was.
TEST_F(AssetWriterTest, AFeedEndingBeforeTheSessionEndStatesItsLastPictureAsLastingToTheEnd)
{
    struct Case {
        const char* name;
        bool animation;
        bool fragmented;
        double sessionEnd;
    };
    for (const Case& c : {Case{"H.264 fragmented, 0.6 s of ticks lost", false, true, 1.6},
                          Case{"H.264 whole file, 0.6 s of ticks lost", false, false, 1.6},
                          Case{"QuickTime Animation, 0.6 s of ticks lost", true, true, 1.6},
                          Case{"H.264 fragmented, ending on time", false, true, 1.0}}) {
        SCOPED_TRACE(c.name);
        const QString out = path(c.animation ? QStringLiteral("held-gap.mov") : QStringLiteral("held-gap.mp4"));
        QFile::remove(out);
        QFile file(out);
        AssetWriterSettings s;
        s.outputPath = out;
        VideoInputSettings vs = smallVideo();
        if (c.animation) {
            s.optimizeForNetworkUse = false;
            s.crashSafe = true;
            s.container = ContainerFormat::MOV;
            vs.codec = VideoCodec::QuickTimeAnimation;
            vs.averageBitRate = 0;
        } else if (c.fragmented) {
            ASSERT_TRUE(collectFragmentsInto(s, file));
        }
        vs.holdsLastFrameAsGap = true;
        AssetWriter w(s);
        auto* video = w.addVideoInput(vs);
        ASSERT_TRUE(video);
        ASSERT_TRUE(w.startWriting());
        w.startSession(MediaTime::fromSeconds(100, 600));
        PixelBufferPool pool(PixelFormat::BGRA, 160, 120);
        for (int slot = 0; slot < 30; ++slot) {
            auto buf = pool.makeBuffer();
            drawScene(*buf, slot);
            ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
            ASSERT_TRUE(video->appendPixelBuffer(buf, MediaTime::fromSeconds(100 + slot / 30.0, 600)));
        }
        w.endSession(MediaTime::fromSeconds(100 + c.sessionEnd, 600));
        ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
        file.close();
        const auto frames = ffprobeFrames(out, QStringLiteral("v:0"));
        ASSERT_FALSE(frames.empty());
        // The frames it was given, each at its own tick, and none after.
        EXPECT_EQ(frames.size(), 30u);
        EXPECT_NEAR(frames.back().pts, 29 / 30.0, 0.002);
        EXPECT_GE(ffprobeDuration(out), c.sessionEnd - 0.005);
        EXPECT_LE(ffprobeDuration(out), c.sessionEnd + 0.005);
    }
}

// A crash-safe file's sound goes to the disk while its picture is behind (a starved picture
// encoder): once the sound is a fragment past a mark the picture has not reached, the sound cuts
// the fragment itself. Forced here by a picture that stops after its first fragment while the
// sound goes on; before, the sound waited for the picture's next cut and a kill lost all of it.
TEST_F(AssetWriterTest, ACrashSafeFilesSoundReachesTheDiskWhileItsPictureIsBehind)
{
    const QString out = path(QStringLiteral("sound-ahead.mp4"));
    QFile::remove(out);
    AssetWriterSettings s;
    s.outputPath = out;
    s.crashSafe = true;
    s.firstFragmentDuration = 0.25;
    s.fragmentDuration = 0.5;
    s.soundCutsAfter = 0.5;
    s.niceIncrement = 1;  // a picture that gives way: the sound has a thread of its own
    AssetWriter w(s);
    AssetWriterInput* video = w.addVideoInput(smallVideo());
    AssetWriterInput* audio = w.addAudioInput(AudioInputSettings{});
    ASSERT_TRUE(video && audio);
    ASSERT_TRUE(w.startWriting());
    w.startSession(MediaTime::fromSeconds(100, 600));
    PixelBufferPool pool(PixelFormat::BGRA, 160, 120);
    for (int slot = 0; slot < 10; ++slot) {
        auto buf = pool.makeBuffer();
        drawScene(*buf, slot);
        ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(video->appendPixelBuffer(buf, MediaTime::fromSeconds(100 + slot / 30.0, 600)));
    }
    for (int64_t at = 0; at < 3 * 48000; at += 480) {
        ASSERT_TRUE(waitUntil([&] { return audio->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(audio->appendSampleBuffer(
            SampleBuffer::fromFloats(tone(480, at), 2, 48000, MediaTime(100 * 48000 + at, 48000))));
    }
    const QString partial = out + QStringLiteral(".partial");
    // Cut at the marks it passes half a second late: 2.25 s of it at least.
    EXPECT_TRUE(waitUntil([&] { return mediaEnd(partial, QStringLiteral("a:0")) >= 2.25; }, std::chrono::seconds(30)))
        << "the sound on the disk ends at " << mediaEnd(partial, QStringLiteral("a:0")) << " s";
    EXPECT_LT(mediaEnd(partial, QStringLiteral("v:0")), 0.5);
    video->markAsFinished();
    audio->markAsFinished();
    ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
    EXPECT_NEAR(mediaEnd(out, QStringLiteral("a:0")), 3.0, 0.05);
    EXPECT_EQ(ffprobeFrames(out, QStringLiteral("v:0")).size(), 10u);
}

// A stop between two ticks: whether a track's frame at the tick just before the end came (a feed
// that took it) or was lost (a composite too busy for it, then held to the end), both tracks end
// on the same slot, so no feed runs a frame past the composite.
TEST_F(AssetWriterTest, TracksWithAndWithoutTheTickBeforeAStopBetweenTicksEndAlike)
{
    // The end is learnt before the last frame reaches the encoder, or only once the encoder has
    // coded every frame (what a stop usually meets): both orders are forced.
    for (const int lastSlot : {30, 29})
        for (const bool endKnownFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << "last slot " << lastSlot << (endKnownFirst ? ", end known first" : ", end known last"));
            const QString out = path("between.mp4");
            QFile::remove(out);
            AssetWriterSettings s;
            s.outputPath = out;
            AssetWriter w(s);
            auto* video = w.addVideoInput(smallVideo());
            ASSERT_TRUE(video);
            ASSERT_TRUE(w.startWriting());
            w.startSession(MediaTime::fromSeconds(100, 600));
            PixelBufferPool pool(PixelFormat::BGRA, 160, 120);
            // 1.01 s: the tick at 1.000 s is before the end, but its slot is not within the track.
            const MediaTime end(60606, 600);
            for (int slot = 0; slot <= lastSlot; ++slot) {
                if (endKnownFirst && slot == lastSlot)
                    w.endSession(end);
                auto buf = pool.makeBuffer();
                drawScene(*buf, slot);
                ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
                ASSERT_TRUE(video->appendPixelBuffer(buf, MediaTime(60000 + slot * 20, 600)));
            }
            if (!endKnownFirst) {
                ASSERT_TRUE(waitUntil([&] { return w.encodedVideoFrames() == lastSlot + 1; }, std::chrono::seconds(20)));
                w.endSession(end);
            }
            ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
            const auto frames = ffprobeFrames(out, QStringLiteral("v:0"));
            EXPECT_EQ(frames.size(), 30u);
            ASSERT_FALSE(frames.empty());
            EXPECT_NEAR(frames.back().pts - frames.front().pts, 29 / 30.0, 0.002);
            EXPECT_EQ(w.encodedVideoFrames(), 30);
        }
}

// The screen-alpha feed's shape: a crash-safe QuickTime Animation movie whose frames came with
// gaps (dropped on a busy machine). Its last sample lasts one slot, so the movie ends at the
// session's end like the composite, not a guessed gap later.
TEST_F(AssetWriterTest, AMovieWithDroppedFramesEndsAtTheSessionEnd)
{
    const QString out = path("gaps.mov");
    auto [w, video] = animationWriter(out, 160, 120, true, MediaTime::fromSeconds(100, 600));
    ASSERT_TRUE(video);
    PixelBufferPool pool(PixelFormat::BGRA, 160, 120);
    // Frames in bursts with long gaps, as a starved feed writes them; the last well before the end.
    for (const int slot : {0, 1, 9, 10, 11, 40, 41, 70, 80, 81, 140}) {
        auto buf = pool.makeBuffer();
        drawScene(*buf, slot);
        ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(video->appendPixelBuffer(buf, MediaTime::fromSeconds(100 + slot / 30.0, 600)));
    }
    w->endSession(MediaTime::fromSeconds(105, 600));
    ASSERT_TRUE(w->finishWritingAndWait()) << w->errorString().toStdString();
    EXPECT_GE(ffprobeDuration(out), 5.0 - 1 / 30.0 - 0.005);
    EXPECT_LE(ffprobeDuration(out), 5.0 + 0.005);
}

// Frames with gaps between them, a gap across the short first fragment's cut and one across a
// later cut, in both fragmented shapes: each frame must come back at its own time, not moved up by
// the gaps before it.
TEST_F(AssetWriterTest, FrameGapsAcrossFragmentCutsKeepTheirTime)
{
    const std::vector<int> slots{0, 1, 2, 12, 13, 14, 15, 40, 41, 50};
    for (const bool crashSafe : {true, false}) {
        SCOPED_TRACE(crashSafe ? "crash-safe whole file" : "fragmented file");
        const QString out = path("cut-gaps.mp4");
        QFile::remove(out);
        QFile file(out);
        AssetWriterSettings s;
        s.outputPath = out;
        s.firstFragmentDuration = 0.25;
        if (crashSafe)
            s.crashSafe = true;
        else
            ASSERT_TRUE(collectFragmentsInto(s, file));
        AssetWriter w(s);
        auto* video = w.addVideoInput(smallVideo());
        ASSERT_TRUE(video && w.startWriting());
        w.startSession(MediaTime::fromSeconds(100, 600));
        PixelBufferPool pool(PixelFormat::BGRA, 160, 120);
        for (const int slot : slots) {
            auto buf = pool.makeBuffer();
            drawScene(*buf, slot);
            ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
            ASSERT_TRUE(video->appendPixelBuffer(buf, MediaTime::fromSeconds(100 + slot / 30.0, 600)));
        }
        ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
        file.close();
        const auto frames = ffprobeFrames(out, QStringLiteral("v:0"));
        ASSERT_EQ(frames.size(), slots.size());
        for (size_t i = 0; i < slots.size(); ++i)
            EXPECT_NEAR(frames[i].pts, slots[i] / 30.0, 1e-3) << "frame " << i;
        EXPECT_NEAR(ffprobeDuration(out), 51 / 30.0, 0.005);
    }
}

// The screen-alpha feed's coder must give back every byte of every frame, alpha included: frames
// that change nothing, one pixel far along a line (skips longer than one code holds), a band of
// lines in the middle, the first and last lines only, alpha alone changed at the edges of the
// stretches compared at once, long single-colour runs and long noisy stretches, across key frames
// (every third frame here).
TEST_F(AssetWriterTest, AnimationFramesDecodeToExactlyTheFramesWritten)
{
    constexpr int w = 600, h = 40;
    const QString out = path("animation.mov");
    auto [writer, video] = animationWriter(out, w, h, true, MediaTime::zero(), 3);
    ASSERT_TRUE(video);

    uint32_t seed = 1;
    auto noise = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    auto at = [](PixelBuffer& b, int x, int y) -> uint32_t& {
        return reinterpret_cast<uint32_t*>(b.data(0) + size_t(y) * size_t(b.stride(0)))[x];
    };
    // Left part noise (any alpha), right part one translucent colour (runs past the longest code).
    auto base = PixelBuffer::create(PixelFormat::BGRA, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(*base, x, y) = x < 300 ? noise() : 0x80204060u;
    std::vector<std::function<void(PixelBuffer&)>> edits{
        [](PixelBuffer&) {},                                                   // unchanged
        [&](PixelBuffer& b) { at(b, 520, 17) ^= 0x01000001u; },                 // one pixel, far along
        [&](PixelBuffer& b) {                                                  // a band of lines
            for (int y = 12; y < 20; ++y)
                for (int x = 100; x < 560; ++x)
                    at(b, x, y) = (x / 7) % 2 ? noise() : 0xFF00FF00u;
        },
        [&](PixelBuffer& b) { at(b, 0, 0) = 0; at(b, w - 1, h - 1) = 0xFFFFFFFFu; },  // first, last line
        [&](PixelBuffer& b) {  // alpha alone, where 16-pixel stretches meet and in the line's tail
            for (const int x : {15, 16, 31, 32, 591, 592, 599})
                at(b, x, 9) ^= 0x01000000u;
        },
        [&](PixelBuffer& b) {                                                  // pixel pairs, then clear
            for (int x = 0; x < w; x += 2)
                at(b, x, 5) = at(b, x + 1, 5) = noise();
            for (int x = 0; x < w; ++x)
                at(b, x, 6) = 0;
        },
        [](PixelBuffer&) {},
        [&](PixelBuffer& b) {                                                  // everything
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    at(b, x, y) = noise();
        },
    };
    std::vector<QByteArray> expected;
    PixelBufferRef current = base;
    for (size_t i = 0; i < edits.size() * 2; ++i) {
        auto next = current->clone();  // frames handed out are never written again
        edits[i % edits.size()](*next);
        current = next;
        QByteArray bytes(w * h * 4, Qt::Uninitialized);
        for (int y = 0; y < h; ++y)
            std::memcpy(bytes.data() + y * w * 4, current->data(0) + size_t(y) * current->stride(0), size_t(w) * 4);
        expected.push_back(bytes);
        ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(video->appendPixelBuffer(current, MediaTime(int64_t(i), 30)));
    }
    ASSERT_TRUE(writer->finishWritingAndWait()) << writer->errorString().toStdString();
    const auto v = streamOfType(ffprobeStreams(out), "video");
    EXPECT_EQ(v.value("codec_name", ""), "qtrle");
    EXPECT_EQ(v.value("pix_fmt", ""), "argb");
    const auto packets = ffprobeJson(out, {QStringLiteral("-select_streams"), QStringLiteral("v"),
                                           QStringLiteral("-show_entries"), QStringLiteral("packet=flags")})["packets"];
    ASSERT_EQ(packets.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].value("flags", "").starts_with("K"), i % 3 == 0);
        const QByteArray decoded = decodeFirstFrameBGRA(out, int(i));
        ASSERT_EQ(decoded.size(), expected[i].size());
        if (decoded != expected[i]) {
            int first = 0;
            while (decoded[first] == expected[i][first])
                ++first;
            ADD_FAILURE() << "first differing pixel at x " << (first / 4) % w << ", y " << first / 4 / w;
        }
    }
}

// With a rate cap, a grainy moving picture that costs several times the cap lossless comes under
// it, alpha exact and colours a few levels off; a picture under the cap stays lossless; a picture
// with a patch of full-range noise (full-motion video), which costs more than the cap even at the
// most tolerance, still ends near the cap, alpha exact.
TEST_F(AssetWriterTest, CappedAnimationKeepsMovingPicturesNearTheRateAndStillOnesExact)
{
    constexpr int w = 320, h = 180, frames = 120, keyInterval = 30;
    constexpr int64_t cap = 2'000'000;
    uint32_t seed = 7;
    auto grain = [&seed] { seed = seed * 1664525u + 1013904223u; return int(seed >> 24) % 13 - 6; };
    auto grainy = [&](int i, bool noisy) {
        auto b = PixelBuffer::create(PixelFormat::BGRA, w, h);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<uint32_t*>(b->data(0) + size_t(y) * size_t(b->stride(0)));
            for (int x = 0; x < w; ++x) {
                const bool square = std::abs(x - (i * 5) % w) < 30 && y > 60 && y < 120;
                // In the noisy scene the transparent columns move too: held frames must still code them.
                const int ax = noisy ? (x + 3 * i) % w : x;
                const uint32_t alpha = ax < 20 ? 0u : ax < 40 ? 0x80u : 0xFFu;
                auto ch = [&](int v) { return uint32_t(std::clamp(v + grain(), 0, 255)); };
                const int r = square ? 230 : x * 255 / w, g = square ? 200 : y * 255 / h, bl = 90;
                line[x] = alpha == 0 ? 0u : (alpha << 24) | (ch(r) << 16) | (ch(g) << 8) | ch(bl);
                if (noisy && x >= 160 && x < 280 && y >= 20 && y < 160) {
                    seed = seed * 1664525u + 1013904223u;
                    line[x] = (alpha << 24) | (seed >> 8);
                }
            }
        }
        return b;
    };
    std::vector<PixelBufferRef> moving, still, video;
    for (int i = 0; i < frames; ++i) {
        moving.push_back(grainy(i, false));
        video.push_back(grainy(i, true));
    }
    PixelBufferPool pool(PixelFormat::BGRA, w, h);
    for (int i = 0; i < frames; ++i) {
        still.push_back(pool.makeBuffer());
        drawScene(*still.back(), i / 10);  // a small square moving now and then
    }
    auto write = [&](const QString& out, const std::vector<PixelBufferRef>& pictures, int64_t rateCap) {
        auto [writer, video] = animationWriter(out, w, h, true, MediaTime::zero(), keyInterval, rateCap);
        ASSERT_TRUE(video);
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
            ASSERT_TRUE(video->appendPixelBuffer(pictures[size_t(i)], MediaTime(i, 30)));
        }
        ASSERT_TRUE(writer->finishWritingAndWait()) << writer->errorString().toStdString();
    };
    const QString lossless = path("moving-lossless.mov"), capped = path("moving-capped.mov"),
                  stillOut = path("still-capped.mov"), videoOut = path("video-capped.mov");
    write(lossless, moving, 0);
    write(capped, moving, cap);
    write(stillOut, still, cap);
    write(videoOut, video, cap);

    // The last two seconds, once the cap has taken hold, key frames included.
    auto lastBytes = [](const QString& out) {
        const auto packets = ffprobeJson(out, {QStringLiteral("-select_streams"), QStringLiteral("v"),
                                               QStringLiteral("-show_entries"), QStringLiteral("packet=size")})["packets"];
        int64_t sum = 0;
        for (size_t i = packets.size() - 60; i < packets.size(); ++i)
            sum += std::stoll(packets[i].value("size", "0"));
        return sum;
    };
    const double capBytes = 2.0 * double(cap) / 8.0;
    EXPECT_GT(double(lastBytes(lossless)), 3 * capBytes) << "the scene must cost far more than the cap lossless";
    EXPECT_LT(double(lastBytes(capped)), 1.5 * capBytes);
    EXPECT_LT(double(lastBytes(videoOut)), 2 * capBytes);
    for (int i : {30, 61, 90, frames - 1}) {
        SCOPED_TRACE(i);
        const QByteArray decoded = decodeFirstFrameBGRA(videoOut, i);
        ASSERT_EQ(decoded.size(), w * h * 4);
        for (int y = 0; y < h; ++y) {
            const auto* src = video[size_t(i)]->data(0) + size_t(y) * size_t(video[size_t(i)]->stride(0));
            for (int x = 3; x < w * 4; x += 4)
                ASSERT_EQ(uint8_t(decoded[y * w * 4 + x]), src[x]) << "alpha at x " << x / 4 << ", y " << y;
        }
    }

    for (int i : {0, 45, 90, frames - 1}) {
        SCOPED_TRACE(i);
        const QByteArray decoded = decodeFirstFrameBGRA(capped, i);
        ASSERT_EQ(decoded.size(), w * h * 4);
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            const auto* src = moving[size_t(i)]->data(0) + size_t(y) * size_t(moving[size_t(i)]->stride(0));
            const auto* got = reinterpret_cast<const uint8_t*>(decoded.constData()) + size_t(y) * w * 4;
            for (int x = 0; x < w * 4; ++x) {
                if (x % 4 == 3)
                    ASSERT_EQ(got[x], src[x]) << "alpha at x " << x / 4 << ", y " << y;
                else if (src[x | 3] != 0)
                    worst = std::max(worst, std::abs(int(got[x]) - int(src[x])));
            }
        }
        EXPECT_LE(worst, 40);
    }
    for (int i : {0, 55, frames - 1}) {
        SCOPED_TRACE(i);
        const QByteArray decoded = decodeFirstFrameBGRA(stillOut, i);
        ASSERT_EQ(decoded.size(), w * h * 4);
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(decoded.constData() + y * w * 4,
                                  still[size_t(i)]->data(0) + size_t(y) * still[size_t(i)]->stride(0), size_t(w) * 4),
                      0) << "line " << y;
    }
}

// Frames of another size than the screen-alpha feed's are scaled to it, not cut or skipped.
TEST_F(AssetWriterTest, AnimationFramesOfAnotherSizeAreScaledToTheEncoders)
{
    const QString out = path("animation-sizes.mov");
    auto [writer, video] = animationWriter(out, 64, 32, false);
    ASSERT_TRUE(video);
    const std::array<std::pair<QSize, uint32_t>, 3> frames{
        std::pair{QSize(128, 64), 0xFFFF0000u}, {QSize(32, 16), 0x800000FFu}, {QSize(64, 32), 0xFF00FF00u}};
    for (size_t i = 0; i < frames.size(); ++i) {
        auto b = PixelBuffer::create(PixelFormat::BGRA, frames[i].first.width(), frames[i].first.height());
        b->fill(frames[i].second);
        ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(video->appendPixelBuffer(b, MediaTime(int64_t(i), 30)));
    }
    ASSERT_TRUE(writer->finishWritingAndWait()) << writer->errorString().toStdString();
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const QByteArray decoded = decodeFirstFrameBGRA(out, int(i));
        ASSERT_EQ(decoded.size(), 64 * 32 * 4);
        for (const int at : {0, 64 * 16 + 32, 64 * 32 - 1}) {
            // Scaling may round a channel by a step or two.
            for (int channel = 0; channel < 4; ++channel)
                EXPECT_NEAR(uint8_t(decoded[at * 4 + channel]), (frames[i].second >> (8 * channel)) & 0xFF, 3)
                    << "pixel " << at << ", channel " << channel;
        }
    }
}

TEST_F(AssetWriterTest, OddSizesAreEncodedEven)
{
    const QString out = path("odd.mp4");
    AssetWriterSettings s;
    s.outputPath = out;
    AssetWriter w(s);
    VideoInputSettings vs;
    vs.width = 321;
    vs.height = 241;
    vs.averageBitRate = 500'000;
    auto* video = w.addVideoInput(vs);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->encodedWidth(), 320);
    EXPECT_EQ(video->encodedHeight(), 240);
    ASSERT_TRUE(w.startWriting());
    w.startSession(MediaTime::zero());
    EXPECT_FALSE(QFile::exists(out)) << "a plain file appears only when whole";
    feed(w, video, nullptr, 1.0, 321, 241);
    ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
    EXPECT_FALSE(QFile::exists(out + ".partial"));
    const auto v = streamOfType(ffprobeStreams(out), "video");
    EXPECT_EQ(v.value("width", 0), 320);
    EXPECT_EQ(v.value("height", 0), 240);
    EXPECT_EQ(decodableVideoFrames(out), 30);
}

// I420 frames at the encoder's size go to the encoder as they are: a file written from the BGRA
// frames' I420 conversions is the very file written from the BGRA frames, and every I420 buffer
// is back in its pool once the writer is done with it.
TEST_F(AssetWriterTest, I420FramesAtTheEncodersSizeEncodeAsTheirBGRAFramesWould)
{
    constexpr int W = 160, H = 96;
    PixelBufferPool bgraPool(PixelFormat::BGRA, W, H);
    PixelBufferPool yuvPool(PixelFormat::I420, W, H);
    auto write = [&](const QString& out, bool i420) {
        AssetWriterSettings s;
        s.outputPath = out;
        QFile::remove(out);
        AssetWriter w(s);
        VideoInputSettings vs;
        vs.width = W;
        vs.height = H;
        vs.averageBitRate = 400'000;
        vs.encoderThreads = 1;
        auto* video = w.addVideoInput(vs);
        ASSERT_TRUE(video && w.startWriting());
        w.startSession(MediaTime::zero());
        for (int i = 0; i < 20; ++i) {
            PixelBufferRef frame = bgraPool.makeBuffer();
            drawScene(*frame, i);
            if (i420) {
                PixelBufferRef yuv = yuvPool.makeBuffer();
                uint8_t* planes[3] = {yuv->data(0), yuv->data(1), yuv->data(2)};
                const int strides[3] = {yuv->stride(0), yuv->stride(1), yuv->stride(2)};
                convertBGRAToI420(frame->data(0), frame->stride(0), W, H, planes, strides);
                frame = yuv;
            }
            ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
            ASSERT_TRUE(video->appendPixelBuffer(frame, MediaTime(i, 30)));
        }
        video->markAsFinished();
        ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
    };
    write(path("from-bgra.mp4"), false);
    write(path("from-i420.mp4"), true);
    // The coded pictures, packet by packet with their times: where the fragments are cut depends
    // on when the encoder hands its packets on, which a loaded machine changes.
    const auto packets = [](const QString& file) {
        QList<QByteArray> lines;
        for (const QByteArray& line :
             runProgram(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                                   QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-c"),
                                                   QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("framemd5"),
                                                   QStringLiteral("-")})
                 .split('\n'))
            if (!line.isEmpty() && !line.startsWith('#'))
                lines << line;
        return lines;
    };
    const QList<QByteArray> fromBGRA = packets(path("from-bgra.mp4"));
    EXPECT_EQ(fromBGRA.size(), 20);
    const QList<QByteArray> fromI420 = packets(path("from-i420.mp4"));
    EXPECT_EQ(fromBGRA.join('\n').toStdString(), fromI420.join('\n').toStdString());
    if (fromBGRA != fromI420) {
        // Seen only beside a loaded machine's whole test run: the two files are kept with their
        // first coded pictures' headers, and where those differ is printed, so the one failure
        // says what differs.
        const QString kept =
            QStringLiteral("/tmp/orvel-i420-mismatch-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(kept);
        for (const QString name : {QStringLiteral("from-bgra"), QStringLiteral("from-i420")}) {
            QFile::copy(path(name + ".mp4"), QDir(kept).filePath(name + ".mp4"));
            runProgram(QStringLiteral("sh"),
                       {QStringLiteral("-c"),
                        QStringLiteral("ffmpeg -v info -i '%1.mp4' -map 0:v:0 -c copy -bsf:v trace_headers -frames:v 2 "
                                       "-f null - 2>&1 | grep trace_headers | sed 's/^\\[[^]]*\\] //' > '%1.headers'")
                            .arg(QDir(kept).filePath(name))});
        }
        ADD_FAILURE() << "kept in " << kept.toStdString() << "; where the first two pictures' headers differ:\n"
                      << runProgram(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                           QStringLiteral("cd '%1' && diff from-bgra.headers from-i420.headers | head -200").arg(kept)})
                             .toStdString();
    }
    EXPECT_EQ(yuvPool.outstandingCount(), 0);
    EXPECT_EQ(decodableVideoFrames(path("from-i420.mp4")), 20);
}

// Two H.264 writers fed the very same frames share one conversion per frame and size: each file
// must still show the whole frame at its own size, and a frame rewritten in place between two
// appends its new pixels.
TEST_F(AssetWriterTest, WritersSharingFramesEachShowTheFramesAtTheirOwnSize)
{
    struct Out {
        QString path;
        std::unique_ptr<AssetWriter> writer;
        AssetWriterInput* video = nullptr;
    };
    std::array<Out, 2> outs{Out{path("shared-large.mp4"), nullptr}, Out{path("shared-small.mp4"), nullptr}};
    const std::array<QSize, 2> sizes{QSize(320, 240), QSize(160, 120)};
    for (size_t i = 0; i < outs.size(); ++i) {
        AssetWriterSettings s;
        s.outputPath = outs[i].path;
        outs[i].writer = std::make_unique<AssetWriter>(s);
        VideoInputSettings vs;
        vs.width = sizes[i].width();
        vs.height = sizes[i].height();
        vs.averageBitRate = 2'000'000;
        vs.snapToFrameGrid = true;
        outs[i].video = outs[i].writer->addVideoInput(vs);
        ASSERT_TRUE(outs[i].video);
        ASSERT_TRUE(outs[i].writer->startWriting());
        outs[i].writer->startSession(MediaTime::zero());
    }
    // Frames 0-29 red | blue, 30-59 the same buffer rewritten in place green | red, 60-89 a fresh
    // buffer blue | green (left half | right half).
    auto paint = [](PixelBuffer& b, QColor left, QColor right) {
        QImage view = b.imageView();
        QPainter p(&view);
        p.fillRect(0, 0, b.width() / 2, b.height(), left);
        p.fillRect(b.width() / 2, 0, b.width() - b.width() / 2, b.height(), right);
    };
    const std::array<std::pair<QColor, QColor>, 3> phases{
        std::pair{QColor(Qt::red), QColor(Qt::blue)}, {QColor(Qt::green), QColor(Qt::red)}, {QColor(Qt::blue), QColor(Qt::green)}};
    const auto frame = PixelBuffer::create(PixelFormat::BGRA, 320, 240);
    ASSERT_TRUE(frame);
    paint(*frame, phases[0].first, phases[0].second);
    PixelBufferRef current = frame;
    for (int n = 0; n < 90; ++n) {
        if (n == 30) {
            // Both writers are done with the frame (only `frame` and `current` hold it) before it
            // is written again, the way the cursor is drawn into a frame no one else holds.
            ASSERT_TRUE(waitUntil([&] { return frame.use_count() == 2; }, std::chrono::seconds(10)));
            paint(*frame, phases[1].first, phases[1].second);
            frame->pixelsChanged();
        }
        if (n == 60) {
            current = PixelBuffer::create(PixelFormat::BGRA, 320, 240);
            paint(*current, phases[2].first, phases[2].second);
        }
        for (auto& o : outs) {
            ASSERT_TRUE(waitUntil([&] { return o.video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
            ASSERT_TRUE(o.video->appendPixelBuffer(current, MediaTime(n, 30)));
        }
    }
    for (size_t i = 0; i < outs.size(); ++i) {
        ASSERT_TRUE(outs[i].writer->finishWritingAndWait()) << outs[i].writer->errorString().toStdString();
        const auto v = streamOfType(ffprobeStreams(outs[i].path), "video");
        EXPECT_EQ(v.value("width", 0), sizes[i].width());
        EXPECT_EQ(v.value("height", 0), sizes[i].height());
        EXPECT_EQ(decodableVideoFrames(outs[i].path), 90);
        const int w = sizes[i].width(), h = sizes[i].height();
        for (int phase = 0; phase < 3; ++phase) {
            const QByteArray pixels = decodeFirstFrameBGRA(outs[i].path, phase * 30 + 15);
            ASSERT_EQ(pixels.size(), qsizetype(w) * h * 4);
            const QImage picture(reinterpret_cast<const uchar*>(pixels.constData()), w, h, w * 4, QImage::Format_ARGB32);
            for (auto [x, expected] : {std::pair{w / 4, phases[size_t(phase)].first}, {3 * w / 4, phases[size_t(phase)].second}}) {
                const QColor c = picture.pixelColor(x, h / 2);
                EXPECT_LT(std::abs(c.red() - expected.red()) + std::abs(c.green() - expected.green())
                              + std::abs(c.blue() - expected.blue()),
                          40)
                    << outs[i].path.toStdString() << " frame " << phase * 30 + 15 << " x " << x << ": "
                    << c.name().toStdString();
            }
        }
    }
}

// The screen feed comes for the composite's frames a few frames after the composite has moved on:
// each frame is still converted once, whichever writer comes first, and each file shows its frame.
TEST_F(AssetWriterTest, AWriterBehindAnotherFindsThePicturesOfTheFramesItIsHanded)
{
    constexpr int width = 320, height = 240, frames = 30, lag = 2;
    std::array<MovieWriter, 2> outs;
    std::array<QString, 2> paths{path("ahead.mp4"), path("behind.mp4")};
    for (size_t i = 0; i < outs.size(); ++i) {
        AssetWriterSettings s;
        s.outputPath = paths[i];
        outs[i].writer = std::make_unique<AssetWriter>(s);
        VideoInputSettings vs;
        vs.width = width;
        vs.height = height;
        vs.queueDepth = 2;
        outs[i].video = outs[i].writer->addVideoInput(vs);
        ASSERT_TRUE(outs[i].video);
        ASSERT_TRUE(outs[i].writer->startWriting());
        outs[i].writer->startSession(MediaTime::zero());
    }
    auto append = [](MovieWriter& out, const PixelBufferRef& frame, int n) {
        ASSERT_TRUE(waitUntil([&] { return out.video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(out.video->appendPixelBuffer(frame, MediaTime(n, 30)));
    };
    PixelBufferPool pool(PixelFormat::BGRA, width, height);
    std::deque<PixelBufferRef> waiting;  // frames the writer behind has yet to be handed
    for (int n = 0; n < frames + lag; ++n) {
        if (n < frames) {
            waiting.push_back(pool.makeBuffer());
            drawScene(*waiting.back(), n);
            append(outs[0], waiting.back(), n);
        }
        if (n >= lag) {
            append(outs[1], waiting.front(), n - lag);
            waiting.pop_front();
        }
    }
    for (MovieWriter& out : outs)
        ASSERT_TRUE(out.writer->finishWritingAndWait()) << out.writer->errorString().toStdString();
    const AssetWriter::VideoEncoderTimes ahead = outs[0].writer->videoEncoderTimes();
    const AssetWriter::VideoEncoderTimes behind = outs[1].writer->videoEncoderTimes();
    EXPECT_EQ(ahead.frames, frames);
    EXPECT_EQ(behind.frames, frames);
    EXPECT_EQ(ahead.shared + behind.shared, frames) << "converted twice: " << frames - ahead.shared - behind.shared;
    for (const QString& out : paths) {
        EXPECT_EQ(decodableVideoFrames(out), frames);
        for (int n : {7, 23}) {
            const QByteArray pixels = decodeFirstFrameBGRA(out, n);
            ASSERT_EQ(pixels.size(), qsizetype(width) * height * 4);
            const QImage picture(reinterpret_cast<const uchar*>(pixels.constData()), width, height, width * 4,
                                 QImage::Format_ARGB32);
            const QColor square = picture.pixelColor((n * 7) % (width - 40) + 20, height / 3 + 20);
            EXPECT_GT(square.red(), 200) << out.toStdString() << " frame " << n;
            EXPECT_GT(square.green(), 200) << out.toStdString() << " frame " << n;
            EXPECT_LT(square.blue(), 80) << out.toStdString() << " frame " << n;
        }
    }
}

// A steady stream, the composite's and the screen feed's shape (both writers handed each frame):
// once the pictures in flight exist, the writers draw every later frame into them again, and
// each file still shows its own frames.
TEST_F(AssetWriterTest, SteadyStreamsReuseTheirPicturesAfterWarmUp)
{
    constexpr int width = 320, height = 240, warmUp = 30, frames = 120;
    std::array<MovieWriter, 2> outs;
    std::array<QString, 2> paths{path("steady-a.mp4"), path("steady-b.mp4")};
    for (size_t i = 0; i < outs.size(); ++i) {
        AssetWriterSettings s;
        s.outputPath = paths[i];
        outs[i].writer = std::make_unique<AssetWriter>(s);
        VideoInputSettings vs;
        vs.width = width;
        vs.height = height;
        vs.queueDepth = 2;
        outs[i].video = outs[i].writer->addVideoInput(vs);
        ASSERT_TRUE(outs[i].video);
        ASSERT_TRUE(outs[i].writer->startWriting());
        outs[i].writer->startSession(MediaTime::zero());
    }
    auto allocations = [&] {
        return outs[0].writer->videoEncoderTimes().pictureAllocations + outs[1].writer->videoEncoderTimes().pictureAllocations;
    };
    auto encodedAll = [&](int n) {
        return waitUntil([&] {
            return outs[0].writer->videoEncoderTimes().frames == n && outs[1].writer->videoEncoderTimes().frames == n;
        }, std::chrono::seconds(20));
    };
    PixelBufferPool pool(PixelFormat::BGRA, width, height);
    int64_t afterWarmUp = 0;
    for (int n = 0; n < frames; ++n) {
        if (n == warmUp) {
            ASSERT_TRUE(encodedAll(warmUp));
            afterWarmUp = allocations();
        }
        const PixelBufferRef frame = pool.makeBuffer();
        drawScene(*frame, n);
        for (MovieWriter& out : outs) {
            ASSERT_TRUE(waitUntil([&] { return out.video->isReadyForMoreMediaData(); }, std::chrono::seconds(10)));
            ASSERT_TRUE(out.video->appendPixelBuffer(frame, MediaTime(n, 30)));
        }
    }
    ASSERT_TRUE(encodedAll(frames));
    EXPECT_GT(afterWarmUp, 0);
    // A writer that falls behind for a moment holds a few more pictures, and its pool grows by
    // those once; fresh pictures per frame would be two for every frame after the warm-up.
    EXPECT_LT(allocations() - afterWarmUp, (frames - warmUp) / 4) << "pictures made afresh after the warm-up";
    for (MovieWriter& out : outs)
        ASSERT_TRUE(out.writer->finishWritingAndWait()) << out.writer->errorString().toStdString();
    for (const QString& out : paths) {
        EXPECT_EQ(decodableVideoFrames(out), frames);
        for (int n : {warmUp + 7, frames - 9}) {
            const QByteArray pixels = decodeFirstFrameBGRA(out, n);
            ASSERT_EQ(pixels.size(), qsizetype(width) * height * 4);
            const QImage picture(reinterpret_cast<const uchar*>(pixels.constData()), width, height, width * 4,
                                 QImage::Format_ARGB32);
            const QColor square = picture.pixelColor((n * 7) % (width - 40) + 20, height / 3 + 20);
            EXPECT_GT(square.red(), 200) << out.toStdString() << " frame " << n;
            EXPECT_LT(square.blue(), 80) << out.toStdString() << " frame " << n;
        }
    }
}

TEST_F(AssetWriterTest, H264LookAheadIsThePresetsUnlessGiven)
{
    // x264 writes the options it ran with into the stream: the look-ahead is the one asked for,
    // or the preset's.
    struct Case {
        const char* preset;
        int lookAhead;
        const char* expected;
    };
    for (const Case& c : {Case{"veryfast", 5, "rc_lookahead=5"}, Case{"veryfast", -1, "rc_lookahead=10"}}) {
        SCOPED_TRACE(std::string(c.preset) + " " + std::to_string(c.lookAhead));
        const QString out = path("lookahead.mp4");
        AssetWriterSettings s;
        s.outputPath = out;
        AssetWriter w(s);
        VideoInputSettings vs;
        vs.width = 160;
        vs.height = 120;
        vs.preset = c.preset;
        vs.lookAheadFrames = c.lookAhead;
        auto* video = w.addVideoInput(vs);
        ASSERT_TRUE(video);
        ASSERT_TRUE(w.startWriting());
        w.startSession(MediaTime::zero());
        feed(w, video, nullptr, 0.5, 160, 120);
        ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.contains(c.expected));
    }
}

TEST_F(AssetWriterTest, ProResWithAlphaInMov)
{
    const QString out = path("alpha.mov");
    auto [writer, video] = proResWriter(out, 320, 180);
    ASSERT_TRUE(video);
    AssetWriter& w = *writer;
    for (int i = 0; i < 10; ++i) {
        auto b = PixelBuffer::create(PixelFormat::BGRA, 320, 180);
        b->fill(0x00000000);
        QImage img = b->imageView();
        QPainter(&img).fillRect(10 + i, 10, 50, 50, QColor(255, 0, 0, 255));
        ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }));
        ASSERT_TRUE(video->appendPixelBuffer(b, MediaTime(i, 30)));
    }
    ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
    const auto v = streamOfType(ffprobeStreams(out), "video");
    EXPECT_EQ(v.value("codec_name", ""), "prores");
    EXPECT_EQ(v.value("pix_fmt", ""), "yuva444p12le");  // the decoder's view of 4444 with alpha
    EXPECT_EQ(v.value("profile", ""), "4444");
    EXPECT_EQ(v.value("nb_frames", ""), "10");
}

TEST_F(AssetWriterTest, ProResFramesInFlightOnEncoderThreadsKeepTheirOwnPictures)
{
    // Several frame threads hold earlier frames while later ones are converted: each decoded frame
    // must show the colour and alpha it was given, in order.
    const QString out = path("threaded.mov");
    auto [writer, video] = proResWriter(out, 64, 48, 4);
    ASSERT_TRUE(video);
    AssetWriter& w = *writer;
    const int frames = 16;
    auto colour = [](int i) {  // B, G, R, A
        return std::array<int, 4>{(i * 53) % 256, (i * 97 + 40) % 256, 255 - i * 13, i % 2 ? 255 : 17 * i};
    };
    for (int i = 0; i < frames; ++i) {
        const auto c = colour(i);
        auto b = PixelBuffer::create(PixelFormat::BGRA, 64, 48);
        b->fill(uint32_t(c[3]) << 24 | uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[0]));
        ASSERT_TRUE(waitUntil([&] { return video->isReadyForMoreMediaData(); }));
        ASSERT_TRUE(video->appendPixelBuffer(b, MediaTime(i, 30)));
    }
    ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
    // Decoded with the BT.709 matrix the stream is tagged with (the command line's scaler would
    // assume BT.601).
    const QByteArray decoded = runProgram(
        QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), out,
                                   QStringLiteral("-vf"), QStringLiteral("scale=in_color_matrix=bt709:in_range=tv"),
                                   QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                   QStringLiteral("bgra"), QStringLiteral("-")});
    const int frameBytes = 64 * 48 * 4;
    ASSERT_EQ(decoded.size(), frames * frameBytes);
    for (int i = 0; i < frames; ++i) {
        const auto* px = reinterpret_cast<const uint8_t*>(decoded.constData()) + i * frameBytes + (20 * 64 + 30) * 4;
        const auto c = colour(i);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(px[k], c[size_t(k)], k == 3 ? 1 : 2) << "frame " << i << " channel " << k;
    }
}

TEST_F(AssetWriterTest, AudioOnlyM4aJoinsJitterAndCapsJumps)
{
    const QString out = path("audio.m4a");
    AssetWriterSettings s;
    s.container = ContainerFormat::M4A;
    s.outputPath = out;
    AssetWriter w(s);
    AudioInputSettings as;
    as.maxGapFill = 1.0;
    auto* audio = w.addAudioInput(as);
    ASSERT_TRUE(audio);
    ASSERT_TRUE(w.startWriting());
    w.startSession(MediaTime::zero());
    // 1 s of 44.1 kHz 16-bit interleaved input (converted), then a block 60 s later: the gap is
    // capped at 1 s of silence.
    AudioFormat f;
    f.sampleRate = 44100;
    f.sampleFormat = SampleFormat::Int16;
    for (int i = 0; i < 10; ++i) {
        SampleBuffer b(f, 4410, MediaTime(int64_t(i) * 4410, 44100));
        auto* p = reinterpret_cast<int16_t*>(b.data());
        for (int k = 0; k < 4410 * 2; ++k)
            p[k] = int16_t(8000 * std::sin(k * 0.05));
        ASSERT_TRUE(waitUntil([&] { return audio->isReadyForMoreMediaData(); }));
        ASSERT_TRUE(audio->appendSampleBuffer(std::move(b)));
    }
    ASSERT_TRUE(audio->appendSampleBuffer(SampleBuffer::fromFloats(tone(48000, 0), 2, 48000, MediaTime(60, 1))));
    ASSERT_TRUE(w.finishWritingAndWait()) << w.errorString().toStdString();
    const auto probe = ffprobeStreams(out);
    const auto a = streamOfType(probe, "audio");
    EXPECT_EQ(a.value("codec_name", ""), "aac");
    const double duration = std::stod(probe["format"].value("duration", std::string("0")));
    EXPECT_NEAR(duration, 3.0, 0.1);
}

TEST_F(AssetWriterTest, CancelLeavesNoFileAndFinishAfterCancelFails)
{
    const QString out = path("cancelled.mp4");
    AssetWriterSettings s;
    s.outputPath = out;
    auto w = std::make_unique<AssetWriter>(s);
    VideoInputSettings vs;
    vs.width = 320;
    vs.height = 240;
    auto* video = w->addVideoInput(vs);
    ASSERT_TRUE(w->startWriting());
    w->startSession(MediaTime::zero());
    feed(*w, video, nullptr, 0.5, 320, 240);
    w->cancelWriting();
    EXPECT_EQ(w->status(), AssetWriterStatus::Cancelled);
    EXPECT_FALSE(w->finishWritingAndWait());
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_FALSE(QFile::exists(out + ".partial"));

    // An unwritable destination fails at start with a reason.
    AssetWriterSettings bad;
    bad.outputPath = path("missing-folder/x.mp4");
    AssetWriter w2(bad);
    w2.addVideoInput(vs);
    EXPECT_FALSE(w2.startWriting());
    EXPECT_EQ(w2.status(), AssetWriterStatus::Failed);
    EXPECT_FALSE(w2.errorString().isEmpty());
}

TEST_F(AssetWriterTest, AWriterThatFailsWhileWritingFinishesAndIsReleasedWithoutWaitingForEver)
{
    // A full disk: the fragments cannot reach the file. The writer waits for room a while (the
    // disk may be full for a moment) with the recording going on, then fails.
    AssetWriterSettings s;
    s.fragmented = true;
    s.fragmentDuration = 0.2;
    s.outputPath = QStringLiteral("/dev/full");
    auto w = std::make_unique<AssetWriter>(s);
    VideoInputSettings vs;
    vs.width = 160;
    vs.height = 90;
    AssetWriterInput* video = w->addVideoInput(vs);
    ASSERT_TRUE(video);
    ASSERT_TRUE(w->startWriting()) << w->errorString().toStdString();
    w->startSession(MediaTime::zero());
    QElapsedTimer feeding;
    feeding.start();
    for (int i = 0; feeding.elapsed() < 60'000 && w->status() == AssetWriterStatus::Writing; ++i) {
        waitUntil([&] { return video->isReadyForMoreMediaData() || w->status() != AssetWriterStatus::Writing; });
        PixelBufferRef frame = PixelBuffer::create(PixelFormat::BGRA, 160, 90);
        drawScene(*frame, i);
        video->appendPixelBuffer(frame, MediaTime(20 * i, 600));
        if (i % 30 == 29)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(waitUntil([&] { return w->status() == AssetWriterStatus::Failed; }, std::chrono::seconds(20)));
    EXPECT_TRUE(w->errorString().contains(QStringLiteral("/dev/full"))) << w->errorString().toStdString();
    // Neither the finish nor the release may wait for the writer's thread, which has no more work.
    EXPECT_FALSE(w->finishWritingAndWait());
    w.reset();
}
