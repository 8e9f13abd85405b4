#include "export/GifExportService.h"

#include "platform/AwaitCallback.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"
#include "platform/media/CompositionRenderLoop.h"
#include "platform/media/MediaAssetProbe.h"
#include "platform/media/MediaComposition.h"
#include "platform/media/VideoCompositing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace orvel {

namespace {

SerialQueue& gifQueue()
{
    static SerialQueue queue("com.tavimo.orvel.gif-export");
    return queue;
}

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
struct GraphFree {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFree>;

// A BGRA frame of the filter graph referencing a rendered buffer's pixels (kept alive with it).
FramePtr wrapFrame(const PixelBufferRef& buffer, int64_t pts)
{
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = buffer->width();
    frame->height = buffer->height();
    frame->pts = pts;
    auto* holder = new PixelBufferRef(buffer);
    frame->buf[0] = av_buffer_create(
        buffer->data(0), size_t(buffer->stride(0)) * size_t(buffer->height()),
        [](void* opaque, uint8_t*) { delete static_cast<PixelBufferRef*>(opaque); }, holder, AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) {
        delete holder;
        return nullptr;
    }
    frame->data[0] = buffer->data(0);
    frame->linesize[0] = buffer->stride(0);
    return frame;
}

AVFilterContext* addSource(AVFilterGraph* graph, const char* name, QSize size, int rate)
{
    const QByteArray args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/%4:pixel_aspect=1/1")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(int(AV_PIX_FMT_BGRA))
                                .arg(rate)
                                .toLatin1();
    AVFilterContext* ctx = nullptr;
    if (avfilter_graph_create_filter(&ctx, avfilter_get_by_name("buffer"), name, args.constData(), nullptr, graph) < 0)
        return nullptr;
    return ctx;
}

AVFilterContext* addSink(AVFilterGraph* graph)
{
    AVFilterContext* ctx = nullptr;
    if (avfilter_graph_create_filter(&ctx, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
        return nullptr;
    return ctx;
}

AVFilterContext* addFilter(AVFilterGraph* graph, const char* filter, const char* args)
{
    AVFilterContext* ctx = nullptr;
    if (avfilter_graph_create_filter(&ctx, avfilter_get_by_name(filter), filter, args, nullptr, graph) < 0)
        return nullptr;
    return ctx;
}

// Writes PAL8 frames through FFmpeg's GIF encoder and muxer: loop forever, each frame shown for
// 100 / rate hundredths of a second.
class GifWriter {
public:
    ~GifWriter()
    {
        avcodec_free_context(&m_codec);
        if (m_format) {
            if (m_format->pb)
                avio_closep(&m_format->pb);
            avformat_free_context(m_format);
        }
        av_packet_free(&m_packet);
    }

    bool open(const QString& path, QSize size, int rate)
    {
        m_delay = 100 / rate;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
        if (!codec || avformat_alloc_output_context2(&m_format, nullptr, "gif", nullptr) < 0 || !m_format)
            return false;
        m_codec = avcodec_alloc_context3(codec);
        m_packet = av_packet_alloc();
        if (!m_codec || !m_packet)
            return false;
        m_codec->width = size.width();
        m_codec->height = size.height();
        m_codec->pix_fmt = AV_PIX_FMT_PAL8;
        m_codec->time_base = AVRational{1, 100};
        if (avcodec_open2(m_codec, codec, nullptr) < 0)
            return false;
        AVStream* stream = avformat_new_stream(m_format, nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, m_codec) < 0)
            return false;
        stream->time_base = AVRational{1, 100};
        // The file protocol only: a name is never read as a URL of another protocol.
        const QByteArray url = QByteArray("file:") + QFile::encodeName(path);
        if (avio_open(&m_format->pb, url.constData(), AVIO_FLAG_WRITE) < 0)
            return false;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "loop", "0", 0);
        const int rc = avformat_write_header(m_format, &options);
        av_dict_free(&options);
        m_headerWritten = rc >= 0;
        return m_headerWritten;
    }

    bool write(AVFrame* frame)
    {
        if (frame)
            frame->pts = m_frames++ * m_delay;
        if (avcodec_send_frame(m_codec, frame) < 0)
            return false;
        for (;;) {
            const int rc = avcodec_receive_packet(m_codec, m_packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            m_packet->stream_index = 0;
            m_packet->duration = m_delay;
            av_packet_rescale_ts(m_packet, m_codec->time_base, m_format->streams[0]->time_base);
            if (av_interleaved_write_frame(m_format, m_packet) < 0)
                return false;
        }
    }

    bool finish()
    {
        if (!write(nullptr) || av_write_trailer(m_format) < 0)
            return false;
        return avio_closep(&m_format->pb) >= 0;
    }

    int64_t frames() const { return m_frames; }

private:
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    bool m_headerWritten = false;
    int64_t m_delay = 10;
    int64_t m_frames = 0;
};

using Error = GifExportService::Error;

struct Plan {
    QString source;
    int streamIndex = -1;
    double start = 0;
    double length = 0;
    QSize size;
    int rate = 10;
};

// Renders the portion's frames, one per slot of the rate, and hands each to sink with its index;
// sink false stops. The render error, cancelled, or none.
std::optional<Error> renderFrames(const Plan& plan, const GifExportService::CancelCheck& cancelCheck,
                                  const std::function<bool(const PixelBufferRef&, int64_t index, double rel)>& sink)
{
    MediaComposition composition;
    const int32_t track = composition.addTrack(MediaType::Video);
    const MediaTime start = MediaTime::fromSeconds(plan.start, kCompositionTimescale);
    const MediaTime end = MediaTime::fromSeconds(plan.start + plan.length, kCompositionTimescale);
    if (!composition.insertTimeRange(track, plan.source, plan.streamIndex, start, end, MediaTime::zero()))
        return Error::readerSetupFailed;
    const VideoComposition video = VideoComposition::covering(composition, plan.size, MediaTime(1, plan.rate));
    CompositionRenderLoop loop(composition, video, MediaTimeRange{MediaTime::zero(), composition.duration()});
    // At most one more than the slots (the portion's length may end inside the last one).
    const int64_t capacity = int64_t(std::ceil(plan.length * plan.rate)) + 2;
    int64_t index = 0;
    while (index < capacity) {
        if (cancelCheck && cancelCheck()) {
            loop.cancel();
            return Error::cancelled;
        }
        std::optional<CompositionRenderLoop::RenderedFrame> frame = loop.next();
        if (!frame)
            break;
        if (!frame->buffer)
            continue;
        if (!sink(frame->buffer, index, frame->time.seconds()))
            return Error::writeFailed;
        ++index;
    }
    if (!loop.error().isEmpty())
        return Error::readFailed;
    if (index == 0)
        return Error::writeFailed;
    return std::nullopt;
}

class ProgressReporter {
public:
    ProgressReporter(const GifExportService::Progress& progress, double length) : m_progress(progress), m_length(length) {}
    // pass 0 makes the palette, pass 1 writes the frames: each is half the work.
    void report(int pass, double rel)
    {
        if (!m_progress || m_length <= 0)
            return;
        const double fraction = std::min((pass + std::min(std::max(rel, 0.0) / m_length, 1.0)) / 2.0, 1.0);
        const int percent = int(fraction * 100);
        if (percent == m_lastPercent)
            return;
        m_lastPercent = percent;
        m_progress(fraction);
    }

private:
    const GifExportService::Progress& m_progress;
    double m_length;
    int m_lastPercent = -1;
};

// One palette of at most 256 colours for all the frames.
std::optional<Error> makePalette(const Plan& plan, const GifExportService::CancelCheck& cancelCheck,
                                 ProgressReporter& reporter, FramePtr& palette)
{
    GraphPtr graph(avfilter_graph_alloc());
    if (!graph)
        return Error::writeFailed;
    graph->nb_threads = 1;
    AVFilterContext* src = addSource(graph.get(), "in", plan.size, plan.rate);
    AVFilterContext* gen = addFilter(graph.get(), "palettegen", "stats_mode=full");
    AVFilterContext* sink = addSink(graph.get());
    if (!src || !gen || !sink || avfilter_link(src, 0, gen, 0) < 0 || avfilter_link(gen, 0, sink, 0) < 0
        || avfilter_graph_config(graph.get(), nullptr) < 0)
        return Error::writeFailed;
    const std::optional<Error> rendered = renderFrames(plan, cancelCheck, [&](const PixelBufferRef& buffer, int64_t index, double rel) {
        FramePtr frame = wrapFrame(buffer, index);
        if (!frame || av_buffersrc_add_frame_flags(src, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
            return false;
        reporter.report(0, rel + 1.0 / plan.rate);
        return true;
    });
    if (rendered)
        return rendered;
    if (av_buffersrc_add_frame(src, nullptr) < 0)
        return Error::writeFailed;
    palette.reset(av_frame_alloc());
    if (!palette || av_buffersink_get_frame(sink, palette.get()) < 0)
        return Error::writeFailed;
    return std::nullopt;
}

std::optional<Error> writeGif(const Plan& plan, const QString& path, const GifExportService::CancelCheck& cancelCheck,
                              ProgressReporter& reporter, const FramePtr& palette, int* framesWritten)
{
    GraphPtr graph(avfilter_graph_alloc());
    if (!graph)
        return Error::writeFailed;
    graph->nb_threads = 1;
    AVFilterContext* src = addSource(graph.get(), "in", plan.size, plan.rate);
    AVFilterContext* pal = addSource(graph.get(), "palette", QSize(palette->width, palette->height), plan.rate);
    // Only the rectangle that changed since the frame before is dithered again, so unchanged
    // screen content stays identical and the encoder can leave it out.
    AVFilterContext* use = addFilter(graph.get(), "paletteuse", "dither=sierra2_4a:diff_mode=rectangle");
    AVFilterContext* sink = addSink(graph.get());
    if (!src || !pal || !use || !sink || avfilter_link(src, 0, use, 0) < 0 || avfilter_link(pal, 0, use, 1) < 0
        || avfilter_link(use, 0, sink, 0) < 0 || avfilter_graph_config(graph.get(), nullptr) < 0)
        return Error::writeFailed;
    palette->pts = 0;
    if (av_buffersrc_add_frame_flags(pal, palette.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0
        || av_buffersrc_add_frame(pal, nullptr) < 0)
        return Error::writeFailed;

    GifWriter writer;
    if (!writer.open(path, plan.size, plan.rate))
        return Error::writeFailed;
    FramePtr out(av_frame_alloc());
    auto drain = [&]() {
        for (;;) {
            const int rc = av_buffersink_get_frame(sink, out.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            const bool written = writer.write(out.get());
            av_frame_unref(out.get());
            if (!written)
                return false;
        }
    };
    const std::optional<Error> rendered = renderFrames(plan, cancelCheck, [&](const PixelBufferRef& buffer, int64_t index, double rel) {
        FramePtr frame = wrapFrame(buffer, index);
        if (!frame || av_buffersrc_add_frame_flags(src, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0 || !drain())
            return false;
        reporter.report(1, rel + 1.0 / plan.rate);
        return true;
    });
    if (rendered)
        return rendered;
    if (av_buffersrc_add_frame(src, nullptr) < 0 || !drain() || writer.frames() == 0 || !writer.finish())
        return Error::writeFailed;
    *framesWritten = int(writer.frames());
    return std::nullopt;
}

} // namespace

std::optional<GifExportService::Quality> GifExportService::qualityFromRaw(int raw)
{
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return Quality(raw);
}

int GifExportService::longSideLimit(Quality quality)
{
    switch (quality) {
    case Quality::standard: return 640;
    case Quality::high: return 960;
    case Quality::maximum: return 1280;
    }
    return 640;
}

int GifExportService::frameRate(Quality quality)
{
    return quality == Quality::standard ? 10 : 20;
}

QString GifExportService::errorDescription(Error error)
{
    switch (error) {
    case Error::noVideoTrack: return QStringLiteral("The recording has no video track.");
    case Error::sourceTooLong:
        return QStringLiteral("GIFs are limited to recordings %1 seconds or shorter.").arg(10);
    case Error::readerSetupFailed:
    case Error::readFailed: return QStringLiteral("The recording couldn't be read.");
    case Error::writeFailed: return QStringLiteral("The GIF couldn't be written.");
    case Error::cancelled: return {};
    }
    return {};
}

QSize GifExportService::outputSize(QSize natural, Quality quality)
{
    const double w = natural.width();
    const double h = natural.height();
    if (w <= 0 || h <= 0)
        return {};
    const double s = std::min(longSideLimit(quality) / std::max(w, h), 1.0);
    return QSize(std::max(2 * int(std::floor(s * w / 2)), 2), std::max(2 * int(std::floor(s * h / 2)), 2));
}

QString GifExportService::fileNameForTitle(const QString& title)
{
    QString name = title;
    name.replace(QLatin1Char(':'), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
    return name + QStringLiteral(".gif");
}

GifExportService::Result GifExportService::exportBlocking(const Request& request, const Progress& progress,
                                                          const CancelCheck& cancelCheck)
{
    Result result;
    auto fail = [&result](Error error) {
        result.error = error;
        return result;
    };
    MediaAssetProbe::Error probeError{};
    const std::optional<MediaAssetProbe> probe = MediaAssetProbe::probe(request.sourcePath, &probeError);
    if (!probe)
        return fail(Error::readFailed);
    const std::vector<MediaAssetProbe::Track> videos = probe->videoTracks();
    if (videos.empty())
        return fail(Error::noVideoTrack);
    const MediaAssetProbe::Track& video = videos.front();

    const double d = std::isfinite(probe->duration) && probe->duration > 0 ? probe->duration : 0;
    double start = 0;
    double length = d;
    if (request.portion) {
        const auto [lo, hi] = *request.portion;
        if (!std::isfinite(lo) || !std::isfinite(hi))
            return fail(Error::readFailed);
        start = std::min(d, std::max(lo, 0.0));
        length = std::min(d, std::max(hi, start)) - start;
    }
    if (length <= 0)
        return fail(Error::readFailed);
    if (length > maxPortionSeconds)
        return fail(Error::sourceTooLong);
    const QSize size = outputSize(video.naturalSize, request.quality);
    if (size.isEmpty())
        return fail(Error::noVideoTrack);

    // The GIF is written beside the destination under a name of its own and renamed over it only
    // when complete, so a failed or cancelled export leaves an earlier file there untouched.
    const QFileInfo destination(request.destinationPath);
    const QString temporary = destination.absoluteDir().filePath(
        QStringLiteral(".%1.gif.part").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));

    Plan plan{request.sourcePath, video.streamIndex, start, length, size, frameRate(request.quality)};
    ProgressReporter reporter(progress, length);
    FramePtr palette;
    std::optional<Error> error = makePalette(plan, cancelCheck, reporter, palette);
    int frames = 0;
    if (!error)
        error = writeGif(plan, temporary, cancelCheck, reporter, palette, &frames);
    if (!error && std::rename(QFile::encodeName(temporary).constData(),
                              QFile::encodeName(destination.absoluteFilePath()).constData()) != 0)
        error = Error::writeFailed;
    if (error) {
        QFile::remove(temporary);
        return fail(*error);
    }
    if (progress)
        progress(1.0);
    result.size = size;
    result.frames = frames;
    return result;
}

QCoro::Task<GifExportService::Result> GifExportService::exportGif(Request request, Progress progress,
                                                                  CancelCheck cancelCheck)
{
    // A named awaitable: GCC 12 destroys the temporaries of a full expression holding co_await twice.
    AwaitCallback<Result> exporting([request, progress, cancelCheck](std::function<void(Result)> done) {
        gifQueue().async([request, progress, cancelCheck, done = std::move(done)] {
            Result result = exportBlocking(request, progress, cancelCheck);
            runOnMain([done, result] { done(result); });
        });
    });
    Result result = co_await std::move(exporting);
    co_return result;
}

} // namespace orvel
