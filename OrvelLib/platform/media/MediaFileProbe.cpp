#include "platform/media/MediaFileProbe.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>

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
        if (std::isfinite(seconds))
            facts.duration = seconds;
    }
    for (unsigned i = 0; i < file.ctx->nb_streams; ++i) {
        const AVCodecParameters* par = file.ctx->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        if (par->width > 0 && par->height > 0)
            facts.videoSize = QSize(par->width, par->height);
        break;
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
