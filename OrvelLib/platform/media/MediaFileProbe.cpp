#include "platform/media/MediaFileProbe.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
}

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
