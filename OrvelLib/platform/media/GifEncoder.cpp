/*
 * Turns BGRA pictures into an animated GIF through two FFmpeg filter graphs and FFmpeg's GIF
 * encoder and muxer. First-pass pictures run through a palette graph until open() ends its input,
 * takes the one palette out and hands it to a second graph. Second-pass pictures run through that
 * graph, come out as palette indexes and go through the encoder into the file. All of this lives
 * in one State without a lock, so the calls must come in order: addPaletteFrame(), open(),
 * writeFrame(), finish().
 */
#include "platform/media/GifEncoder.h"

#include "platform/media/FilterGraphLibrary.h"

#include <QFile>

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace orvel {

namespace {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
struct GraphFree {
    // Only a loaded library makes graphs.
    void operator()(AVFilterGraph* g) const { filterGraphApi()->avfilter_graph_free(&g); }
};
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFree>;

// A BGRA frame of a filter graph over a buffer's pixels, holding the buffer while FFmpeg does.
FramePtr wrapFrame(const PixelBufferRef& buffer, int64_t pts)
{
    // The graph sources are declared as BGRA, so a buffer of another format is refused here, not
    // reinterpreted.
    if (!buffer || buffer->format() != PixelFormat::BGRA)
        return nullptr;
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = buffer->width();
    frame->height = buffer->height();
    frame->pts = pts;
    // The heap copy of the reference keeps the pixels alive after the caller lets go: FFmpeg runs
    // the lambda when the last reference to the AVBuffer is dropped, and that deletes the copy.
    // The read-only flag makes a filter that wants to write in place take its own copy first.
    auto* holder = new PixelBufferRef(buffer);
    frame->buf[0] = av_buffer_create(
        buffer->data(0), size_t(buffer->stride(0)) * size_t(buffer->height()),
        [](void* opaque, uint8_t*) { delete static_cast<PixelBufferRef*>(opaque); }, holder, AV_BUFFER_FLAG_READONLY);
    // Without an AVBuffer the lambda never runs, so the holder has to be deleted by hand.
    if (!frame->buf[0]) {
        delete holder;
        return nullptr;
    }
    frame->data[0] = buffer->data(0);
    frame->linesize[0] = buffer->stride(0);
    return frame;
}

// The returned context belongs to the graph and goes with it; callers keep plain pointers and must
// not free them.
AVFilterContext* addFilter(const FilterGraphApi& api, AVFilterGraph* graph, const char* filter, const char* name,
                           const char* args)
{
    AVFilterContext* ctx = nullptr;
    if (api.avfilter_graph_create_filter(&ctx, api.avfilter_get_by_name(filter), name, args, nullptr, graph) < 0)
        return nullptr;
    return ctx;
}

// The time base is one frame length, so a plain frame count serves as pts: at rate 10, pts 3 is
// 0.3 s.
AVFilterContext* addSource(const FilterGraphApi& api, AVFilterGraph* graph, const char* name, QSize size, int rate)
{
    const QByteArray args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/%4:pixel_aspect=1/1")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(int(AV_PIX_FMT_BGRA))
                                .arg(rate)
                                .toLatin1();
    return addFilter(api, graph, "buffer", name, args.constData());
}

} // namespace

struct GifEncoder::State {
    const FilterGraphApi* graphs = filterGraphApi();
    QSize size;
    int rate = 10;
    // The length of one frame in the encoder's 1/100 s time base.
    int64_t delay = 10;  // hundredths of a second

    GraphPtr paletteGraph;
    AVFilterContext* paletteIn = nullptr;
    AVFilterContext* paletteOut = nullptr;
    int64_t paletteFrames = 0;
    // Also set when the palette graph could not be built, so addPaletteFrame() and open() refuse
    // before they touch graphs, which may be null.
    bool paletteFailed = false;

    GraphPtr mapGraph;
    AVFilterContext* mapIn = nullptr;
    AVFilterContext* mapOut = nullptr;
    FramePtr mapped;
    int64_t framesIn = 0;

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    // Counts the frames handed to the encoder and gives them their times; framesIn does the same
    // for the frames entering the map graph.
    int64_t framesWritten = 0;
    bool failed = false;

    // Runs before the graphs and the mapped frame are destroyed. It copes with a half-built state,
    // as openFile() returns at its first failure and leaves what it made to be released here; pb
    // is still open unless finish() closed it.
    ~State()
    {
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
        av_packet_free(&packet);
    }

    // Builds in -> palettegen -> out. With stats_mode=full the colours of whole frames are
    // counted, and the palette comes out only once the input has ended.
    bool makePaletteGraph()
    {
        if (!graphs)
            return false;
        const FilterGraphApi& api = *graphs;
        paletteGraph.reset(api.avfilter_graph_alloc());
        if (!paletteGraph)
            return false;
        paletteGraph->nb_threads = 1;
        paletteIn = addSource(api, paletteGraph.get(), "in", size, rate);
        AVFilterContext* gen = addFilter(api, paletteGraph.get(), "palettegen", "palettegen", "stats_mode=full");
        paletteOut = addFilter(api, paletteGraph.get(), "buffersink", "out", nullptr);
        return paletteIn && gen && paletteOut && api.avfilter_link(paletteIn, 0, gen, 0) >= 0
            && api.avfilter_link(gen, 0, paletteOut, 0) >= 0 && api.avfilter_graph_config(paletteGraph.get(), nullptr) >= 0;
    }

    // Builds the graph with two inputs, pictures on pad 0 and the palette on pad 1 of paletteuse.
    // The palette source takes the palette frame's own size, which is not that of the pictures.
    bool makeMapGraph(AVFrame* palette)
    {
        const FilterGraphApi& api = *graphs;  // the palette graph needed it
        mapGraph.reset(api.avfilter_graph_alloc());
        if (!mapGraph)
            return false;
        mapGraph->nb_threads = 1;
        mapIn = addSource(api, mapGraph.get(), "in", size, rate);
        AVFilterContext* pal = addSource(api, mapGraph.get(), "palette", QSize(palette->width, palette->height), rate);
        // Only the rectangle that changed since the frame before is dithered again, so content
        // that stays put stays identical and the encoder leaves it out of the frame.
        AVFilterContext* use = addFilter(api, mapGraph.get(), "paletteuse", "paletteuse",
                                         "dither=sierra2_4a:diff_mode=rectangle");
        mapOut = addFilter(api, mapGraph.get(), "buffersink", "out", nullptr);
        if (!mapIn || !pal || !use || !mapOut || api.avfilter_link(mapIn, 0, use, 0) < 0
            || api.avfilter_link(pal, 0, use, 1) < 0 || api.avfilter_link(use, 0, mapOut, 0) < 0
            || api.avfilter_graph_config(mapGraph.get(), nullptr) < 0)
            return false;
        // The palette is the only frame of its input, and the null frame after it marks the end,
        // so the filter does not wait for another palette. KEEP_REF leaves the caller's frame to
        // the caller.
        palette->pts = 0;
        mapped.reset(av_frame_alloc());
        return mapped && api.av_buffersrc_add_frame_flags(pal, palette, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0
            && api.av_buffersrc_add_frame(pal, nullptr) >= 0;
    }

    bool openFile(const QString& path)
    {
        const AVCodec* gif = avcodec_find_encoder(AV_CODEC_ID_GIF);
        if (!gif || avformat_alloc_output_context2(&format, nullptr, "gif", nullptr) < 0 || !format)
            return false;
        codec = avcodec_alloc_context3(gif);
        packet = av_packet_alloc();
        if (!codec || !packet)
            return false;
        codec->width = size.width();
        codec->height = size.height();
        codec->pix_fmt = AV_PIX_FMT_PAL8;
        codec->time_base = AVRational{1, 100};
        if (avcodec_open2(codec, gif, nullptr) < 0)
            return false;
        AVStream* stream = avformat_new_stream(format, nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, codec) < 0)
            return false;
        stream->time_base = AVRational{1, 100};
        const QByteArray url = QByteArray("file:") + QFile::encodeName(path);
        if (avio_open(&format->pb, url.constData(), AVIO_FLAG_WRITE) < 0)
            return false;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "loop", "0", 0);  // forever
        const int rc = avformat_write_header(format, &options);
        av_dict_free(&options);
        return rc >= 0;
    }

    // Sends one frame, or null to flush, and writes each packet that is ready. The pts from the
    // graph counts frames and is replaced by hundredths: at rate 10 the fourth frame gets 3 * 10 =
    // 30.
    bool encode(AVFrame* frame)
    {
        if (frame)
            frame->pts = framesWritten++ * delay;
        if (avcodec_send_frame(codec, frame) < 0)
            return false;
        for (;;) {
            const int rc = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants another frame, EOF that a flush is complete; both end
            // the loop normally.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            packet->stream_index = 0;
            packet->duration = delay;
            // The muxer may choose its own stream time base when the header is written, so times
            // are converted even though both were set to 1/100.
            av_packet_rescale_ts(packet, codec->time_base, format->streams[0]->time_base);
            if (av_interleaved_write_frame(format, packet) < 0)
                return false;
        }
    }

    // Pulls finished pictures until the graph has no more. The one mapped frame is reused, so it
    // is unreferenced after each encode, before success is checked.
    bool drainMapped()
    {
        for (;;) {
            const int rc = graphs->av_buffersink_get_frame(mapOut, mapped.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            const bool written = encode(mapped.get());
            av_frame_unref(mapped.get());
            if (!written)
                return false;
        }
    }
};

GifEncoder::GifEncoder(QSize size, int rate) : m_state(std::make_unique<State>())
{
    // The palette filter's statistics stay out of the program's output.
    static std::once_flag quiet;
    // The FFmpeg log level is process-wide; it is lowered once and left alone if it is already as
    // quiet.
    std::call_once(quiet, [] {
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
    });
    m_state->size = size;
    m_state->rate = rate > 0 ? rate : 10;
    // Whole hundredths, the fraction dropped: rate 25 gives 4, rate 30 gives 3.
    m_state->delay = 100 / m_state->rate;
    m_state->paletteFailed = !m_state->makePaletteGraph();
}

GifEncoder::~GifEncoder() = default;

bool GifEncoder::addPaletteFrame(const PixelBufferRef& frame)
{
    State& s = *m_state;
    if (s.paletteFailed || !frame || frame->size() != s.size)
        return false;
    // Pushed through at once: queued, every frame of the pass would wait in memory until the end.
    FramePtr in = wrapFrame(frame, s.paletteFrames);
    // PUSH runs the frame through the graph now, since nothing pulls from the sink during this
    // pass. KEEP_REF lets in release its own reference.
    if (!in
        || s.graphs->av_buffersrc_add_frame_flags(s.paletteIn, in.get(), AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH)
               < 0) {
        s.paletteFailed = true;
        return false;
    }
    ++s.paletteFrames;
    return true;
}

bool GifEncoder::open(const QString& path)
{
    State& s = *m_state;
    // The null frame ends the input, which makes palettegen deliver its palette to the sink.
    if (s.paletteFailed || s.paletteFrames == 0 || s.graphs->av_buffersrc_add_frame(s.paletteIn, nullptr) < 0)
        return false;
    FramePtr palette(av_frame_alloc());
    if (!palette || s.graphs->av_buffersink_get_frame(s.paletteOut, palette.get()) < 0)
        return false;
    // paletteIn and paletteOut go with the graph, so the first pass must be over by now.
    s.paletteGraph.reset();
    if (!s.makeMapGraph(palette.get()) || !s.openFile(path)) {
        s.failed = true;
        return false;
    }
    return true;
}

bool GifEncoder::writeFrame(const PixelBufferRef& frame)
{
    State& s = *m_state;
    // mapIn is null until open() has got as far as the map graph, so this also refuses frames sent
    // too early.
    if (s.failed || !s.mapIn || !frame || frame->size() != s.size)
        return false;
    FramePtr in = wrapFrame(frame, s.framesIn);
    if (!in || s.graphs->av_buffersrc_add_frame_flags(s.mapIn, in.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0
        || !s.drainMapped()) {
        s.failed = true;
        return false;
    }
    ++s.framesIn;
    return true;
}

bool GifEncoder::finish()
{
    State& s = *m_state;
    // The order matters: end the graph's input, encode what it still held, flush the encoder, then
    // write the trailer.
    if (s.failed || !s.mapIn || s.graphs->av_buffersrc_add_frame(s.mapIn, nullptr) < 0 || !s.drainMapped()
        || s.framesWritten == 0 || !s.encode(nullptr) || av_write_trailer(s.format) < 0)
        return false;
    // Closing flushes buffered bytes, so a late write error shows up here. pb becomes null, which
    // keeps ~State() from closing it again.
    return avio_closep(&s.format->pb) >= 0;
}

int GifEncoder::framesWritten() const
{
    return int(m_state->framesWritten);
}

} // namespace orvel
