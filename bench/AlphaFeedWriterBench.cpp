// How many 1080p frames a second the screen-alpha feed (QuickTime Animation with alpha) takes: the
// frame clock delivers 30, and a frame that finds the encoder busy is dropped, so the feed writer
// needs 30 with room to spare on an ordinary machine. Also the ProRes 4444 path it replaced, by
// thread count, and the BGRA to 10-bit 4:4:4:4 conversion that path needs.

#include "feeds/ScreenAlphaFeedWriter.h"
#include "platform/media/AnimationFrameEncoder.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PixelConversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using namespace orvel;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFramesPerRun = 90; // three seconds of recording

// Desktop-like pictures: a gradient wallpaper, windows with rows of glyph-sized marks, a noisy
// photo area, shifted a little from frame to frame.
std::vector<PixelBufferRef> screenFrames(int count)
{
    std::vector<PixelBufferRef> frames;
    std::mt19937 rng(7);
    for (int f = 0; f < count; ++f) {
        auto b = PixelBuffer::create(PixelFormat::BGRA, kWidth, kHeight);
        QImage img = b->imageView();
        QPainter p(&img);
        QLinearGradient g(0, 0, kWidth, kHeight);
        g.setColorAt(0, QColor(30, 60, 120));
        g.setColorAt(1, QColor(200, 120, 60));
        p.fillRect(img.rect(), g);
        for (int w = 0; w < 3; ++w) {
            const QRect win(100 + w * 560 + f * 4, 120 + w * 90, 700, 760);
            p.fillRect(win, QColor(246, 246, 246));
            p.fillRect(win.adjusted(0, 0, 0, -win.height() + 28), QColor(220, 220, 225));
            for (int y = win.top() + 40; y < win.bottom() - 16; y += 18)
                for (int x = win.left() + 12; x < win.right() - 12; x += 8)
                    if (rng() % 5)
                        p.fillRect(x, y, 1 + int(rng() % 6), 3 + int(rng() % 9), QColor(20, 20, 20));
        }
        p.end();
        for (int y = 700; y < 1000; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(b->data(0) + size_t(y) * size_t(b->stride(0)));
            for (int x = 1300; x < 1800; ++x)
                row[x] = 0xFF000000u | (rng() & 0x00FFFFFFu);
        }
        frames.push_back(std::move(b));
    }
    return frames;
}

const std::vector<PixelBufferRef>& sharedFrames()
{
    static const std::vector<PixelBufferRef> frames = screenFrames(8);
    return frames;
}

// CPU seconds of every thread of the process: the encoder's work runs on its own threads.
double processCpuSeconds()
{
    rusage r {};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec)
        + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void reportFrames(benchmark::State& state, int64_t frames, double cpuSeconds)
{
    state.SetItemsProcessed(frames);
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    // Cores' worth of work per frame: 30 fps on n cores needs this below n * 33 ms.
    state.counters["cpu_ms_per_frame"] = frames > 0 ? cpuSeconds * 1000.0 / double(frames) : 0.0;
}

void waitFor(const std::function<bool()>& ready)
{
    while (!ready())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace

// The feed as a recording drives it: frames go in on the writing queue as fast as the writer
// reports ready, then the file is finished. Arg 0: desktop pictures; 1: no picture (transparent).
static void BM_ScreenAlphaFeedWriter1080p(benchmark::State& state)
{
    QTemporaryDir dir;
    const bool blank = state.range(0) == 1;
    const auto& frames = sharedFrames();
    int64_t written = 0;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        const QString path = dir.filePath(QStringLiteral("bench.screen-alpha.mov"));
        ScreenAlphaFeedWriter w(path, kWidth, kHeight, 12'000'000);
        w.writingQueue().sync([&] { w.startSession(MediaTime(0, 600)); });
        for (int i = 0; i < kFramesPerRun; ++i) {
            waitFor([&] {
                return w.writingQueue().syncResult<bool>([&] { return w.isReadyForMoreMediaData(); });
            });
            const PixelBufferRef frame = blank ? nullptr : frames[size_t(i) % frames.size()];
            w.writingQueue().sync([&] { w.appendVideoFrame(frame, MediaTime(20 * i, 600)); });
        }
        if (!w.finish())
            state.SkipWithError("the feed did not finish");
        written += w.frameCount();
    }
    reportFrames(state, written, processCpuSeconds() - cpuStart);
}
BENCHMARK(BM_ScreenAlphaFeedWriter1080p)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// The screen-alpha feed's coder alone, one 1080p frame against the one before it: arg 0 desktop
// pictures that move (most lines change), 1 a frame that changed nothing, 2 a key frame.
static void BM_AnimationFrameEncoder1080p(benchmark::State& state)
{
    const auto& frames = sharedFrames();
    const PixelBufferRef same = frames[0]->clone();
    AnimationFrameEncoder encoder(kWidth, kHeight);
    std::vector<uint8_t> out;
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const PixelBuffer& frame = *frames[(i + 1) % frames.size()];
        switch (state.range(0)) {
        case 0: encoder.encode(frame, frames[i % frames.size()].get(), out); break;
        case 1: encoder.encode(*same, frames[0].get(), out); break;
        default: encoder.encode(frame, nullptr, out); break;
        }
        bytes += out.size();
        ++i;
    }
    state.counters["kB_per_frame"] = double(bytes) / 1000.0 / double(std::max<size_t>(1, i));
}
BENCHMARK(BM_AnimationFrameEncoder1080p)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same pictures through the rate-capped path (against the picture the packets decode to):
// arg 0 moving desktop pictures with colours allowed 12 levels off, 1 a frame that changed
// nothing, 2 moving pictures losslessly, 3 moving pictures under the feed's 12 Mb/s cap with a key
// frame every 60 (the noisy photo area costs more than the cap, so some frames are held).
static void BM_AnimationFrameEncoderNear1080p(benchmark::State& state)
{
    const auto& frames = sharedFrames();
    AnimationFrameEncoder encoder(kWidth, kHeight);
    const bool capped = state.range(0) == 3;
    if (capped)
        encoder.setRateCap(12'000'000 / 8.0 / 30.0, 60);
    std::vector<uint8_t> out;
    encoder.encodeNear(*frames[0], true, 0, out);
    size_t i = 0, bytes = 0, held = 0;
    for (auto _ : state) {
        const bool still = state.range(0) == 1;
        const PixelBuffer& frame = *frames[still ? 0 : (i + 1) % frames.size()];
        if (capped) {
            encoder.encodeCapped(frame, (i + 1) % 60 == 0, out);
            held += encoder.lastHeld() ? 1 : 0;
        } else {
            encoder.encodeNear(frame, false, state.range(0) == 0 ? 12 : 0, out);
        }
        bytes += out.size();
        ++i;
    }
    state.counters["kB_per_frame"] = double(bytes) / 1000.0 / double(std::max<size_t>(1, i));
    if (capped)
        state.counters["held_share"] = double(held) / double(std::max<size_t>(1, i));
}
BENCHMARK(BM_AnimationFrameEncoderNear1080p)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The writer's ProRes path alone at a given encoder thread count (0: the writer's choice).
static void BM_ProResWriter1080p(benchmark::State& state)
{
    QTemporaryDir dir;
    const auto& frames = sharedFrames();
    int64_t written = 0;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        AssetWriterSettings s;
        s.container = ContainerFormat::MOV;
        s.outputPath = dir.filePath(QStringLiteral("bench.mov"));
        AssetWriter w(s);
        VideoInputSettings v;
        v.codec = VideoCodec::ProRes4444;
        v.width = kWidth;
        v.height = kHeight;
        v.encoderThreads = int(state.range(0));
        AssetWriterInput* input = w.addVideoInput(v);
        if (!input || !w.startWriting()) {
            state.SkipWithError("the writer did not start");
            return;
        }
        w.startSession(MediaTime::zero());
        for (int i = 0; i < kFramesPerRun; ++i) {
            waitFor([&] { return input->isReadyForMoreMediaData(); });
            input->appendPixelBuffer(frames[size_t(i) % frames.size()], MediaTime(i, 30));
        }
        input->markAsFinished();
        if (!w.finishWritingAndWait())
            state.SkipWithError("the writer did not finish");
        written += w.encodedVideoFrames();
    }
    reportFrames(state, written, processCpuSeconds() - cpuStart);
}
BENCHMARK(BM_ProResWriter1080p)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// One frame from BGRA to yuva444p10le (BT.709, limited range): arg 0 through swscale (the
// general path), 1 through the writer's direct conversion.
static void BM_BGRAToYUVA444P10(benchmark::State& state)
{
    const PixelBufferRef& src = sharedFrames()[0];
    AVFrame* dst = av_frame_alloc();
    dst->format = AV_PIX_FMT_YUVA444P10LE;
    dst->width = kWidth;
    dst->height = kHeight;
    av_frame_get_buffer(dst, 0);
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight,
        AV_PIX_FMT_YUVA444P10LE, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709),
        0, 0, 1 << 16, 1 << 16);
    const uint8_t* srcData[4] = { src->data(0), nullptr, nullptr, nullptr };
    const int srcStride[4] = { src->stride(0), 0, 0, 0 };
    for (auto _ : state) {
        if (state.range(0) == 0) {
            sws_scale(sws, srcData, srcStride, 0, kHeight, dst->data, dst->linesize);
        } else {
            convertBGRAToYUVA444P10(src->data(0), src->stride(0), kWidth, kHeight,
                reinterpret_cast<uint16_t* const*>(dst->data), dst->linesize);
        }
        benchmark::DoNotOptimize(dst->data[0][0]);
    }
    state.SetItemsProcessed(state.iterations());
    sws_freeContext(sws);
    av_frame_free(&dst);
}
BENCHMARK(BM_BGRAToYUVA444P10)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
