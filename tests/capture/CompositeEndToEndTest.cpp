#include "MediaProbe.h"
#include "RecordingPipeline.h"
#include "TestSupport.h"
#include "TonePlayer.h"
#include "X11TestWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace orvel;
using namespace orvel::test;

namespace {

// The time of the first frame at or after t; past the end, infinity.
double firstFrameFrom(const std::vector<ProbedFrame>& frames, double t)
{
    double first = INFINITY;
    for (const ProbedFrame& f : frames)
        if (f.pts >= t - 1e-6)
            first = std::min(first, f.pts);
    return first;
}

// Presentation time of the first video packet of each fragment.
std::vector<double> fragmentStartTimes(const QString& path)
{
    const auto boxes = topLevelBoxes(readFile(path));
    std::vector<uint64_t> moofs;
    for (const auto& b : boxes)
        if (b.type == "moof")
            moofs.push_back(b.offset);
    const auto j = ffprobeJson(path, {"-select_streams", "v:0", "-show_entries", "packet=pts_time,pos"});
    std::vector<double> starts(moofs.size(), 1e9);
    if (!j.contains("packets"))
        return {};
    for (const auto& p : j["packets"]) {
        const uint64_t pos = std::stoull(p.value("pos", std::string("0")));
        const double pts = std::stod(p.value("pts_time", std::string("0")));
        for (size_t i = 0; i < moofs.size(); ++i) {
            const uint64_t end = i + 1 < moofs.size() ? moofs[i + 1] : UINT64_MAX;
            if (pos > moofs[i] && pos < end)
                starts[i] = std::min(starts[i], pts);
        }
    }
    std::vector<double> out;
    for (double s : starts)
        if (s < 1e9)
            out.push_back(s);
    return out;
}

}  // namespace

TEST(CompositeEndToEnd, FiveSecondsOfAMovingWindowWithATone)
{
    X11TestWindow background(QRect(0, 0, 1920, 1080), 0x203040);
    X11TestWindow mover(QRect(100, 100, 120, 90), 0xFFCC00);
    const QString dir = QDir(scratchDir()).filePath("e2e");
    QDir().mkpath(dir);

    // A small area keeps the real-time pipeline within reach of a loaded test machine; the
    // benchmark measures 1080p.
    RecordingPipeline::Options o;
    o.source.rect = QRect(0, 0, 640, 360);
    o.canvas = QSize(640, 360);
    o.quality = RecordingQuality::hd720;
    o.outputDirectory = dir;
    // On the heap: the PulseAudio thread reads the pipeline's callbacks, and ThreadSanitizer
    // cannot see through stack memory that uninstrumented libraries wrote in earlier tests.
    auto owned = std::make_unique<RecordingPipeline>(o);
    RecordingPipeline& pipeline = *owned;
    std::mutex m;
    std::vector<int64_t> totals;
    pipeline.output.compositeFile().setOnCompositeBytesWritten([&](int64_t t) {
        std::lock_guard lock(m);
        totals.push_back(t);
    });
    const TonePlayer tone(QStringLiteral("test_sink"), 880);
    ASSERT_TRUE(TonePlayer::heardOn(QStringLiteral("test_sink.monitor")));
    ASSERT_TRUE(pipeline.start());
    QElapsedTimer timer;
    timer.start();
    int step = 0;
    while (timer.elapsed() < 5000) {
        mover.moveTo(20 + (step * 6) % 480, 50 + (step * 3) % 200);
        ++step;
        processEvents(std::chrono::milliseconds(33));
    }
    ASSERT_TRUE(pipeline.stop());
    std::fprintf(stderr, "ticks dropped (encoder busy): %lld, frames: %lld, stream delivered %lld dropped %lld\n",
                 (long long)pipeline.output.encoderNotReadyDropCount(), (long long)pipeline.output.frameCount(),
                 (long long)pipeline.stream.deliveredFrames(), (long long)pipeline.stream.droppedFrames());

    const QString path = pipeline.output.outputURL();
    {
        std::lock_guard lock(m);
        ASSERT_FALSE(totals.empty());
        EXPECT_EQ(totals.back(), QFileInfo(path).size()) << "the segment callback reports every byte";
    }
    const auto probe = ffprobeStreams(path);
    expectRecordingStreams(probe);
    const auto v = streamOfType(probe, "video");
    const auto a = streamOfType(probe, "audio");
    EXPECT_EQ(v.value("width", 0), 640);
    const int64_t audioBitRate = std::stoll(a.value("bit_rate", std::string("0")));
    // The encoder runs at 128 kbit/s; a pure tone needs fewer bits, so the measured rate is lower.
    EXPECT_GT(audioBitRate, 48000);
    EXPECT_LT(audioBitRate, 160000);

    // Every tick of the five seconds is in the file or counted as dropped because the encoder was
    // still busy. How often a loaded machine makes the real-time encoder fall behind is for the
    // recording pipeline benchmark to measure, not for a test to assume: the file is judged by its
    // own timestamps, whichever frames it holds.
    const auto frames = ffprobeFrames(path, "v:0");
    const int64_t encoderBusyDrops = pipeline.output.encoderNotReadyDropCount();
    EXPECT_NEAR(double(frames.size() + size_t(encoderBusyDrops)), 150.0, 2.0);
    // Key frames sit on the two-second grid: each is the first frame the file holds at or after
    // its mark (a frame lost to a busy encoder moves it to the next one, never further).
    const auto keys = keyFrameTimes(frames);
    ASSERT_GE(keys.size(), 3u);
    EXPECT_NEAR(keys[0], 0.0, 0.001);
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_NEAR(keys[i], firstFrameFrom(frames, 2.0 * double(i)), 0.001) << "key frame " << i;

    const auto starts = fragmentStartTimes(path);
    ASSERT_GE(starts.size(), 4u);
    // A quarter of a second first, so the recording is on disk soon after it starts; then one
    // every half second from there: each fragment starts at the first frame at or after its mark.
    double mark = 0.25;
    for (size_t i = 1; i < starts.size(); ++i) {
        const double expected = firstFrameFrom(frames, mark);
        EXPECT_NEAR(starts[i], expected, 0.001) << "fragment " << i << " (mark " << mark << ")";
        while (mark <= expected + 0.001)
            mark += 0.5;
    }

    EXPECT_GT(audioRms(path, 1.0, 3.0), 0.03) << "the tone played into the sink is in the composite";
    // And from the start, once the 150 ms fade-in is over: what plays while the recording starts
    // is mixed in from the first frames on.
    EXPECT_GT(audioRms(path, 0.2, 0.2), 0.03) << "the tone from the start";

    // A copy cut at 60 % decodes up to its last whole fragment.
    const QByteArray bytes = readFile(path);
    const QByteArray cut = bytes.left(bytes.size() * 6 / 10);
    const QString cutPath = QDir(dir).filePath("cut.mp4");
    ASSERT_TRUE(writeFile(cutPath, cut));
    int whole = 0;
    const auto boxes = topLevelBoxes(cut);
    for (size_t i = 0; i + 1 < boxes.size(); ++i)
        if (boxes[i].type == "moof" && boxes[i + 1].type == "mdat" && boxes[i + 1].offset + boxes[i + 1].size <= uint64_t(cut.size()))
            ++whole;
    EXPECT_GE(whole, 2);
    EXPECT_GE(decodableVideoFrames(cutPath), (whole - 1) * 15) << "half a second a fragment";
}

TEST(CompositeEndToEnd, WindowRecordingIsLetterboxedOnTheCanvas)
{
    X11TestWindow background(QRect(0, 0, 1920, 1080), 0x000080);
    X11TestWindow target(QRect(300, 200, 640, 480), 0x00C000);
    X11TestWindow cover(QRect(250, 150, 200, 200), 0xFFFFFF);
    const QString dir = QDir(scratchDir()).filePath("e2e-window");
    QDir().mkpath(dir);
    RecordingPipeline::Options o;
    o.source.window = target.id();
    o.canvas = QSize(1280, 720);
    o.systemAudio = false;
    o.showsCursor = false;
    o.outputDirectory = dir;
    auto owned = std::make_unique<RecordingPipeline>(o);
    RecordingPipeline& pipeline = *owned;
    ASSERT_TRUE(pipeline.start());
    processEvents(std::chrono::milliseconds(1500));
    ASSERT_TRUE(pipeline.stop());
    const QString png = QDir(dir).filePath("frame.png");
    int status = -1;
    runProgram("ffmpeg", {"-v", "error", "-y", "-ss", "1", "-i", pipeline.output.outputURL(), "-frames:v", "1", png}, &status);
    ASSERT_EQ(status, 0);
    QImage frame(png);
    ASSERT_EQ(frame.size(), QSize(1280, 720));
    const QColor centre = frame.pixelColor(640, 360);
    EXPECT_GT(centre.green(), 150);
    EXPECT_LT(centre.red(), 60) << "the covering window is not in a window recording";
    EXPECT_LT(frame.pixelColor(1275, 360).green(), 150) << "the side bars are the darkened backdrop";
}
