// The screen, screen-alpha and camera feed files, checked with ffprobe and by decoding frames.

#include "MediaProbe.h"
#include "feeds/CameraFeedWriter.h"
#include "feeds/ScreenAlphaFeedWriter.h"
#include "feeds/ScreenFeedWriter.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadPriority.h"
#include "platform/media/PixelBuffer.h"
#include "telemetry/ProductionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace orvel;

namespace {

QString feedPath(const QString& name)
{
    QDir().mkpath(test::scratchDir() + QStringLiteral("/vfeeds"));
    return test::scratchDir() + QStringLiteral("/vfeeds/") + name;
}

PixelBufferRef solid(int w, int h, uint32_t argb)
{
    auto b = PixelBuffer::create(PixelFormat::BGRA, w, h);
    b->fill(argb);
    return b;
}

// Frame i of a recording whose session started at 10 s, on the 1/30 s tick grid (time scale 600).
MediaTime tick(int i)
{
    return MediaTime(6000 + 20 * i, 600);
}

template <typename W>
void append(W& w, const PixelBufferRef& frame, int i)
{
    if (!w.isPaused())
        test::waitUntil([&] { return w.writingQueue().template syncResult<bool>([&] { return w.isReadyForMoreMediaData(); }); },
                        std::chrono::seconds(20));
    w.writingQueue().sync([&] { w.appendVideoFrame(frame, tick(i)); });
}

// B, G, R, A of pixel (x, y) of a decoded BGRA frame.
std::array<int, 4> pixel(const QByteArray& frame, int width, int x, int y)
{
    const auto* p = reinterpret_cast<const uint8_t*>(frame.constData()) + (size_t(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// What every H.264 feed carries: High profile at the writer's size, tagged with BT.709 primaries.
void expectH264Feed(const nlohmann::json& v, int width, int height)
{
    EXPECT_EQ(v.value("codec_name", ""), "h264");
    EXPECT_EQ(v.value("profile", ""), "High");
    EXPECT_EQ(v.value("width", 0), width);
    EXPECT_EQ(v.value("height", 0), height);
    EXPECT_EQ(v.value("color_primaries", ""), "bt709");
}

bool moovBeforeMdat(const QString& path)
{
    const QByteArray bytes = test::readFile(path);
    const int moov = bytes.indexOf("moov");
    const int mdat = bytes.indexOf("mdat");
    return moov > 0 && mdat > 0 && moov < mdat;
}

} // namespace

TEST(ScreenFeedWriter, BlackFramesPauseAudioAndTags)
{
    const QString path = feedPath(QStringLiteral("rec.screen.mp4"));
    ScreenFeedWriter w(path, 320, 180, 5'000'000, true);
    w.writingQueue().sync([&] { w.startSession(tick(0)); });
    auto red = solid(320, 180, 0xFFFF0000);
    for (int i = 0; i < 30; ++i)
        append(w, (i >= 10 && i < 20) ? nullptr : red, i);  // the screen is off for a third of a second
    w.writingQueue().sync([&] { w.setPaused(true); });
    for (int i = 30; i < 40; ++i)
        append(w, red, i);
    w.writingQueue().sync([&] { w.setPaused(false); });
    for (int i = 40; i < 50; ++i)
        append(w, red, i);
    for (int k = 0; k < 40; ++k) {
        std::vector<float> v(2048, 0.1f);
        auto block = SampleBuffer::fromFloats(v, 2, 48000, MediaTime(10 * 48000 + k * 1024, 48000));
        w.writingQueue().sync([&] { w.appendAudio(block); });
    }
    EXPECT_EQ(w.writingQueue().syncResult<int64_t>([&] { return w.frameCount(); }), 40);
    EXPECT_GT(w.writingQueue().syncResult<int64_t>([&] { return w.audioSampleCount(); }), 0);
    w.finish();
    w.finish();

    const auto p = test::ffprobeStreams(path);
    const auto v = test::streamOfType(p, "video");
    ASSERT_TRUE(v.is_object());
    expectH264Feed(v, 320, 180);
    EXPECT_EQ(v.value("color_transfer", ""), "bt709");
    EXPECT_EQ(v.value("color_space", ""), "bt709");
    const auto a = test::streamOfType(p, "audio");
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(a.value("codec_name", ""), "aac");
    EXPECT_EQ(a.value("channels", 0), 2);
    EXPECT_TRUE(moovBeforeMdat(path));

    const QByteArray lit = test::decodeFirstFrameBGRA(path, 2);
    const QByteArray dark = test::decodeFirstFrameBGRA(path, 15);
    ASSERT_EQ(lit.size(), 320 * 180 * 4);
    ASSERT_EQ(dark.size(), 320 * 180 * 4);
    EXPECT_GT(pixel(lit, 320, 160, 90)[2], 200);
    EXPECT_LT(pixel(dark, 320, 160, 90)[2], 30);
    EXPECT_EQ(test::runProgram(QStringLiteral("ffprobe"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                                path})
                  .trimmed()
                  .toInt(),
              40);
}

TEST(ScreenFeedWriter, WithoutSystemAudioHasOneTrack)
{
    const QString path = feedPath(QStringLiteral("rec.noaudio.screen.mp4"));
    ScreenFeedWriter w(path, 160, 90, 5'000'000, false);
    w.writingQueue().sync([&] { w.startSession(tick(0)); });
    for (int i = 0; i < 5; ++i)
        append(w, nullptr, i);
    w.finish();
    const auto p = test::ffprobeStreams(path);
    EXPECT_EQ(test::streamCount(p, "video"), 1);
    EXPECT_EQ(test::streamCount(p, "audio"), 0);
}

// The screen and camera feeds take a ceiling beside their average rate: both reach the encoder,
// which names them in the stream it writes ("bitrate=" and "vbv_maxrate=", in kbit/s).
TEST(VideoFeedWriter, TheScreenAndCameraFeedsTakeTheirMaximumRate)
{
    struct Case {
        const char* name;
        int64_t average, maximum;
    };
    for (const Case& c : {Case{"screen", 5'000'000, 10'000'000}, Case{"camera", 5'000'000, 10'000'000},
                          Case{"screen without a ceiling", 5'000'000, 0}}) {
        SCOPED_TRACE(c.name);
        const QString path = feedPath(QStringLiteral("rate-%1.mp4").arg(QString::fromLatin1(c.name).replace(' ', '-')));
        std::unique_ptr<VideoFeedWriter> w;
        if (QByteArray(c.name).startsWith("camera"))
            w = std::make_unique<CameraFeedWriter>(path, c.average, false, false, c.maximum);
        else
            w = std::make_unique<ScreenFeedWriter>(path, 160, 90, c.average, false, c.maximum);
        w->writingQueue().sync([&] { w->startSession(tick(0)); });
        for (int i = 0; i < 3; ++i)
            append(*w, solid(160, 90, 0xFF3060C0), i);
        w->finish();
        const QByteArray bytes = test::readFile(path);
        ASSERT_TRUE(bytes.contains("x264")) << "no encoder settings in the stream";
        EXPECT_TRUE(bytes.contains("bitrate=" + QByteArray::number(c.average / 1000) + " "));
        if (c.maximum)
            EXPECT_TRUE(bytes.contains("vbv_maxrate=" + QByteArray::number(c.maximum / 1000) + " "));
        else
            EXPECT_FALSE(bytes.contains("vbv_maxrate=")) << "a ceiling nobody gave";
    }
}

// A feed that is behind codes one frame where it was handed several: its rate control counts the
// frames it codes, not their times, so each keeps a normal frame's bits. By their times, each
// frame of a feed coding one tick in ten was given the bits of all ten, took that much longer to
// code, and the feed fell further behind. The same noisy frames, handed on every tick and on
// every tenth: the predicted frames' mean size stays about the same, for each H.264 feed.
TEST(VideoFeedWriter, AFeedCodingOneTickInTenKeepsAFramesSizeForEachFrame)
{
    constexpr int width = 320, height = 180;
    std::vector<PixelBufferRef> frames;
    uint32_t seed = 12345;
    for (int i = 0; i < 60; ++i) {
        PixelBufferRef b = PixelBuffer::create(PixelFormat::BGRA, width, height);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(b->data() + size_t(y) * size_t(b->stride()));
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                row[x] = 0xFF000000u | (seed >> 8);
            }
        }
        frames.push_back(std::move(b));
    }
    // The mean size of the predicted frames among the last half.
    const auto predictedSize = [](const QString& path) {
        const nlohmann::json probed = test::ffprobeJson(path, {QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                                               QStringLiteral("-show_entries"), QStringLiteral("packet=size,flags")});
        const nlohmann::json packets = probed.value("packets", nlohmann::json::array());
        double sum = 0;
        int count = 0;
        for (size_t i = packets.size() / 2; i < packets.size(); ++i) {
            if (packets[i].value("flags", std::string()).find('K') != std::string::npos)
                continue;
            sum += std::stod(packets[i].value("size", std::string("0")));
            ++count;
        }
        return count ? sum / count : 0.0;
    };
    for (const char* feed : {"screen", "camera"}) {
        SCOPED_TRACE(feed);
        double size[2] = {0, 0};
        for (const int every : {1, 10}) {
            const QString path = feedPath(QStringLiteral("every-%1-%2.mp4").arg(QLatin1String(feed)).arg(every));
            std::unique_ptr<VideoFeedWriter> w;
            if (std::string_view(feed) == "camera")
                w = std::make_unique<CameraFeedWriter>(path, 8'000'000, false, false);
            else
                w = std::make_unique<ScreenFeedWriter>(path, width, height, 8'000'000, false);
            w->writingQueue().sync([&] { w->startSession(tick(0)); });
            for (int i = 0; i < int(frames.size()); ++i)
                append(*w, frames[size_t(i)], i * every);
            ASSERT_TRUE(w->finish());
            size[every == 1 ? 0 : 1] = predictedSize(path);
        }
        ASSERT_GT(size[0], 0);
        EXPECT_LT(size[1], size[0] * 1.5) << "a predicted frame coded one tick in ten: " << size[1]
                                          << " bytes, one every tick: " << size[0];
    }
}

TEST(ScreenAlphaFeedWriter, KeepsAlphaLosslesslyAndTransparentFrames)
{
    const QString path = feedPath(QStringLiteral("rec.screen-alpha.mov"));
    ScreenAlphaFeedWriter w(path, 320, 180, 5'000'000);
    w.writingQueue().sync([&] { w.startSession(tick(0)); });
    auto opaque = solid(320, 180, 0xFFFF0000);
    auto halfClear = solid(320, 180, 0x800000FF);
    for (int i = 0; i < 10; ++i)
        append(w, i < 4 ? opaque : i < 6 ? halfClear : nullptr, i);
    w.finish();

    const auto v = test::streamOfType(test::ffprobeStreams(path), "video");
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.value("codec_name", ""), "qtrle");
    EXPECT_EQ(v.value("pix_fmt", ""), "argb");  // alpha kept
    EXPECT_EQ(v.value("width", 0), 320);
    EXPECT_EQ(v.value("height", 0), 180);
    // Lossless: every channel comes back as written, across frames that repeat and change.
    for (const auto& [frame, bgra] : std::vector<std::pair<int, std::array<int, 4>>>{
             {0, {0, 0, 255, 255}}, {3, {0, 0, 255, 255}}, {4, {255, 0, 0, 128}}, {7, {0, 0, 0, 0}}}) {
        SCOPED_TRACE(frame);
        const QByteArray decoded = test::decodeFirstFrameBGRA(path, frame);
        ASSERT_EQ(decoded.size(), 320 * 180 * 4);
        EXPECT_EQ(pixel(decoded, 320, 10, 10), bgra);
    }
}

// A screen feed whose capture never delivers holds its blank ticks back until it finishes, then
// is blank from the first tick to the last.
TEST(ScreenFeedWriter, WithoutAnyPictureTheFeedIsBlankFromTheFirstTickToTheLast)
{
    const QString path = feedPath(QStringLiteral("never.screen.mp4"));
    ScreenFeedWriter w(path, 160, 90, 5'000'000, false);
    w.writingQueue().sync([&] { w.startSession(tick(0)); });
    for (int i = 0; i < 10; ++i)
        append(w, nullptr, i);
    EXPECT_EQ(w.writingQueue().syncResult<int64_t>([&] { return w.frameCount(); }), 0);
    EXPECT_TRUE(w.finish());
    const auto frames = test::ffprobeFrames(path, QStringLiteral("v:0"));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NEAR(frames.front().pts, 0.0, 1e-3);
    EXPECT_NEAR(frames.back().pts, 9.0 / 30, 1e-3);
    EXPECT_LT(pixel(test::decodeFirstFrameBGRA(path, 0), 160, 80, 45)[2], 30);
}

TEST(CameraFeedWriter, CropFillsOtherAspectsAndMirrorsByMatrix)
{
    // 4:3 frame: red band on top, blue band at the bottom, green in the 16:9 middle.
    auto frame = PixelBuffer::create(PixelFormat::BGRA, 640, 480);
    frame->fill(0xFF00FF00);
    for (int y = 0; y < 480; ++y) {
        if (y >= 60 && y < 420)
            continue;
        auto* row = reinterpret_cast<uint32_t*>(frame->data(0) + size_t(y) * frame->stride(0));
        for (int x = 0; x < 640; ++x)
            row[x] = y < 60 ? 0xFFFF0000 : 0xFF0000FF;
    }
    EXPECT_EQ(cameracrop::feedRect(640, 480), QRect(0, 60, 640, 360));
    EXPECT_EQ(cameracrop::feedRect(1920, 1080), QRect(0, 0, 1920, 1080));
    EXPECT_EQ(cameracrop::feedRect(2560, 1080), QRect(320, 0, 1920, 1080));

    const QString path = feedPath(QStringLiteral("rec.camera.mp4"));
    {
        CameraFeedWriter w(path, 5'000'000, true, false);
        w.writingQueue().sync([&] { w.startSession(tick(0)); });
        for (int i = 0; i < 15; ++i)
            append(w, i < 10 ? frame : nullptr, i);
        EXPECT_TRUE(w.writingQueue().syncResult<bool>([&] { return w.hasRealFrames(); }));
        EXPECT_EQ(w.writingQueue().syncResult<int64_t>([&] { return w.realFrameCount(); }), 10);
        EXPECT_EQ(w.writingQueue().syncResult<int64_t>([&] { return w.frameCount(); }), 15);
        w.finish();
    }
    const auto p = test::ffprobeStreams(path);
    const auto v = test::streamOfType(p, "video");
    ASSERT_TRUE(v.is_object());
    expectH264Feed(v, 1280, 720);
    EXPECT_EQ(test::streamCount(p, "audio"), 0);
    EXPECT_TRUE(moovBeforeMdat(path));
    const std::string sideData = v.contains("side_data_list") ? v["side_data_list"].dump() : std::string();
    EXPECT_NE(sideData.find("-65536"), std::string::npos) << sideData;  // x scale of -1 in 16.16

    // Pixels are not flipped by the writer; decoding without the matrix shows the crop only.
    const QByteArray decoded = test::runProgram(
        QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-noautorotate"),
                                   QStringLiteral("-i"), path, QStringLiteral("-frames:v"), QStringLiteral("1"),
                                   QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                   QStringLiteral("bgra"), QStringLiteral("-")});
    ASSERT_EQ(decoded.size(), 1280 * 720 * 4);
    for (int y : {2, 360, 717}) {
        const auto px = pixel(decoded, 1280, 640, y);
        EXPECT_GT(px[1], 200) << "row " << y;  // green
        EXPECT_LT(px[2], 40) << "row " << y;   // no red band
        EXPECT_LT(px[0], 40) << "row " << y;   // no blue band
    }
}

TEST(CameraFeedWriter, ScreenOnlyRecordingHasNoRealFramesAndMicTrack)
{
    const QString path = feedPath(QStringLiteral("rec.nocam.camera.mp4"));
    CameraFeedWriter w(path, 5'000'000, false, true);
    w.writingQueue().sync([&] { w.startSession(tick(0)); });
    for (int i = 0; i < 5; ++i)
        append(w, nullptr, i);
    for (int k = 0; k < 10; ++k) {
        std::vector<float> v(2048, 0.05f);
        auto block = SampleBuffer::fromFloats(v, 2, 48000, MediaTime(10 * 48000 + k * 1024, 48000));
        w.writingQueue().sync([&] { w.appendAudio(block); });
    }
    EXPECT_FALSE(w.writingQueue().syncResult<bool>([&] { return w.hasRealFrames(); }));
    w.finish();
    const auto p = test::ffprobeStreams(path);
    EXPECT_EQ(test::streamCount(p, "audio"), 1);
    const auto v = test::streamOfType(p, "video");
    EXPECT_FALSE(v.contains("side_data_list") && v["side_data_list"].dump().find("-65536") != std::string::npos);
}

TEST(CameraFeedWriter, BlackTicksBeforeTheFirstCameraFrameCostAFrameASecond)
{
    // 3 s without a camera, then 1 s of camera, then the camera off again.
    const QString path = feedPath(QStringLiteral("rec.late.camera.mp4"));
    const PixelBufferRef green = solid(1280, 720, 0xFF00FF00);
    {
        CameraFeedWriter w(path, 5'000'000, false, false);
        w.writingQueue().sync([&] { w.startSession(tick(0)); });
        for (int i = 0; i < 150; ++i)
            append(w, i >= 90 && i < 120 ? green : nullptr, i);
        EXPECT_EQ(w.writingQueue().syncResult<int64_t>([&] { return w.frameCount(); }), 150);
        EXPECT_EQ(w.writingQueue().syncResult<int64_t>([&] { return w.realFrameCount(); }), 30);
        ASSERT_TRUE(w.finish());
        EXPECT_EQ(w.encoderTimes().frames, 3 + 30 + 30) << "one black frame a second before the camera, every tick after";
    }
    const auto frames = test::ffprobeFrames(path, QStringLiteral("v:0"));
    ASSERT_EQ(frames.size(), 63u);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(frames[size_t(i)].pts, double(i), 0.02) << "black at 0, 1 and 2 s, the camera from its own tick";
    EXPECT_NEAR(test::ffprobeDuration(path), 5.0, 0.05);
    for (const auto& [at, expectGreen] : {std::pair{1.5, false}, {3.5, true}, {4.5, false}}) {
        const QColor c = test::meanColourAt(path, at, true);
        ASSERT_TRUE(c.isValid()) << at;
        EXPECT_EQ(c.green() > 200, expectGreen) << at;
        EXPECT_LT(c.red(), 40) << at;
    }
}

TEST(CameraFeedWriter, WithoutACameraTicksAreCountedWhereSubmittedAndTheStopRepeatsNoSecondOfBlack)
{
    // 2.5 s of ticks without a camera, handed on as the capture pipeline does, then the stop.
    const QString path = feedPath(QStringLiteral("rec.nocam.submitted.camera.mp4"));
    {
        CameraFeedWriter w(path, 5'000'000, false, false);
        w.writingQueue().sync([&] { w.startSession(tick(0)); });
        for (int i = 0; i < 75; ++i) {
            test::waitUntil([&] { return w.isReadyForMoreMediaData(); }, std::chrono::seconds(20));
            w.submitVideoFrame(nullptr, tick(i));
            w.writingQueue().sync([] {});
        }
        EXPECT_EQ(w.frameCount(), 75);
        EXPECT_EQ(w.droppedFrameCount(), 0);
        w.endSession(tick(75));
        ASSERT_TRUE(w.finish());
        EXPECT_EQ(w.encoderTimes().frames, 4) << "a black frame at 0, 1 and 2 s and at the last tick";
    }
    // The last tick has its frame: the stop does not code a repeat for each tick since 2 s.
    const auto frames = test::ffprobeFrames(path, QStringLiteral("v:0"));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_NEAR(frames.back().pts, 74 / 30.0, 0.02);
    EXPECT_NEAR(test::ffprobeDuration(path), 2.5, 0.05);
}

// The stop reads a feed's encoder counts on the main thread, which may come while the feed's writer
// still starts on the feed's queue (a stop just after a start or a restart). Under the thread
// sanitizer an unguarded read of the encoders the start is adding reads as a race.
TEST(VideoFeedWriter, EncoderCountsCanBeReadWhileTheWriterStarts)
{
    ScreenFeedWriter w(feedPath(QStringLiteral("rec.starting.screen.mp4")), 160, 90, 5'000'000, false);
    std::atomic<bool> started{false};
    w.writingQueue().async([&] { started = true; });
    do
        ASSERT_EQ(w.encoderTimes().frames, 0);
    while (!started.load());
    w.writingQueue().sync([&] { w.startSession(tick(0)); });
    for (int i = 0; i < 3; ++i)
        append(w, nullptr, i);
    ASSERT_TRUE(w.finish());
    EXPECT_GT(w.encoderTimes().frames, 0) << "the counts are the started encoder's";
}

TEST(VideoFeedWriter, AFinishThatFailsLeavesOneProductionLogLine)
{
    // A folder sitting where the finished file must go: the writer cannot move its file into place.
    const QString path = feedPath(QStringLiteral("rec.blocked.screen.mp4"));
    ScreenFeedWriter w(path, 160, 90, 5'000'000, false);
    ASSERT_TRUE(QDir().mkpath(path));
    w.writingQueue().sync([&] { w.startSession(tick(0)); });
    for (int i = 0; i < 3; ++i)
        append(w, nullptr, i);
    w.finish();
    ProductionLog::shared().flush();
    const QString log = ProductionLog::shared().tail(1 << 16);
    EXPECT_EQ(log.count(QStringLiteral("[Recording] screen feed finalize failed rec.blocked.screen.mp4: ")), 1) << log.toStdString();
}

namespace {

// Eight frames handed to a feed whose writing queue is held, as by a starved thread, from before
// the session's start: submitting must not wait for it, the first tick and the frames in flight
// wait, the rest are dropped and counted. Then the first tick's picture is at the file's time
// zero and the newest at its own tick's time: a starved feed that kept the first frames it was
// handed coded frames as old as its starving, and a kill found its picture that far behind; one
// that lost its first tick began at a later one, and every picture of it sat that much earlier
// than the composite's of the same tick.
template <typename W>
void expectTheFirstTickAndTheNewestKept(W& w, const QString& path, int width, int height, int inFlight)
{
    std::promise<void> release;
    w.writingQueue().async([held = release.get_future().share()] { held.wait(); });
    w.writingQueue().async([&] { w.startSession(tick(0)); });
    const PixelBufferRef first = solid(160, 90, 0xFF0000FF), older = solid(160, 90, 0xFFFF0000),
                         newest = solid(160, 90, 0xFF00FF00);
    for (int i = 0; i < 8; ++i)
        w.submitVideoFrame(i == 0 ? first : i < 8 - inFlight ? older : newest, tick(i));
    EXPECT_EQ(w.droppedFrameCount(), 7 - inFlight);
    release.set_value();
    EXPECT_TRUE(w.finish());

    const std::vector<test::ProbedFrame> frames = test::ffprobeFrames(path, QStringLiteral("v:0"));
    ASSERT_GE(frames.size(), 2u);
    ASSERT_LE(frames.size(), size_t(1 + inFlight));
    EXPECT_NEAR(frames.front().pts, 0.0, 1e-3);
    EXPECT_NEAR(frames.back().pts, 7 / 30.0, 1e-3) << "the newest frame is not at its tick's time";
    for (size_t i = 0; i < frames.size(); ++i) {
        const QByteArray kept = test::decodeFirstFrameBGRA(path, int(i));
        ASSERT_EQ(kept.size(), width * height * 4) << "frame " << i << " of " << frames.size() << " did not decode";
        const std::array<int, 4> p = pixel(kept, width, width / 2, height / 2);
        if (i == 0) {
            EXPECT_GT(p[0], 200) << "the first tick's picture is not the first frame";
        } else {
            EXPECT_GT(p[1], 200) << "frame " << i << ": an older frame was kept";
            EXPECT_LT(p[2], 60) << "frame " << i << ": an older frame was kept";
        }
    }
}

} // namespace

TEST(VideoFeedWriter, FramesAFeedCannotTakeAreDroppedAndCountedWithoutWaiting)
{
    {
        SCOPED_TRACE("screen feed, two frames in flight");
        const QString path = feedPath(QStringLiteral("rec.behind.screen.mp4"));
        ScreenFeedWriter w(path, 160, 90, 5'000'000, false);
        expectTheFirstTickAndTheNewestKept(w, path, 160, 90, 2);
    }
    {
        SCOPED_TRACE("camera feed, one frame in flight");
        const QString path = feedPath(QStringLiteral("rec.behind.camera.mp4"));
        CameraFeedWriter w(path, 5'000'000, false, false);
        expectTheFirstTickAndTheNewestKept(w, path, CameraFeedWriter::width, CameraFeedWriter::height, 1);
    }
}

// The nice values of this process's threads named `name`.
std::vector<int> niceOfThreads(const QByteArray& name)
{
    std::vector<int> values;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            values.push_back(::getpriority(PRIO_PROCESS, id_t(tid.toInt())));
    }
    return values;
}

// Under load the feeds give way to the composite, the screen-alpha feed first: their queues and
// encoders run below the priority of the thread that made the writer. Not before their first
// fragment is out, though: on a busy machine a lowered feed took seconds to write its first
// quarter of a second, and a kill then lost the whole feed.
TEST(VideoFeedWriter, FeedsGiveWayOnceTheirFirstFragmentIsOutTheAlphaFeedLowest)
{
    const int creator = ThreadPriority::currentNiceValue();
    ScreenFeedWriter screen(feedPath(QStringLiteral("nice.screen.mp4")), 64, 36, 1'000'000, false);
    ScreenAlphaFeedWriter alpha(feedPath(QStringLiteral("nice.screen-alpha.mov")), 64, 36, 1'000'000);
    auto niceOf = [](SerialQueue& q) { return q.syncResult<int>([] { return ThreadPriority::currentNiceValue(); }); };

    EXPECT_EQ(niceOf(screen.writingQueue()), creator);
    EXPECT_EQ(niceOf(alpha.writingQueue()), creator);
    const std::vector<int> encoders = niceOfThreads("enc-screen");
    ASSERT_FALSE(encoders.empty()) << "the encoder's threads carry the feed's name";
    for (const int value : encoders)
        EXPECT_EQ(value, creator);

    // Half a second of frames: the first fragment is cut at a quarter of a second.
    const PixelBufferRef frame = solid(64, 36, 0xFF2040C0);
    screen.writingQueue().sync([&] { screen.startSession(tick(0)); });
    alpha.writingQueue().sync([&] { alpha.startSession(tick(0)); });
    for (int i = 0; i < 15; ++i) {
        append(screen, frame, i);
        append(alpha, frame, i);
    }
    const auto lowered = [&](const QByteArray& name) {
        const std::vector<int> values = niceOfThreads(name);
        return !values.empty() && std::ranges::all_of(values, [&](int v) { return v > creator || v == 19; });
    };
    EXPECT_TRUE(test::waitUntil([&] { return lowered("enc-screen") && lowered("enc-alpha"); }, std::chrono::seconds(20)));
    append(screen, frame, 15);  // the queue lowers itself on the next frame
    append(alpha, frame, 15);
    const int screenNice = niceOf(screen.writingQueue());
    EXPECT_GT(screenNice, creator);
    for (const int value : niceOfThreads("enc-screen"))
        EXPECT_EQ(value, screenNice);
    // Below the other feeds, unless they already sit at the lowest priority there is.
    const int alphaNice = niceOf(alpha.writingQueue());
    EXPECT_TRUE(alphaNice > screenNice || alphaNice == 19) << alphaNice << " vs " << screenNice;
    EXPECT_EQ(ThreadPriority::currentNiceValue(), creator) << "the creator keeps its own priority";
    // The feeds still write once lowered.
    EXPECT_EQ(screen.frameCount(), 16);
    EXPECT_TRUE(screen.finish());
    EXPECT_EQ(test::decodableVideoFrames(feedPath(QStringLiteral("nice.screen.mp4"))), 16);
}
