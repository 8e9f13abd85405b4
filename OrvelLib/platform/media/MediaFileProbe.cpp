#include "platform/media/MediaFileProbe.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace orvel {

namespace {

struct InputFile {
    AVFormatContext* ctx = nullptr;
    ~InputFile()
    {
        if (ctx)
            avformat_close_input(&ctx);
    }
    bool open(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        if (avformat_open_input(&ctx, native.constData(), nullptr, nullptr) < 0) {
            ctx = nullptr;
            return false;
        }
        return true;
    }
};

struct ProbeDecoderFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ProbeFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ProbePacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

QString probeErrorText(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

std::optional<double> decodeFailure(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

// How long a decoded frame lasts, in its stream's time base.
int64_t frameLength(const AVFrame* frame, const AVStream* stream)
{
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        return frame->sample_rate > 0 ? av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, stream->time_base)
                                      : 0;
#if LIBAVUTIL_VERSION_MAJOR >= 58
    return std::max<int64_t>(0, frame->duration);
#else
    return std::max<int64_t>(0, frame->pkt_duration);
#endif
}

} // namespace

std::optional<MediaFileProbe::Facts> MediaFileProbe::facts(const QString& path)
{
    InputFile file;
    if (!file.open(path) || avformat_find_stream_info(file.ctx, nullptr) < 0)
        return std::nullopt;
    Facts facts;
    facts.streamCount = int(file.ctx->nb_streams);
    if (file.ctx->duration != AV_NOPTS_VALUE && file.ctx->duration > 0) {
        const double seconds = double(file.ctx->duration) / AV_TIME_BASE;
        if (std::isfinite(seconds)) {
            facts.duration = seconds;
            const double start = file.ctx->start_time != AV_NOPTS_VALUE ? double(file.ctx->start_time) / AV_TIME_BASE : 0;
            facts.end = std::isfinite(start + seconds) ? std::max(0.0, start + seconds) : seconds;
        }
    }
    bool sawVideo = false, sawAudio = false;
    for (unsigned i = 0; i < file.ctx->nb_streams; ++i) {
        const AVStream* stream = file.ctx->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (!(video && !sawVideo) && !(par->codec_type == AVMEDIA_TYPE_AUDIO && !sawAudio))
            continue;
        double end = 0;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            end = double(start + stream->duration) * av_q2d(stream->time_base);
            if (!std::isfinite(end) || end < 0)
                end = 0;
        }
        if (video) {
            sawVideo = true;
            facts.videoEnd = end;
            if (par->width > 0 && par->height > 0)
                facts.videoSize = QSize(par->width, par->height);
        } else {
            sawAudio = true;
            facts.audioEnd = end;
        }
    }
    return facts;
}

std::optional<MediaFileProbe::CutShort> MediaFileProbe::cutShort(const QString& path)
{
    InputFile file;
    if (!file.open(path) || !file.ctx->pb)
        return std::nullopt;
    const int64_t size = avio_size(file.ctx->pb);
    if (size <= 0)
        return std::nullopt;
    std::optional<CutShort> found;
    for (unsigned i = 0; i < file.ctx->nb_streams; ++i) {
        AVStream* stream = file.ctx->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        const int count = avformat_index_get_entries_count(stream);
        if (count <= 0)
            continue;
        const AVIndexEntry* last = avformat_index_get_entry(stream, count - 1);
        if (!last || last->pos + last->size <= size)
            continue;
        // The samples lie in file order: the last one that ends inside the file is where it stops.
        int64_t reached = 0;
        for (int n = 0; n < count; ++n) {
            const AVIndexEntry* e = avformat_index_get_entry(stream, n);
            if (e && e->pos + e->size <= size)
                reached = std::max(reached, e->timestamp);
        }
        const double base = av_q2d(stream->time_base);
        const double start = stream->start_time == AV_NOPTS_VALUE ? 0 : double(stream->start_time) * base;
        CutShort cut;
        cut.present = std::max(0.0, double(reached) * base - start);
        cut.declared = file.ctx->duration != AV_NOPTS_VALUE ? double(file.ctx->duration) / AV_TIME_BASE
                                                               : double(last->timestamp) * base - start;
        found = cut;
        break;
    }
    return found;
}

std::optional<double> MediaFileProbe::decodedEnd(const QString& path, QString* error)
{
    InputFile file;
    if (!file.open(path) || avformat_find_stream_info(file.ctx, nullptr) < 0)
        return decodeFailure(error, QStringLiteral("cannot be read"));
    std::vector<std::unique_ptr<AVCodecContext, ProbeDecoderFree>> decoders(file.ctx->nb_streams);
    for (unsigned i = 0; i < file.ctx->nb_streams; ++i) {
        const AVCodecParameters* par = file.ctx->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec)
            return decodeFailure(error, QStringLiteral("track %1 has no decoder").arg(i));
        decoders[i].reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = decoders[i].get();
        if (!c || avcodec_parameters_to_context(c, par) < 0)
            return decodeFailure(error, QStringLiteral("out of memory"));
        c->pkt_timebase = file.ctx->streams[i]->time_base;
        // A damaged picture is an error here, not something to hide as a player would.
        c->err_recognition |= AV_EF_EXPLODE;
        c->thread_count = 1;
        const int rc = avcodec_open2(c, codec, nullptr);
        if (rc < 0)
            return decodeFailure(error, QStringLiteral("track %1 cannot be decoded: %2").arg(i).arg(probeErrorText(rc)));
    }
    std::unique_ptr<AVPacket, ProbePacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, ProbeFrameFree> frame(av_frame_alloc());
    if (!packet || !frame)
        return decodeFailure(error, QStringLiteral("out of memory"));
    std::optional<double> end;
    // Takes every frame the decoder has ready; false when one comes out damaged.
    const auto drain = [&](unsigned index, QString& why) {
        AVCodecContext* c = decoders[index].get();
        const AVStream* stream = file.ctx->streams[index];
        for (;;) {
            const int rc = avcodec_receive_frame(c, frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0) {
                why = QStringLiteral("track %1 does not decode: %2").arg(index).arg(probeErrorText(rc));
                return false;
            }
            const bool damaged = (frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags != 0;
            const int64_t pts = frame->best_effort_timestamp;
            if (!damaged && pts != AV_NOPTS_VALUE) {
                const double reached = double(pts + frameLength(frame.get(), stream)) * av_q2d(stream->time_base);
                if (std::isfinite(reached))
                    end = std::max(end.value_or(reached), reached);
            }
            av_frame_unref(frame.get());
            if (damaged) {
                why = QStringLiteral("track %1 decodes a damaged frame").arg(index);
                return false;
            }
        }
    };
    QString why;
    for (;;) {
        const int rc = av_read_frame(file.ctx, packet.get());
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return decodeFailure(error, QStringLiteral("cannot be read to its end: %1").arg(probeErrorText(rc)));
        const unsigned index = unsigned(packet->stream_index);
        if ((packet->flags & AV_PKT_FLAG_CORRUPT) && index < decoders.size() && decoders[index]) {
            av_packet_unref(packet.get());
            return decodeFailure(error, QStringLiteral("track %1 holds a damaged packet").arg(index));
        }
        if (index >= decoders.size() || !decoders[index]) {
            av_packet_unref(packet.get());
            continue;
        }
        int sent = avcodec_send_packet(decoders[index].get(), packet.get());
        if (sent == AVERROR(EAGAIN)) {
            // Frames still waiting to be taken: taken, the packet goes in.
            if (!drain(index, why)) {
                av_packet_unref(packet.get());
                return decodeFailure(error, why);
            }
            sent = avcodec_send_packet(decoders[index].get(), packet.get());
        }
        av_packet_unref(packet.get());
        if (sent < 0)
            return decodeFailure(error, QStringLiteral("track %1 does not decode: %2").arg(index).arg(probeErrorText(sent)));
        if (!drain(index, why))
            return decodeFailure(error, why);
    }
    for (unsigned i = 0; i < decoders.size(); ++i) {
        if (!decoders[i])
            continue;
        avcodec_send_packet(decoders[i].get(), nullptr);
        if (!drain(i, why))
            return decodeFailure(error, why);
    }
    if (!end)
        return decodeFailure(error, QStringLiteral("holds no frame"));
    return end;
}

MediaFileProbe::Packets MediaFileProbe::firstPacket(const QString& path)
{
    InputFile file;
    if (!file.open(path))
        return Packets::unopenable;
    AVPacket* packet = av_packet_alloc();
    const bool any = packet && av_read_frame(file.ctx, packet) >= 0;
    av_packet_free(&packet);
    return any ? Packets::some : Packets::none;
}

} // namespace orvel
