/*
 * Takes video from decoding single frames, through placing clips on a timeline and rendering them
 * on worker threads, to an exported mp4, and checks the pictures along the way. Many of the tests
 * share one generated movie whose pictures carry their frame number, so the number read back from
 * an output tells which source frame landed there. `threeClips` cuts that movie out of order and
 * `expectedSourceFrame` states the same cut as arithmetic, so the two must change together. The
 * last two tests are a pair: the second runs the first in a child process to watch an export at
 * application exit.
 */
#include "platform/media/CompositionExportSession.h"
#include "platform/media/CompositionRenderLoop.h"
#include "platform/media/MediaAssetProbe.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/PixelConversion.h"
#include "platform/media/VideoCompositing.h"
#include "platform/media/VideoFrameDecoder.h"

#include "MediaFixtures.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

using namespace orvel;
using namespace orvel::test;

namespace {

// Both sizes are even because I420 halves its chroma planes in each direction (32x24 here). The
// odd-size check takes one off each and gets 63x47.
constexpr int kW = 64;
constexpr int kH = 48;

QString fixture(const QString& name)
{
    return QDir(scratchDir()).filePath(QStringLiteral("composition-") + name);
}

// Numbered 30 fps sources, made once per run.
const QString& numberedSource()
{
    // The static's initialiser runs on the first call only, so later tests reuse the file. It
    // holds 8 s at 30 fps, frames 0 to 239. The check inside is an EXPECT because an ASSERT
    // returns void, which a lambda returning a path cannot do.
    static const QString path = [] {
        const QString p = fixture(QStringLiteral("numbered.mp4"));
        EXPECT_TRUE(makeNumberedH264(p, kW, kH, 30, 8, 30));
        return p;
    }();
    return path;
}

int numberOf(const PixelBufferRef& buffer)
{
    // Expected numbers start at 0, so -2 for a null buffer fails the comparison with a readable
    // value instead of dereferencing null.
    return buffer ? frameNumberOf(buffer->imageView()) : -2;
}

} // namespace

TEST(VideoFrameDecoder, ForwardReadsDecodeEachFrameOnceAndJumpsSeekFrameAccurately)
{
    auto decoder = VideoFrameDecoder::open(numberedSource());
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->size(), QSize(kW, kH));
    EXPECT_NEAR(decoder->frameRate(), 30, 0.01);
    // Asks for frames 0 to 89 in order, each at its exact start time, which is the cheap path: no
    // seek is allowed over the whole run.
    for (int i = 0; i < 90; ++i) {
        auto f = decoder->frameAt(i / 30.0);
        ASSERT_TRUE(f);
        ASSERT_EQ(numberOf(f->buffer), i) << i;
        EXPECT_NEAR(f->time, i / 30.0, 1e-6);
        EXPECT_NEAR(f->duration, 1 / 30.0, 1e-6);
    }
    EXPECT_EQ(decoder->seekCount(), 0);
    // 90 frames were asked for, so the bound leaves room for two decoded ahead but not for
    // decoding a frame again on each call.
    EXPECT_LE(decoder->decodedFrameCount(), 92);

    struct Case {
        double t;
        int frame;
    };
    // Between frames the earlier one shows; behind and far ahead seek; the ends hold.
    const Case cases[] = {{2.01, 60}, {2.032, 60}, {1.0, 30}, {6.5, 195}, {0.0, 0}, {-1.0, 0}, {7.999, 239},
                          {100.0, 239}, {3.0 + 1 / 60.0, 90}, {5.0 - 1e-4, 150}};
    // The cases run on the same decoder, so each starts from where the last one left it. 2.032 s
    // is 60.96 frames and shows 60, while 5.0 - 1e-4 s is 149.997 frames and must show 150: a time
    // just short of a frame's start counts as that frame. Times before 0 give frame 0 and times
    // past the end give 239.
    for (const Case& c : cases) {
        auto f = decoder->frameAt(c.t);
        ASSERT_TRUE(f) << c.t;
        EXPECT_EQ(numberOf(f->buffer), c.frame) << c.t;
    }
    // The decoder stood at frame 89, so the cases already go back to 60, back again to 30 and then
    // far ahead to 195. It is a lower bound, as later cases may seek too.
    EXPECT_GE(decoder->seekCount(), 3);

    // A fresh decoder asked for a late time seeks to the key frame before it instead of decoding
    // from the start (a trim's first frame, a thumbnail of a long recording).
    auto fresh = VideoFrameDecoder::open(numberedSource());
    ASSERT_TRUE(fresh);
    auto late = fresh->frameAt(6.5);
    ASSERT_TRUE(late);
    EXPECT_EQ(numberOf(late->buffer), 195);
    EXPECT_EQ(fresh->seekCount(), 1);
    // Decoding from the start would take 196 frames to reach number 195, so a count of at most 40
    // shows that the seek landed close before it.
    EXPECT_LE(fresh->decodedFrameCount(), 40);
}

TEST(VideoFrameDecoder, FragmentedCompositeAndAlphaFeed)
{
    const QString fragmented = fixture(QStringLiteral("fragmented.mp4"));
    ASSERT_TRUE(makeNumberedH264(fragmented, kW, kH, 30, 4, 30, false, true, 0));
    auto decoder = VideoFrameDecoder::open(fragmented);
    ASSERT_TRUE(decoder);
    // The times jump forwards and backwards, so frames must be found by seeking in a fragmented
    // file as well: 0.5 s is frame 15, 3.5 s is 105, 1.2 s is 36.
    for (double t : {0.5, 3.5, 1.2, 2.0, 0.0}) {
        auto f = decoder->frameAt(t);
        ASSERT_TRUE(f) << t;
        // The 1e-6 keeps the floor from dropping a frame when a product such as 1.2 * 30 comes out
        // a hair under its whole number.
        EXPECT_EQ(numberOf(f->buffer), int(std::floor(t * 30 + 1e-6))) << t;
    }

    // The screen-alpha feed's codec: QuickTime Animation, premultiplied ARGB kept as stored.
    const QString alpha = fixture(QStringLiteral("alpha.mov"));
    ASSERT_TRUE(makeMedia(alpha, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("color=c=0x80400080:s=32x16:r=30:d=1,format=argb"),
                                  QStringLiteral("-c:v"), QStringLiteral("qtrle")}));
    auto alphaDecoder = VideoFrameDecoder::open(alpha);
    ASSERT_TRUE(alphaDecoder);
    auto f = alphaDecoder->frameAt(0.5);
    ASSERT_TRUE(f);
    // ffmpeg reads the colour as RRGGBBAA, so 0x80400080 is red 0x80, green 0x40, blue 0 and alpha
    // 0x80. Multiplying by alpha once more would bring red down to about 0x40, which these exact
    // comparisons would catch.
    const QRgb px = f->buffer->imageView().pixel(5, 5);
    EXPECT_EQ(qAlpha(px), 0x80);
    EXPECT_EQ(qRed(px), 0x80);
    EXPECT_EQ(qGreen(px), 0x40);
    EXPECT_EQ(qBlue(px), 0x00);

    // ProRes 4444 with alpha (the other alpha feed form) goes through the general scaler.
    const QString prores = fixture(QStringLiteral("prores.mov"));
    ASSERT_TRUE(makeMedia(prores, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("color=c=0x4080C0FF:s=32x16:r=30:d=1,format=yuva444p10le"),
                                   QStringLiteral("-c:v"), QStringLiteral("prores_ks"), QStringLiteral("-profile:v"),
                                   QStringLiteral("4444")}));
    auto proresDecoder = VideoFrameDecoder::open(prores);
    ASSERT_TRUE(proresDecoder);
    f = proresDecoder->frameAt(0);
    ASSERT_TRUE(f);
    const QRgb pp = f->buffer->imageView().pixel(5, 5);
    // The colour passes through 10-bit YUV and a lossy codec on its way back to RGB, hence the
    // margin of 3 per channel. Alpha is opaque and must come back exactly.
    EXPECT_NEAR(qRed(pp), 0x40, 3);
    EXPECT_NEAR(qGreen(pp), 0x80, 3);
    EXPECT_NEAR(qBlue(pp), 0xC0, 3);
    EXPECT_EQ(qAlpha(pp), 255);
}

TEST(VideoFrameDecoder, RefusesWhatItCannotRead)
{
    VideoFrameDecoder::Error error{};
    EXPECT_FALSE(VideoFrameDecoder::open(fixture(QStringLiteral("missing.mp4")), &error));
    EXPECT_EQ(error, VideoFrameDecoder::Error::unopenable);
    const QString audioOnly = fixture(QStringLiteral("audio-only.m4a"));
    ASSERT_TRUE(makeMedia(audioOnly, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=duration=0.5"), QStringLiteral("-c:a"), QStringLiteral("aac")}));
    // The same `error` variable still holds `unopenable` from the first call, so this open has to
    // overwrite it. The file itself opens; it just has no picture to decode.
    EXPECT_FALSE(VideoFrameDecoder::open(audioOnly, &error));
    EXPECT_EQ(error, VideoFrameDecoder::Error::noVideoStream);
}

TEST(MediaComposition, InsertsOnTheSixHundredthGridAndRefusesOverlapsAndReversedRanges)
{
    MediaComposition c;
    const int32_t v = c.addTrack(MediaType::Video);
    const int32_t a = c.addTrack(MediaType::Audio);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(a, 2);
    // Source 1.0 to 2.5 s goes to the start of the track and fills [0, 1.5 s), which is 900 ticks
    // of 1/600 s. The path need not exist, as inserting succeeds without the file.
    EXPECT_TRUE(c.insertTimeRange(v, QStringLiteral("/x.mp4"), -1, MediaTime::fromSeconds(1.0, 1000),
                                  MediaTime::fromSeconds(2.5, 1000), MediaTime::zero()));
    // Three refusals: a source range that ends before it starts, a one-second clip at 1 s that
    // would overlap the clip running to 1.5 s, and a track that was never added.
    EXPECT_FALSE(c.insertTimeRange(v, QStringLiteral("/x.mp4"), -1, MediaTime(3, 1), MediaTime(2, 1), MediaTime(2, 1)));
    EXPECT_FALSE(c.insertTimeRange(v, QStringLiteral("/x.mp4"), -1, MediaTime(3, 1), MediaTime(4, 1), MediaTime(1, 1)));
    EXPECT_FALSE(c.insertTimeRange(99, QStringLiteral("/x.mp4"), -1, MediaTime(3, 1), MediaTime(4, 1), MediaTime(5, 1)));
    // Starts exactly where the first clip ends, which is no overlap. One third of a second becomes
    // 200/600, so the composition's length is 900 + 200 = 1100 ticks.
    EXPECT_TRUE(c.insertTimeRange(v, QStringLiteral("/x.mp4"), -1, MediaTime(0, 1), MediaTime(1, 3), MediaTime(3, 2)));
    const CompositionTrack* track = c.track(v);
    ASSERT_EQ(track->segments.size(), 2u);
    EXPECT_EQ(track->segments[1].duration, MediaTime(200, 600));
    // Checked apart from the value, since the range was given in thirds and must be stored on the
    // composition's own timescale.
    EXPECT_EQ(track->segments[1].duration.timescale, kCompositionTimescale);
    EXPECT_EQ(c.duration(), MediaTime(1100, 600));
    ASSERT_TRUE(track->segmentAt(MediaTime(1, 1)));
    // Source time is the clip's source start plus the distance into the clip: 1 s + (1 s - 0 s) =
    // 2 s.
    EXPECT_EQ(track->segmentAt(MediaTime(1, 1))->sourceTime(MediaTime(1, 1)), MediaTime(2, 1));
    // Segments are half-open, so the shared boundary at 1.5 s belongs to the one that begins
    // there.
    EXPECT_EQ(track->segmentAt(MediaTime(3, 2)), &track->segments[1]);

    AudioMixInputParameters p;
    // Each range is a start and a length: a constant 0.5 over 1 to 2 s, then a rise from 0 to 1
    // over 3 to 5 s. Gain is 1 before the first ramp, a ramp's end value holds until the next one
    // starts (0.5 at 2.5 s), 4 s is halfway up the second, and 9 s keeps its final 1.
    p.setVolumeRamp(0.5f, 0.5f, {MediaTime(1, 1), MediaTime(1, 1)});
    p.setVolumeRamp(0.f, 1.f, {MediaTime(3, 1), MediaTime(2, 1)});
    EXPECT_FLOAT_EQ(p.gain(MediaTime(0, 1)), 1.f);
    EXPECT_FLOAT_EQ(p.gain(MediaTime(3, 2)), 0.5f);
    EXPECT_FLOAT_EQ(p.gain(MediaTime(5, 2)), 0.5f);
    EXPECT_FLOAT_EQ(p.gain(MediaTime(4, 1)), 0.5f);
    EXPECT_FLOAT_EQ(p.gain(MediaTime(9, 1)), 1.f);
}

namespace {

// Three clips out of source order: output frames must show the expected source frames.
MediaComposition threeClips(const QString& source, int32_t* trackID = nullptr)
{
    MediaComposition c;
    const int32_t v = c.addTrack(MediaType::Video);
    MediaTime at = MediaTime(0, 600);
    // The clips last 1, 1.5 and 0.5 s, so they start at 0, 1 and 2.5 s and fill 3 s, or 90 frames
    // at 30 fps.
    for (auto [s, e] : std::vector<std::pair<double, double>>{{5.0, 6.0}, {1.0, 2.5}, {3.0, 3.5}}) {
        EXPECT_TRUE(c.insertTimeRange(v, source, -1, MediaTime::fromSeconds(s, 600), MediaTime::fromSeconds(e, 600), at));
        // Moves on by the length just inserted, which leaves neither gap nor overlap.
        at = at + MediaTime::fromSeconds(e - s, 600);
    }
    if (trackID)
        *trackID = v;
    return c;
}

// Output 0.5 s maps to source 5.5 s, frame 165. The middle clip sits at its own source time, so
// 1.5 s stays 1.5 s, frame 45. Output 2.6 s maps to 3.1 s, frame 93.
int expectedSourceFrame(double outputSeconds)
{
    // Clips: [0,1) <- 5.0, [1,2.5) <- 1.0, [2.5,3.0) <- 3.0
    double source = outputSeconds < 1 ? 5.0 + outputSeconds : outputSeconds < 2.5 ? outputSeconds : 3.0 + outputSeconds - 2.5;
    return int(std::floor(source * 30 + 1e-6));
}

// Marks its output with the order it was called in and checks that the requests carry the
// source frames and sizes they should; several threads call it at once.
class CheckingCompositor : public VideoCompositing {
public:
    // The counters are atomic because the tests' factories hand the same instance to the loop,
    // whose workers then call it in parallel.
    std::atomic<int> calls{0};
    std::atomic<int> concurrent{0};
    std::atomic<int> maxConcurrent{0};
    void startRequest(VideoCompositionRequest& request) override
    {
        const int now = ++concurrent;
        int seen = maxConcurrent.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen` with the current
        // value, so the loop ends once this thread has stored `now` or another has stored
        // something at least as high.
        while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {
        }
        ++calls;
        PixelBufferRef out = request.newPixelBuffer();
        PixelBufferRef src = request.sourceTrackIDs().empty() ? nullptr : request.sourceFrame(request.sourceTrackIDs()[0]);
        if (!out || !src) {
            // Both ways out take the count down before they end the request, so it covers only
            // time spent composing.
            --concurrent;
            request.finishCancelled();
            return;
        }
        // A plain copy keeps the number painted in the source picture, which lets the tests tell
        // which frame the request was given.
        out->copyPixels(*src);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // lets frames overlap
        --concurrent;
        request.finish(out);
    }
};

} // namespace

TEST(CompositionRenderLoop, FramesComeInOrderWithEachClipsSourceFramesWhileSeveralRenderAtOnce)
{
    MediaComposition c = threeClips(numberedSource());
    VideoComposition vc = VideoComposition::covering(c, QSize(kW, kH), MediaTime(1, 30));
    auto compositor = std::make_shared<CheckingCompositor>();
    // Returns the one shared instance instead of a new one, so `calls` and `maxConcurrent` cover
    // the whole loop.
    vc.makeCompositor = [compositor] { return compositor; };
    CompositionRenderLoop::Options options;
    options.workers = 4;
    CompositionRenderLoop loop(c, vc, std::nullopt, options);
    ASSERT_EQ(loop.frameCount(), 90);
    for (int i = 0; i < 90; ++i) {
        auto frame = loop.next();
        ASSERT_TRUE(frame) << i;
        // Workers may finish out of order, yet `next()` must hand frames out by time. Time and
        // picture are checked apart, as a right time could still carry a wrong picture.
        EXPECT_EQ(frame->time, MediaTime(i, 30));
        ASSERT_TRUE(frame->buffer);
        EXPECT_EQ(numberOf(frame->buffer), expectedSourceFrame(i / 30.0)) << "output frame " << i;
    }
    EXPECT_FALSE(loop.next());
    EXPECT_TRUE(loop.error().isEmpty());
    // Each of the 90 frames is composed exactly once; a higher count would mean repeated work.
    EXPECT_EQ(compositor->calls.load(), 90);
    EXPECT_GT(compositor->maxConcurrent.load(), 1);
}

// What the loop holds at once is set by the cores: each frame in flight is a composed picture with
// its decoded sources (about 20 MB at 1080p), each decoder thread its own reference pictures.
TEST(CompositionRenderLoop, UnsetOptionsFollowTheCoresAndSetOnesAreKept)
{
    struct Case {
        int cores, workers, inFlight, decoderThreads;
    };
    // The rows amount to workers equal to the cores but kept within 2 to 8, one more frame in
    // flight than workers, and decoder threads equal to the cores up to 4. With 32 cores that
    // gives 8, 9 and 4.
    for (const Case& c : {Case{1, 2, 3, 1}, Case{2, 2, 3, 2}, Case{4, 4, 5, 4}, Case{8, 8, 9, 4}, Case{32, 8, 9, 4}}) {
        const auto o = CompositionRenderLoop::resolved({}, c.cores);
        EXPECT_EQ(o.workers, c.workers) << c.cores << " cores";
        EXPECT_EQ(o.maxInFlight, c.inFlight) << c.cores << " cores";
        EXPECT_EQ(o.decoderThreads, c.decoderThreads) << c.cores << " cores";
    }
    CompositionRenderLoop::Options set;
    set.workers = 3;
    set.maxInFlight = 7;
    set.decoderThreads = 1;
    // With 2 cores the unset values would be 2, 3 and 2. All three settings differ from those, so
    // a default replacing one of them would show.
    const auto kept = CompositionRenderLoop::resolved(set, 2);
    EXPECT_EQ(std::tie(kept.workers, kept.maxInFlight, kept.decoderThreads), std::tie(set.workers, set.maxInFlight, set.decoderThreads));
}

// A consumer slower than the workers: the loop fills its look-ahead and never goes past it.
TEST(CompositionRenderLoop, FramesAheadOfASlowConsumerStayWithinTheBound)
{
    MediaComposition c = threeClips(numberedSource());
    VideoComposition vc = VideoComposition::covering(c, QSize(kW, kH), MediaTime(1, 30));
    auto compositor = std::make_shared<CheckingCompositor>();
    vc.makeCompositor = [compositor] { return compositor; };
    CompositionRenderLoop::Options options;
    options.workers = 2;
    options.maxInFlight = 3;
    CompositionRenderLoop loop(c, vc, std::nullopt, options);
    // Only this first frame is taken before the wait, which leaves the two workers to run ahead
    // with nobody consuming.
    ASSERT_TRUE(loop.next());
    // Nothing more is taken until the loop has filled its look-ahead (bounded wait: a loaded machine).
    for (int k = 0; k < 20000 && loop.peakFramesInFlight() < 3; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Gives a loop that ignores its bound time to go past 3 before the peak is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(loop.peakFramesInFlight(), 3);
    for (int i = 1; i < 90; ++i)
        ASSERT_TRUE(loop.next()) << i;
    EXPECT_FALSE(loop.next());
    // The peak is read again after draining, so the bound must also have held while frames were
    // being taken.
    EXPECT_EQ(loop.peakFramesInFlight(), 3);
}

// Frames handed out as the H.264 encoder's input: the same planes the writer's conversion makes
// of the composed picture, which lives only while its worker converts it; the look-ahead is
// still filled. An odd size has no I420 form and stays BGRA.
TEST(CompositionRenderLoop, I420OutputConvertsInTheWorkersAndKeepsOnlyTheirPictures)
{
    MediaComposition c = threeClips(numberedSource());
    VideoComposition vc = VideoComposition::covering(c, QSize(kW, kH), MediaTime(1, 30));
    auto compositor = std::make_shared<CheckingCompositor>();
    vc.makeCompositor = [compositor] { return compositor; };
    CompositionRenderLoop::Options options;
    options.workers = 2;
    options.maxInFlight = 5;
    options.outputFormat = PixelFormat::I420;
    CompositionRenderLoop loop(c, vc, std::nullopt, options);
    // The same composition with the same two workers and five frames in flight, but left in its
    // default format, to serve as the reference for each frame.
    CompositionRenderLoop bgra(c, vc, std::nullopt, CompositionRenderLoop::Options{2, 5});
    ASSERT_TRUE(loop.next());
    ASSERT_TRUE(bgra.next());
    for (int k = 0; k < 20000 && (loop.peakFramesInFlight() < 5 || bgra.peakComposedPictures() < 3); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 1; i < 90; ++i) {
        // Both loops advance together, so output frame i is always compared with reference frame
        // i.
        auto frame = loop.next();
        auto reference = bgra.next();
        ASSERT_TRUE(frame && frame->buffer && reference && reference->buffer) << i;
        ASSERT_EQ(frame->buffer->format(), PixelFormat::I420);
        auto expected = PixelBuffer::create(PixelFormat::I420, kW, kH);
        uint8_t* planes[3] = {expected->data(0), expected->data(1), expected->data(2)};
        const int strides[3] = {expected->stride(0), expected->stride(1), expected->stride(2)};
        convertBGRAToI420(reference->buffer->data(0), reference->buffer->stride(0), kW, kH, planes, strides);
        // Compares row by row and only the bytes that hold samples, because the two buffers may
        // have different strides and the padding after a row has no defined content.
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < expected->planeHeight(p); ++y)
                ASSERT_EQ(std::memcmp(frame->buffer->data(p) + y * frame->buffer->stride(p), expected->data(p) + y * expected->stride(p),
                                      size_t(expected->planeRowBytes(p))),
                          0)
                    << "frame " << i << " plane " << p << " row " << y;
    }
    EXPECT_EQ(loop.peakFramesInFlight(), 5);
    // With two workers at most two composed pictures may exist, although five frames are in
    // flight: each is let go once it has been converted.
    EXPECT_LE(loop.peakComposedPictures(), 2);
    EXPECT_GT(bgra.peakComposedPictures(), 2);  // BGRA frames keep theirs until taken

    VideoComposition odd = VideoComposition::covering(c, QSize(kW - 1, kH - 1), MediaTime(1, 30));
    CompositionRenderLoop oddLoop(c, odd, std::nullopt, options);
    auto first = oddLoop.next();
    ASSERT_TRUE(first && first->buffer);
    EXPECT_EQ(first->buffer->format(), PixelFormat::BGRA);
}

TEST(CompositionRenderLoop, PassThroughScalesGapsAreBlackAndAMissingSourceIsAnError)
{
    MediaComposition c;
    const int32_t v = c.addTrack(MediaType::Video);
    // The gap covers 0 to 0.1 s, which is output frames 0, 1 and 2. Frame 3 is the first with a
    // picture, source frame 60 at 2.0 s.
    ASSERT_TRUE(c.insertEmptyTimeRange(v, MediaTime(0, 1), MediaTime(1, 10)));
    ASSERT_TRUE(c.insertTimeRange(v, numberedSource(), -1, MediaTime(2, 1), MediaTime(3, 1), MediaTime(1, 10)));
    VideoComposition vc = VideoComposition::covering(c, QSize(kW * 2, kH * 2), MediaTime(1, 30));
    CompositionRenderLoop loop(c, vc);
    auto first = loop.next();
    ASSERT_TRUE(first && first->buffer);
    // The gap must be opaque black, not transparent: alpha is 0xFF.
    EXPECT_EQ(first->buffer->imageView().pixel(3, 3), 0xFF000000u);
    for (int i = 1; i < 4; ++i)
        loop.next();
    // Frames 1 to 3 were skipped above, so this is output frame 4, one frame into the clip: source
    // 2.0 s + 1/30 s, number 61. No compositor is set, so the loop itself scales 64x48 up to
    // 128x96.
    auto scaled = loop.next();
    ASSERT_TRUE(scaled && scaled->buffer);
    EXPECT_EQ(scaled->buffer->size(), QSize(kW * 2, kH * 2));
    EXPECT_EQ(numberOf(scaled->buffer), 61);

    MediaComposition broken;
    const int32_t b = broken.addTrack(MediaType::Video);
    ASSERT_TRUE(broken.insertTimeRange(b, fixture(QStringLiteral("gone.mp4")), -1, MediaTime(0, 1), MediaTime(1, 1), MediaTime(0, 1)));
    // Neither the insert nor the constructor reports the missing file. The failure appears at the
    // first `next()`, which returns nothing and leaves the file's name in `error()`.
    CompositionRenderLoop failing(broken, VideoComposition::covering(broken, QSize(kW, kH), MediaTime(1, 30)));
    EXPECT_FALSE(failing.next());
    EXPECT_TRUE(failing.error().contains(QStringLiteral("gone.mp4")));
}

// A track carrying its source's display matrix hands out pictures the way a player shows the
// source, whether decoded at their own size or at the render size (as the export decodes).
TEST(CompositionRenderLoop, ATurnedTracksPicturesComeAsItsPlayerShowsThem)
{
    // A degree of -1 is a mirrored picture (a front camera's).
    for (int degrees : {0, 90, 180, 270, -1}) {
        const QString source = fixture(QStringLiteral("turned-%1.mp4").arg(degrees));
        ASSERT_TRUE(degrees < 0 ? makeMirroredMovie(source, 1) : makeTurnedMovie(source, degrees, 1));
        // The reference picture, against which both the render size and the orientation are
        // judged.
        const QImage shown = shownFrameAt(source, 0.5);
        ASSERT_FALSE(shown.isNull());
        const auto probe = MediaAssetProbe::probe(source);
        ASSERT_TRUE(probe && !probe->videoTracks().empty());
        const VideoTransform transform = probe->videoTracks().front().transform;
        EXPECT_EQ(transform.isUpright(), degrees == 0) << degrees;
        EXPECT_EQ(transform.mirrored(), degrees < 0) << degrees;

        MediaComposition c;
        const int32_t v = c.addTrack(MediaType::Video);
        ASSERT_TRUE(c.insertTimeRange(v, source, -1, MediaTime(0, 1), MediaTime(1, 1), MediaTime(0, 1)));
        ASSERT_TRUE(c.setPreferredTransform(v, transform));
        // Quarter turns swap width and height, so 96x64 is shown as 64x96 at 90 and 270 degrees.
        const VideoComposition vc = VideoComposition::covering(c, transform.displaySize(QSize(96, 64)), MediaTime(1, 30));
        EXPECT_EQ(vc.renderSize, shown.size()) << degrees;
        for (bool atRenderSize : {false, true}) {
            CompositionRenderLoop::Options options;
            options.decodeAtRenderSize = atRenderSize;
            CompositionRenderLoop loop(c, vc, std::nullopt, options);
            std::optional<CompositionRenderLoop::RenderedFrame> frame;
            // Sixteen calls reach output frame 15, at 0.5 s, the time at which the reference was
            // taken.
            for (int i = 0; i <= 15; ++i)
                frame = loop.next();
            ASSERT_TRUE(frame && frame->buffer) << loop.error().toStdString();
            EXPECT_EQ(frame->buffer->size(), shown.size()) << degrees;
            // Size alone cannot tell an upright picture from one turned by 180 degrees or
            // mirrored; the position of the marked corner can.
            EXPECT_EQ(markedCorner(frame->buffer->imageView()), markedCorner(shown))
                << degrees << " degrees, decoded at the render size: " << atRenderSize;
        }
    }
}

TEST(CompositionExportSession, WritesEveryClipAtItsPlaceAndTheSumOfTheClipsLong)
{
    MediaComposition c = threeClips(numberedSource());
    VideoComposition vc = VideoComposition::covering(c, QSize(kW, kH), MediaTime(1, 30));
    CompositionExportSession::Settings settings;
    settings.outputPath = fixture(QStringLiteral("export.mp4"));
    settings.video.averageBitRate = 2'000'000;
    CompositionExportSession session(c, vc, std::nullopt, settings);
    const auto outcome = session.exportAndWait();
    ASSERT_EQ(outcome.status, CompositionExportSession::Status::completed) << outcome.error.toStdString();
    EXPECT_FLOAT_EQ(session.progress(), 1.f);
    // The clips add up to 3 s. The margin allows the container one frame more or less, plus a
    // millisecond.
    EXPECT_NEAR(ffprobeDuration(settings.outputPath), 3.0, 1 / 30.0 + 1e-3);
    const auto numbers = decodeFrameNumbers(settings.outputPath, kW, kH);
    ASSERT_EQ(numbers.size(), 90u);
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_NEAR(numbers[i].time, i / 30.0, 1e-3);
        EXPECT_EQ(numbers[i].number, expectedSourceFrame(double(i) / 30.0)) << "output frame " << i;
    }
    // A finished export must leave nothing under the temporary `.partial` name beside its output.
    EXPECT_FALSE(QFile::exists(settings.outputPath + QStringLiteral(".partial")));
}

TEST(CompositionExportSession, CancelLeavesNoFile)
{
    MediaComposition c = threeClips(numberedSource());
    VideoComposition vc = VideoComposition::covering(c, QSize(kW, kH), MediaTime(1, 30));
    vc.makeCompositor = [] {
        struct Slow : VideoCompositing {
            void startRequest(VideoCompositionRequest& r) override
            {
                // Slows every frame by 20 ms so that the export is still under way when the cancel
                // arrives.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                r.finish(r.sourceFrame(r.sourceTrackIDs().at(0)));
            }
        };
        return std::make_shared<Slow>();
    };
    CompositionExportSession::Settings settings;
    settings.outputPath = fixture(QStringLiteral("cancelled.mp4"));
    CompositionExportSession session(c, vc, std::nullopt, settings);
    // `exportAndWait` blocks this thread, so the cancel has to come from another. It waits for a
    // tenth of the progress so that the export is stopped in mid-work, not before it began.
    std::thread canceller([&] {
        while (session.progress() < 0.1f)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        session.cancelExport();
    });
    const auto outcome = session.exportAndWait();
    // The thread uses `session` by reference and must end before the session is destroyed.
    canceller.join();
    EXPECT_EQ(outcome.status, CompositionExportSession::Status::cancelled);
    EXPECT_FALSE(QFile::exists(settings.outputPath));
    EXPECT_FALSE(QFile::exists(settings.outputPath + QStringLiteral(".partial")));
}

// Runs only as the child of the test below: leaves an export running when the test ends, so the
// executable tears its application down under it, then lingers at exit to let the export show
// whether it went on.
TEST(CompositionExportSessionChild, LeftRunningAtExit)
{
    // In an ordinary run of all tests the variable is unset and the test is skipped; only the
    // parent test sets it.
    if (qEnvironmentVariableIsEmpty("ORVEL_EXPORT_AT_EXIT_CHILD"))
        GTEST_SKIP() << "runs as a child process only";
    MediaComposition c = threeClips(numberedSource());
    VideoComposition vc = VideoComposition::covering(c, QSize(kW, kH), MediaTime(1, 30));
    vc.makeCompositor = [] {
        struct Slow : VideoCompositing {
            void startRequest(VideoCompositionRequest& r) override
            {
                // The parent searches the child's error output for this exact text, so the two
                // strings must stay in step.
                if (!QCoreApplication::instance())
                    std::fputs("composed after the application was gone\n", stderr);
                // 90 frames at 300 ms are 27 s of composing shared between the workers, so the
                // export is still unfinished when the test returns.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                r.finish(r.sourceFrame(r.sourceTrackIDs().at(0)));
            }
        };
        return std::make_shared<Slow>();
    };
    CompositionExportSession::Settings settings;
    settings.outputPath = fixture(QStringLiteral("left-running.mp4"));
    // With no destructor run, the session cannot be stopped by going out of scope; the stop has to
    // come from the application's end.
    auto* session = new CompositionExportSession(c, vc, std::nullopt, settings);  // never destroyed
    session->start({});
    // Without this wait the application could go before a frame was composed, and the check would
    // pass without testing anything.
    ASSERT_TRUE(waitUntil([&] { return session->progress() > 0; }, std::chrono::minutes(2)));
    // A frame takes 300 ms, so two seconds are enough for an export that went on to compose again
    // and write its message. The lambda captures nothing because `atexit` takes a plain function
    // pointer.
    std::atexit([] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
}

TEST(CompositionExportSession, OneStillRunningWhenTheApplicationGoesIsStoppedFirst)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEL_EXPORT_AT_EXIT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // Starts this same executable with a filter for the one child test. The variable goes into the
    // child's environment only, so the parent's stays as it was.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CompositionExportSessionChild.LeftRunningAtExit")});
    // Longer than the two minutes the child may itself wait for its first progress.
    ASSERT_TRUE(child.waitForFinished(5 * 60'000));
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    // A skipped test also exits with 0, so the exit code alone would not prove that the child ran.
    // A skipped one is not counted as passed and would not print this line.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    EXPECT_FALSE(err.contains("composed after the application was gone")) << err.toStdString();
}
