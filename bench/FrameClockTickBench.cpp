// The frame-clock composite at 1920 x 1080: a 4:3 display capture staged (letterboxed, inset,
// rounded) on a gradient stage with the camera bubble (aspect fill, mirror, rounded, shadow),
// against the same composition done by an FFmpeg filter graph in the same process, both on one
// thread.

#include "capture/FrameClockComposer.h"
#include "stage/StageBackgroundRenderer.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <cstring>

using namespace orvel;

namespace {

constexpr int W = 1920, H = 1080;

// The blocks stay inside the 4:3 picture: x ends at 240 + 1299 + 120 = 1659, short of its right
// edge at 1680, so the side bars remain black.
QImage makeScreen()
{
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    for (int i = 0; i < 40; ++i)
        p.fillRect(
            240 + (i * 37) % 1300, (i * 53) % 1000, 120, 60, QColor::fromHsv((i * 23) % 360, 200, 220));
    return img;
}

QImage makeCamera()
{
    QImage img(1280, 720, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, 1280, 720);
    g.setColorAt(0, Qt::red);
    g.setColorAt(1, Qt::blue);
    p.fillRect(img.rect(), g);
    return img;
}

// Offsets are fractions of the frame. The vertical one counts from the bottom: the filter graph
// puts its 268-pixel-high bubble at y 732, which leaves 1080 - 732 - 268 = 80 below it.
CompositeLayoutState bubbleLayout()
{
    CompositeLayoutState l;
    l.cameraScale = 0.25;
    l.cameraOffsetX = 1480.0 / 1920;
    l.cameraOffsetY = 80.0 / 1080;
    return l;
}

// One composed tick after another over the given stage, as the frame clock makes them.
void runTicks(benchmark::State& state, const StageBackground& background)
{
    // Composer, stage renderer and source pictures are made once, outside the timed loop, so their
    // setup is not counted.
    FrameClockComposer composer(W, H);
    StageBackgroundRenderer stage(background, W, H);
    const QImage screen = makeScreen(), camera = makeCamera();
    CameraOverlaySettings overlay;
    const FrameClockComposer::ScreenGeometry display { FrameClockComposer::ContentType::display, false, 1 };
    double t = 0;
    for (auto _ : state) {
        // The stage is rendered inside the timed loop, so an animated background's cost counts in
        // every tick.
        const QImage stageFrame = stage.renderPixelBuffer(t);
        // The rectangle is the 4:3 picture within the capture: 1440 wide, centred at (1920 - 1440)
        // / 2 = 240.
        QImage out = composer.composeFrame(
            screen, camera, stageFrame, bubbleLayout(), overlay, QRectF(240, 0, 1440, 1080), display);
        benchmark::DoNotOptimize(out.constBits());
        t += 1.0 / 30;
    }
}

void BM_TickStaticGradientStage(benchmark::State& state)
{
    // Same colours and angle as the stage of the FFmpeg benchmark, so the two figures compare.
    runTicks(state, StageBackground::linearGradient("#FF8800", "#8800FF", 45));
}
BENCHMARK(BM_TickStaticGradientStage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TickAnimatedMeshStage(benchmark::State& state)
{
    runTicks(state, StageBackground::defaultBackground());
}
BENCHMARK(BM_TickAnimatedMeshStage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same composition as an FFmpeg filter graph: crop and scale the content, overlay it on the
// stage, round it with a mask; scale, crop and mirror the camera, round it with a mask, overlay a
// pre-blurred shadow and the bubble.
struct FfmpegGraph {
    // The graph owns the filter contexts below; they are plain pointers into it and die with it.
    AVFilterGraph* graph = nullptr;
    AVFilterContext* srcStage = nullptr;
    AVFilterContext* srcScreen = nullptr;
    AVFilterContext* srcCamera = nullptr;
    AVFilterContext* srcScreenMask = nullptr;
    AVFilterContext* srcBubbleMask = nullptr;
    AVFilterContext* srcShadow = nullptr;
    AVFilterContext* sink = nullptr;

    // Copies the picture, so a temporary QImage may be passed. The caller owns the frame and
    // releases it with av_frame_free.
    static AVFrame* frameOf(const QImage& img)
    {
        AVFrame* f = av_frame_alloc();
        // Format and size must be set before av_frame_get_buffer, which derives the allocation
        // from them.
        f->format = AV_PIX_FMT_BGRA;
        f->width = img.width();
        f->height = img.height();
        av_frame_get_buffer(f, 64);
        // Rows are copied one by one because the strides can differ: a 360-pixel row is 1440
        // bytes, which is not a multiple of the 64-byte alignment.
        for (int y = 0; y < img.height(); ++y)
            std::memcpy(f->data[0] + y * f->linesize[0], img.constScanLine(y), size_t(img.width()) * 4);
        return f;
    }

    // Needs the graph to be allocated already. The size given here must match the frames fed to
    // this source later.
    AVFilterContext* source(const char* name, int w, int h)
    {
        AVFilterContext* ctx = nullptr;
        const QByteArray args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/30:pixel_aspect=1/1")
                                    .arg(w)
                                    .arg(h)
                                    .arg(int(AV_PIX_FMT_BGRA))
                                    .toUtf8();
        avfilter_graph_create_filter(
            &ctx, avfilter_get_by_name("buffer"), name, args.constData(), nullptr, graph);
        return ctx;
    }

    bool build()
    {
        graph = avfilter_graph_alloc();
        // Set before any filter is added, since filters take their threading from the graph as
        // they are created.
        graph->nb_threads = 1;
        srcStage = source("stage", W, H);
        srcScreen = source("screen", W, H);
        srcCamera = source("camera", 1280, 720);
        // alphamerge needs both inputs of equal size, so each mask has the size of the layer it
        // rounds: 1440x1080 times 0.92 is 1325x994.
        srcScreenMask = source("smask", 1325, 994);
        srcBubbleMask = source("bmask", 360, 268);
        srcShadow = source("shadow", 480, 388);
        avfilter_graph_create_filter(
            &sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
        // The camera is scaled to cover the bubble's height (268 * 16 / 9, about 477 wide), then
        // cropped around its centre to 360. The shadow goes down before the bubble, so the bubble
        // covers it.
        const char* desc = "[screen]crop=1440:1080:240:0,scale=1325:994:flags=bilinear,format=bgra[sc];"
                           "[sc][smask]alphamerge[scr];"
                           "[stage][scr]overlay=298:43:format=auto[base];"
                           "[base][shadow]overlay=1432:672:format=auto[shadowed];"
                           "[camera]scale=477:268:flags=bilinear,crop=360:268,hflip,format=bgra[cs];"
                           "[cs][bmask]alphamerge[bubble];"
                           "[shadowed][bubble]overlay=1480:732:format=auto,format=bgra[out]";
        // The names are from the caller's side: "outputs" are the sources' pads that feed the
        // description's open inputs, and "inputs" is the sink's pad that receives [out].
        AVFilterInOut* outputs = nullptr;
        AVFilterInOut* inputs = nullptr;
        // Prepends to the list; order is irrelevant as pads are matched by name. The name is
        // duplicated because avfilter_inout_free frees it.
        auto link = [](AVFilterInOut*& list, const char* name, AVFilterContext* ctx) {
            AVFilterInOut* io = avfilter_inout_alloc();
            io->name = av_strdup(name);
            io->filter_ctx = ctx;
            io->pad_idx = 0;
            io->next = list;
            list = io;
        };
        link(outputs, "stage", srcStage);
        link(outputs, "screen", srcScreen);
        link(outputs, "camera", srcCamera);
        link(outputs, "smask", srcScreenMask);
        link(outputs, "bmask", srcBubbleMask);
        link(outputs, "shadow", srcShadow);
        link(inputs, "out", sink);
        // Parsing leaves any unlinked pads in the two lists, so both are freed whether or not it
        // succeeded.
        const int err = avfilter_graph_parse_ptr(graph, desc, &inputs, &outputs, nullptr);
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        return err >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
    }

    ~FfmpegGraph() { avfilter_graph_free(&graph); }
};

// alphamerge takes alpha from the mask's brightness, not its alpha channel: white keeps a pixel,
// black drops it, and the antialiased greys soften the corners.
QImage roundedMask(int w, int h, double r)
{
    QImage m(w, h, QImage::Format_ARGB32_Premultiplied);
    m.fill(Qt::black);
    QPainter p(&m);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(0, 0, w, h), r, r);
    return m;
}

void BM_FfmpegFilterGraph(benchmark::State& state)
{
    FfmpegGraph g;
    if (!g.build()) {
        state.SkipWithError("filter graph");
        return;
    }
    // This gradient is still, so one rendering before the loop serves every tick and is not timed.
    StageBackgroundRenderer stage(StageBackground::linearGradient("#FF8800", "#8800FF", 45), W, H);
    AVFrame* stageF = FfmpegGraph::frameOf(stage.renderPixelBuffer(0));
    AVFrame* screenF = FfmpegGraph::frameOf(makeScreen());
    AVFrame* cameraF = FfmpegGraph::frameOf(makeCamera());
    AVFrame* smaskF = FfmpegGraph::frameOf(roundedMask(1325, 994, 28));
    AVFrame* bmaskF = FfmpegGraph::frameOf(roundedMask(360, 268, 28));
    // A flat translucent rectangle takes the place of the blurred shadow, so the graph is timed
    // for overlaying a shadow but not for blurring one.
    QImage shadow(480, 388, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(QColor(21, 21, 21, 60));
    AVFrame* shadowF = FfmpegGraph::frameOf(shadow);
    AVFrame* out = av_frame_alloc();
    int64_t pts = 0;
    for (auto _ : state) {
        // The overlay and merge filters pair their inputs by timestamp, so all six frames carry
        // the same one, and it advances by one 1/30 s unit per tick.
        for (AVFrame* f : { stageF, screenF, cameraF, smaskF, bmaskF, shadowF })
            f->pts = pts;
        int err = 0;
        // KEEP_REF leaves our reference intact; without it the source would take the frame over
        // and the next tick would have nothing to send. Or-ing the results keeps the sign bit of
        // any negative error code.
        for (auto [src, f] :
            { std::pair { g.srcStage, stageF }, { g.srcScreen, screenF }, { g.srcCamera, cameraF },
                { g.srcScreenMask, smaskF }, { g.srcBubbleMask, bmaskF }, { g.srcShadow, shadowF } })
            err |= av_buffersrc_add_frame_flags(src, f, AV_BUFFERSRC_FLAG_KEEP_REF);
        if (err < 0) {
            state.SkipWithError("feeding the graph");
            break;
        }
        // Asking the sink for a frame drives the filtering. The unref lets the same AVFrame
        // receive the next result.
        if (av_buffersink_get_frame(g.sink, out) >= 0) {
            benchmark::DoNotOptimize(out->data[0]);
            av_frame_unref(out);
        }
        ++pts;
    }
    for (AVFrame* f : { stageF, screenF, cameraF, smaskF, bmaskF, shadowF, out })
        av_frame_free(&f);
}
BENCHMARK(BM_FfmpegFilterGraph)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
