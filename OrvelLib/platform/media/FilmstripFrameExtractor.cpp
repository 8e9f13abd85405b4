/*
 * Takes still pictures out of a movie file at requested times, shrunk to fit a box and turned the
 * way they are shown. Opening sets up the demuxer and decoder once; a request then seeks back to a
 * key frame, decodes forward to the first picture inside the tolerance, and scales that one.
 * Requests share one decoder, packet, frame and scaler, so they must not overlap. Times are
 * seconds from the stream's start.
 */
#include "platform/media/FilmstripFrameExtractor.h"

#include "platform/media/VideoTransform.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace orvel {

struct FilmstripFrameExtractor::Impl {
    Options options;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    VideoTransform transform; // how the stream's pictures are shown
    AVRational timeBase { 1, 1 };
    double startTime = 0;
    // Counts the pictures decoded on the way to a requested time as well, not just those returned.
    int64_t decodedFrames = 0;

    // Also runs after an open that failed halfway: the FFmpeg free calls used here accept null.
    ~Impl()
    {
        sws_freeContext(scaler);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format)
            avformat_close_input(&format);
    }

    bool open(const QString& path)
    {
        AVDictionary* dict = nullptr;
        // The file itself only: no other protocol, no references to other files.
        av_dict_set(&dict, "protocol_whitelist", "file", 0);
        av_dict_set(&dict, "enable_drefs", "0", 0);
        av_dict_set(&dict, "use_absolute_path", "0", 0);
        // Naming the demuxer skips probing, so the file is read as MOV/MP4 whatever its extension.
        const AVInputFormat* mov = av_find_input_format("mov");
        // The prefix keeps a colon in the path from being read as the end of a protocol name.
        const QByteArray url = "file:" + QFile::encodeName(path);
        const int status = avformat_open_input(&format, url.constData(), mov, &dict);
        // Opening leaves the options it did not use in the dictionary, so it is freed on success
        // and failure alike.
        av_dict_free(&dict);
        if (status < 0) {
            format = nullptr;
            return false;
        }
        if (avformat_find_stream_info(format, nullptr) < 0)
            return false;
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0 || !decoder)
            return false;
        AVStream* s = format->streams[stream];
        size_t matrixSize = 0;
        const uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
        transform = VideoTransform::fromDisplayMatrix(matrix, matrixSize);
        timeBase = s->time_base;
        // Streams need not start at zero: a start of 1200 ticks at 1/600 gives 2 seconds, which
        // seek() adds and frameTime() takes off.
        startTime = s->start_time != AV_NOPTS_VALUE ? s->start_time * av_q2d(timeBase) : 0;
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, s->codecpar) < 0)
            return false;
        // Zero would let FFmpeg choose the number of threads itself.
        codec->thread_count = std::max(1, options.threads);
        codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (avcodec_open2(codec, decoder, nullptr) < 0)
            return false;
        // The demuxer can then skip the other streams' packets instead of reading them for
        // nothing.
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (int(i) != stream)
                format->streams[i]->discard = AVDISCARD_ALL;
        }
        packet = av_packet_alloc();
        decoded = av_frame_alloc();
        return packet && decoded;
    }

    double frameTime(const AVFrame* f) const
    {
        const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        return pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(timeBase) - startTime;
    }

    bool seek(double seconds)
    {
        // With a start of 2 s and a time base of 1/600, 1.5 s becomes tick 2100. Rounding down,
        // like the backward flag, keeps the landing point from passing the time.
        const int64_t target = int64_t(std::floor((std::max(seconds, 0.0) + startTime) / av_q2d(timeBase)));
        if (av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        // Drops pictures left from the old position, and lets a decoder that was drained at the
        // end of the stream take packets again.
        avcodec_flush_buffers(codec);
        return true;
    }

    // The next decoded frame into `decoded`; false at the end of the stream or on an error.
    bool nextFrame()
    {
        for (;;) {
            const int got = avcodec_receive_frame(codec, decoded);
            if (got == 0) {
                ++decodedFrames;
                return true;
            }
            // EAGAIN means the decoder wants another packet; the end of the drained stream and
            // real errors both stop here.
            if (got != AVERROR(EAGAIN))
                return false;
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                // A null packet starts draining: the pictures the decoder still holds come out on
                // the next rounds, then it reports the end.
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == stream)
                avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }

    std::optional<QImage> scaled()
    {
        const int w = decoded->width, h = decoded->height;
        if (w <= 0 || h <= 0)
            return std::nullopt;
        // The frame fits the box as it is shown; a quarter-turned one is scaled on its side to the
        // shown size turned back, then turned.
        const QSize shown = transform.displaySize(QSize(w, h));
        // The 1.0 prevents enlarging. A 1920x1080 picture shown as 1080x1920 in a 200x160 box gets
        // 1/12: fitted is 90x160, stored 160x90.
        const double scale = std::min({ 1.0, double(options.maximumWidth) / shown.width(),
            double(options.maximumHeight) / shown.height() });
        // At least one pixel a side, since a very long, thin picture could otherwise round to
        // zero.
        const QSize fitted(std::max(1, int(std::lround(shown.width() * scale))),
            std::max(1, int(std::lround(shown.height() * scale))));
        const QSize stored = transform.displaySize(fitted);
        const int tw = stored.width(), th = stored.height();
        // Reuses the context while sizes and format stay the same, otherwise frees it and returns
        // another, so the result must replace the old pointer.
        scaler = sws_getCachedContext(scaler, w, h, AVPixelFormat(decoded->format), tw, th, AV_PIX_FMT_BGRA,
            SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler)
            return std::nullopt;
        if (transform.isUpright()) {
            QImage image(tw, th, QImage::Format_RGB32);
            uint8_t* planes[4] = { image.bits(), nullptr, nullptr, nullptr };
            int strides[4] = { int(image.bytesPerLine()), 0, 0, 0 };
            sws_scale(scaler, decoded->data, decoded->linesize, 0, h, planes, strides);
            return image;
        }
        const PixelBufferRef side = PixelBuffer::create(PixelFormat::BGRA, tw, th);
        if (!side)
            return std::nullopt;
        uint8_t* planes[4] = { side->data(0), nullptr, nullptr, nullptr };
        int strides[4] = { side->stride(0), 0, 0, 0 };
        sws_scale(scaler, decoded->data, decoded->linesize, 0, h, planes, strides);
        const PixelBufferRef upright = transform.orient(*side);
        if (!upright)
            return std::nullopt;
        // A copy of its own: the view lives only as long as the turned buffer.
        return upright->imageView().convertToFormat(QImage::Format_RGB32);
    }
};

FilmstripFrameExtractor::FilmstripFrameExtractor(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{
}

FilmstripFrameExtractor::~FilmstripFrameExtractor() = default;

std::unique_ptr<FilmstripFrameExtractor> FilmstripFrameExtractor::open(const QString& path, const Options& options)
{
    auto impl = std::make_unique<Impl>();
    // Set before opening, which reads the thread count.
    impl->options = options;
    if (!impl->open(path))
        return nullptr;
    return std::unique_ptr<FilmstripFrameExtractor>(new FilmstripFrameExtractor(std::move(impl)));
}

std::optional<QImage> FilmstripFrameExtractor::frame(double seconds)
{
    const double earliest = seconds - d->options.tolerance;
    const double latest = seconds + d->options.tolerance;
    if (!d->seek(seconds))
        return std::nullopt;
    bool retried = false;
    while (d->nextFrame()) {
        const double t = d->frameTime(d->decoded);
        // A demuxer without an index can land on a key frame past the time; start further back.
        if (t > latest && !retried && seconds > 0) {
            retried = true;
            av_frame_unref(d->decoded);
            if (!d->seek(std::max(seconds - 4 * d->options.tolerance - 2, 0.0)))
                return std::nullopt;
            continue;
        }
        // Takes the first picture from the window's start on, not the nearest one. After the
        // retry, or for a time of zero, this may be one past the window's end.
        if (t >= earliest) {
            auto image = d->scaled();
            av_frame_unref(d->decoded);
            return image;
        }
        av_frame_unref(d->decoded);
    }
    // Reached when decoding ends before the window, as for a time well past the last picture.
    return std::nullopt;
}

double FilmstripFrameExtractor::duration() const
{
    // The video stream's own length comes first, then the container's, which is in microseconds;
    // zero means neither is known.
    if (d->format->streams[d->stream]->duration != AV_NOPTS_VALUE)
        return d->format->streams[d->stream]->duration * av_q2d(d->timeBase);
    return d->format->duration > 0 ? d->format->duration / double(AV_TIME_BASE) : 0;
}

int64_t FilmstripFrameExtractor::decodedFrameCount() const
{
    return d->decodedFrames;
}

} // namespace orvel
