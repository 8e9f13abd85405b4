#include "platform/media/LocalMediaAsset.h"

#include <QFile>
#include <QTransform>

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace orvel {

namespace {

int interruptCallback(void* opaque)
{
    const auto* cancel = static_cast<const std::atomic<bool>*>(opaque);
    return cancel && cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

struct Input {
    AVFormatContext* ctx = nullptr;
    ~Input()
    {
        if (ctx)
            avformat_close_input(&ctx);
    }

    bool open(const QString& path, const std::atomic<bool>* cancel)
    {
        ctx = avformat_alloc_context();
        if (!ctx)
            return false;
        ctx->interrupt_callback.callback = &interruptCallback;
        ctx->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(cancel);
        AVDictionary* options = nullptr;
        // Only the file itself: no other protocol, no data references to other files.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        av_dict_set(&options, "enable_drefs", "0", 0);
        av_dict_set(&options, "use_absolute_path", "0", 0);
        const AVInputFormat* mp4 = av_find_input_format("mp4");
        // The "file:" prefix keeps a name with a colon from being read as another protocol.
        const QByteArray url = "file:" + QFile::encodeName(path);
        const int status = avformat_open_input(&ctx, url.constData(), mp4, &options);
        av_dict_free(&options);
        if (status < 0) {
            ctx = nullptr;  // freed by avformat_open_input
            return false;
        }
        return true;
    }
};

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Degrees to turn the stored picture clockwise to show it upright: 0, 90, 180 or 270.
int clockwiseRotation(const AVStream* stream)
{
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return 0;
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(data));
    if (!std::isfinite(angle))
        return 0;
    // The matrix's angle is counter-clockwise.
    int degrees = static_cast<int>(std::lround(-angle / 90.0)) * 90;
    degrees %= 360;
    if (degrees < 0)
        degrees += 360;
    return degrees;
}

} // namespace

QSize LocalMediaAsset::fittedSize(QSize picture, QSize box)
{
    if (picture.width() <= 0 || picture.height() <= 0 || box.width() <= 0 || box.height() <= 0)
        return {};
    const double scale = std::min({1.0, double(box.width()) / picture.width(), double(box.height()) / picture.height()});
    return {std::max(1, int(std::lround(picture.width() * scale))), std::max(1, int(std::lround(picture.height() * scale)))};
}

int LocalMediaAsset::trackCount(const QString& path)
{
    Input input;
    if (!input.open(path, nullptr) || avformat_find_stream_info(input.ctx, nullptr) < 0)
        return 0;
    int tracks = 0;
    for (unsigned i = 0; i < input.ctx->nb_streams; ++i) {
        const AVMediaType type = input.ctx->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)
            ++tracks;
    }
    return tracks;
}

std::optional<double> LocalMediaAsset::duration(const QString& path, const std::atomic<bool>* cancel)
{
    Input input;
    if (!input.open(path, cancel))
        return std::nullopt;
    AVFormatContext* ctx = input.ctx;
    double seconds = 0;
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
        seconds = double(ctx->duration) / AV_TIME_BASE;
    // A fragmented file has no length in its header; the demuxer sums its fragments per track.
    // The file lasts as long as its longest track: the recording's sound goes on past its last
    // frame by a part of a frame, and that sound belongs to the edit.
    if (seconds <= 0) {
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVStream* st = ctx->streams[i];
            if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
                seconds = std::max(seconds, double(st->duration) * av_q2d(st->time_base));
        }
    }
    if (seconds <= 0) {
        // Nothing says how long it is: the end of its last packet.
        if (avformat_find_stream_info(ctx, nullptr) < 0)
            return std::nullopt;
        AVPacket* packet = av_packet_alloc();
        while (!cancelled(cancel) && av_read_frame(ctx, packet) >= 0) {
            const AVStream* stream = ctx->streams[packet->stream_index];
            if (packet->pts != AV_NOPTS_VALUE) {
                const double end = double(packet->pts + std::max<int64_t>(packet->duration, 0)) * av_q2d(stream->time_base)
                    - (stream->start_time != AV_NOPTS_VALUE ? double(stream->start_time) * av_q2d(stream->time_base) : 0.0);
                seconds = std::max(seconds, end);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    if (cancelled(cancel) || !std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return seconds;
}

QImage LocalMediaAsset::firstFrame(const QString& path, QSize maxSize, const std::atomic<bool>* cancel)
{
    Input input;
    if (!input.open(path, cancel))
        return {};
    AVFormatContext* ctx = input.ctx;
    // The MPEG-4 header carries what the decoder needs; probing the streams would decode frames
    // only to throw them away.
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        return {};
    AVStream* stream = ctx->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    if (par->width <= 0 || par->height <= 0 || int64_t(par->width) * par->height > maxDecodedPixels)
        return {};

    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder)
        return {};
    struct DecoderGuard {
        AVCodecContext*& d;
        ~DecoderGuard() { avcodec_free_context(&d); }
    } decoderGuard{decoder};
    if (avcodec_parameters_to_context(decoder, par) < 0)
        return {};
    decoder->thread_count = 1;
    AVDictionary* options = nullptr;
    // A stream whose frames claim another size than its header cannot make the decoder allocate
    // more than this.
    av_dict_set_int(&options, "max_pixels", maxDecodedPixels, 0);
    const int opened = avcodec_open2(decoder, codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return {};

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool got = false;
    bool draining = false;
    // Garbage can go on for long without a picture: give up after a bounded number of packets.
    for (int packets = 0; !got && !cancelled(cancel) && packets < 2000;) {
        if (!draining) {
            const int r = av_read_frame(ctx, packet);
            if (r < 0) {
                draining = true;
                avcodec_send_packet(decoder, nullptr);
            } else {
                ++packets;
                if (packet->stream_index == index)
                    avcodec_send_packet(decoder, packet);
                av_packet_unref(packet);
            }
        }
        const int r = avcodec_receive_frame(decoder, frame);
        if (r == 0)
            got = true;
        else if (r == AVERROR_EOF || (draining && r == AVERROR(EAGAIN)))
            break;
        else if (r != AVERROR(EAGAIN))
            break;
    }
    av_packet_free(&packet);

    QImage result;
    if (got && frame->width > 0 && frame->height > 0) {
        const int rotation = clockwiseRotation(stream);
        const bool quarter = rotation == 90 || rotation == 270;
        const QSize upright = quarter ? QSize(frame->height, frame->width) : QSize(frame->width, frame->height);
        const QSize fitted = fittedSize(upright, maxSize);
        const QSize scaled = quarter ? fitted.transposed() : fitted;
        SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), scaled.width(),
                                         scaled.height(), AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
        if (sws && !scaled.isEmpty()) {
            QImage image(scaled, QImage::Format_RGB32);
            uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
            int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
            if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride) > 0)
                result = rotation ? image.transformed(QTransform().rotate(rotation)) : image;
        }
        sws_freeContext(sws);
    }
    av_frame_free(&frame);
    return cancelled(cancel) ? QImage() : result;
}

} // namespace orvel
