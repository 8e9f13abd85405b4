#include "platform/media/FragmentedFileFinisher.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace orvel {

namespace {

// The native AAC encoder's priming: the writer's fragmented files start their audio with it at
// zero, having no edit list to hide it.
constexpr int64_t aacPrimingSamples = 1024;

QString averr(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

struct Input {
    AVFormatContext* ctx = nullptr;
    ~Input()
    {
        if (ctx)
            avformat_close_input(&ctx);
    }
};

struct Output {
    AVFormatContext* ctx = nullptr;
    ~Output()
    {
        if (!ctx)
            return;
        if (ctx->pb)
            avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};

FragmentedFileFinisher::Result failWith(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return FragmentedFileFinisher::Result::Failed;
}

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketRef = std::unique_ptr<AVPacket, PacketFree>;

// The next intact packet, or none at the end: the first damaged or missing packet ends the file
// (what follows a crash is not there). outOfMemory is set when no packet could be made.
PacketRef readPacket(AVFormatContext* in, bool& outOfMemory)
{
    PacketRef packet(av_packet_alloc());
    outOfMemory = !packet;
    if (!packet || av_read_frame(in, packet.get()) < 0 || (packet->flags & AV_PKT_FLAG_CORRUPT))
        return {};
    return packet;
}

// The probe decodes a few frames of each track: on one thread, not with a frame's buffers for
// each of the machine's cores (several feeds finish at once when a recording stops).
int probeOnOneThread(AVFormatContext* in)
{
    std::vector<AVDictionary*> probeOptions(in->nb_streams, nullptr);
    for (AVDictionary*& options : probeOptions)
        av_dict_set(&options, "threads", "1", 0);
    const int probed = avformat_find_stream_info(in, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& options : probeOptions)
        av_dict_free(&options);
    return probed;
}

// A new track of out carrying from's packets as they are, with its display matrix (a mirrored
// camera) and the like; none when it cannot be made.
AVStream* copyTrackInto(AVFormatContext* out, const AVStream* from)
{
    AVStream* to = avformat_new_stream(out, nullptr);
    if (!to || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0)
        return nullptr;
    to->codecpar->codec_tag = 0;
    to->time_base = from->time_base;
    to->avg_frame_rate = from->avg_frame_rate;
    for (int s = 0; s < from->nb_side_data; ++s) {
        const AVPacketSideData& sd = from->side_data[s];
        if (uint8_t* data = av_stream_new_side_data(to, sd.type, sd.size))
            memcpy(data, sd.data, sd.size);
    }
    return to;
}

// The trailer, written and flushed to the file: an error of either fails the file.
FragmentedFileFinisher::Result writeTrailerAndClose(Output& out, const QString& destination, QString* error)
{
    int rc = av_write_trailer(out.ctx);
    if (rc >= 0) {
        avio_flush(out.ctx->pb);
        rc = out.ctx->pb->error;
    }
    if (rc < 0)
        return failWith(error, QStringLiteral("Cannot finish %1: %2").arg(destination, averr(rc)));
    avio_closep(&out.ctx->pb);
    return FragmentedFileFinisher::Result::Finished;
}

} // namespace

FragmentedFileFinisher::Result FragmentedFileFinisher::finish(const QString& source, const QString& destination,
                                                              bool moovFirst, QString* error)
{
    Input in;
    const QByteArray sourceName = QFile::encodeName(source);
    if (QFile(source).size() == 0)
        return Result::NoMedia;
    int rc = avformat_open_input(&in.ctx, sourceName.constData(), nullptr, nullptr);
    if (rc < 0) {
        in.ctx = nullptr;
        return failWith(error, QStringLiteral("Cannot read %1: %2").arg(source, averr(rc)));
    }
    const int probed = probeOnOneThread(in.ctx);
    if (probed < 0 || in.ctx->nb_streams == 0)
        return Result::NoMedia;

    // A file whose fragments never arrived leaves nothing to write. The packets are copied as
    // they are read: a whole recording held in memory at once grew with its length.
    bool outOfMemory = false;
    PacketRef first = readPacket(in.ctx, outOfMemory);
    if (outOfMemory)
        return failWith(error, QStringLiteral("Out of memory"));
    if (!first)
        return Result::NoMedia;

    const char* muxer = destination.endsWith(QLatin1String(".mov"), Qt::CaseInsensitive)   ? "mov"
                        : destination.endsWith(QLatin1String(".m4a"), Qt::CaseInsensitive) ? "ipod"
                                                                                            : "mp4";
    Output out;
    const QByteArray destinationName = QFile::encodeName(destination);
    rc = avformat_alloc_output_context2(&out.ctx, nullptr, muxer, destinationName.constData());
    if (rc < 0 || !out.ctx)
        return failWith(error, QStringLiteral("Cannot create the %1 muxer: %2").arg(QString::fromLatin1(muxer), averr(rc)));
    std::vector<int64_t> shift(in.ctx->nb_streams, 0);
    for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
        const AVStream* from = in.ctx->streams[i];
        AVStream* to = copyTrackInto(out.ctx, from);
        if (!to)
            return failWith(error, QStringLiteral("Cannot copy track %1").arg(i));
        av_dict_copy(&to->metadata, from->metadata, 0);
        if (from->codecpar->codec_id == AV_CODEC_ID_AAC && from->codecpar->sample_rate > 0)
            shift[i] = av_rescale_q(aacPrimingSamples, AVRational{1, from->codecpar->sample_rate}, from->time_base);
    }
    rc = avio_open(&out.ctx->pb, destinationName.constData(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return failWith(error, QStringLiteral("Cannot open %1: %2").arg(destination, averr(rc)));
    AVDictionary* options = nullptr;
    if (moovFirst)
        av_dict_set(&options, "movflags", "faststart", 0);
    rc = avformat_write_header(out.ctx, &options);
    av_dict_free(&options);
    if (rc < 0)
        return failWith(error, QStringLiteral("Cannot write the header of %1: %2").arg(destination, averr(rc)));
    auto write = [&](PacketRef packet) {
        const int index = packet->stream_index;
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= shift[size_t(index)];
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= shift[size_t(index)];
        av_packet_rescale_ts(packet.get(), in.ctx->streams[index]->time_base, out.ctx->streams[index]->time_base);
        packet->pos = -1;
        return av_interleaved_write_frame(out.ctx, packet.get());
    };
    // The demuxer leaves the fragments' sample durations out, and the muxer would guess a track's
    // last one from its average frame rate: for a feed that dropped frames on a busy machine, a
    // long stretch past the session's end. Each video sample lasts until the next (so each track's
    // latest waits for its successor); the last one frame.
    std::vector<PacketRef> held(in.ctx->nb_streams);
    for (PacketRef packet = std::move(first); packet; packet = readPacket(in.ctx, outOfMemory)) {
        const AVStream* stream = in.ctx->streams[packet->stream_index];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || packet->dts == AV_NOPTS_VALUE) {
            rc = write(std::move(packet));
        } else {
            PacketRef& before = held[size_t(packet->stream_index)];
            if (before && before->duration <= 0 && packet->dts > before->dts)
                before->duration = packet->dts - before->dts;
            PacketRef ready = std::exchange(before, std::move(packet));
            rc = ready ? write(std::move(ready)) : 0;
        }
        if (rc < 0)
            return failWith(error, QStringLiteral("Cannot write %1: %2").arg(destination, averr(rc)));
    }
    if (outOfMemory)
        return failWith(error, QStringLiteral("Out of memory"));
    for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
        if (!held[i])
            continue;
        const AVRational rate = in.ctx->streams[i]->r_frame_rate;
        if (held[i]->duration <= 0 && rate.num > 0 && rate.den > 0)
            held[i]->duration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), in.ctx->streams[i]->time_base));
        rc = write(std::move(held[i]));
        if (rc < 0)
            return failWith(error, QStringLiteral("Cannot write %1: %2").arg(destination, averr(rc)));
    }
    return writeTrailerAndClose(out, destination, error);
}

FragmentedFileFinisher::Result FragmentedFileFinisher::combine(const std::vector<Track>& tracks, const QString& destination,
                                                               QString* error)
{
    struct Source {
        Input in;
        int stream = -1;
        int out = -1;
        PacketRef next;
    };
    std::vector<std::unique_ptr<Source>> sources;
    for (const Track& track : tracks) {
        auto source = std::make_unique<Source>();
        const QByteArray name = QFile::encodeName(track.source);
        if (QFile(track.source).size() == 0 || avformat_open_input(&source->in.ctx, name.constData(), nullptr, nullptr) < 0) {
            source->in.ctx = nullptr;
            continue;
        }
        const int probed = probeOnOneThread(source->in.ctx);
        if (probed < 0)
            continue;
        const AVMediaType type = track.video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        for (unsigned i = 0; i < source->in.ctx->nb_streams && source->stream < 0; ++i) {
            const AVStream* stream = source->in.ctx->streams[i];
            if (stream->codecpar->codec_type == type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
                source->stream = int(i);
        }
        if (source->stream < 0)
            continue;
        // The first packet of the track: a track without one adds nothing.
        bool outOfMemory = false;
        for (PacketRef packet = readPacket(source->in.ctx, outOfMemory); packet;
             packet = readPacket(source->in.ctx, outOfMemory)) {
            if (packet->stream_index == source->stream) {
                source->next = std::move(packet);
                break;
            }
        }
        if (outOfMemory)
            return failWith(error, QStringLiteral("Out of memory"));
        if (source->next)
            sources.push_back(std::move(source));
    }
    if (sources.empty())
        return Result::NoMedia;

    Output out;
    const QByteArray destinationName = QFile::encodeName(destination);
    int rc = avformat_alloc_output_context2(&out.ctx, nullptr, "mp4", destinationName.constData());
    if (rc < 0 || !out.ctx)
        return failWith(error, QStringLiteral("Cannot create the mp4 muxer: %1").arg(averr(rc)));
    for (const auto& source : sources) {
        const AVStream* from = source->in.ctx->streams[source->stream];
        AVStream* to = copyTrackInto(out.ctx, from);
        if (!to)
            return failWith(error, QStringLiteral("Cannot copy a track of %1").arg(QString::fromUtf8(source->in.ctx->url)));
        source->out = to->index;
    }
    rc = avio_open(&out.ctx->pb, destinationName.constData(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return failWith(error, QStringLiteral("Cannot open %1: %2").arg(destination, averr(rc)));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "faststart", 0);
    rc = avformat_write_header(out.ctx, &options);
    av_dict_free(&options);
    if (rc < 0)
        return failWith(error, QStringLiteral("Cannot write the header of %1: %2").arg(destination, averr(rc)));

    // The sources are read side by side, the earliest packet first, so no track waits in memory
    // for another.
    const auto at = [](const Source& source) {
        const AVPacket* p = source.next.get();
        const int64_t t = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        return t == AV_NOPTS_VALUE ? 0.0 : double(t) * av_q2d(source.in.ctx->streams[source.stream]->time_base);
    };
    for (;;) {
        Source* earliest = nullptr;
        for (const auto& source : sources)
            if (source->next && (!earliest || at(*source) < at(*earliest)))
                earliest = source.get();
        if (!earliest)
            break;
        PacketRef packet = std::move(earliest->next);
        bool outOfMemory = false;
        for (PacketRef following = readPacket(earliest->in.ctx, outOfMemory); following;
             following = readPacket(earliest->in.ctx, outOfMemory)) {
            if (following->stream_index == earliest->stream) {
                earliest->next = std::move(following);
                break;
            }
        }
        if (outOfMemory)
            return failWith(error, QStringLiteral("Out of memory"));
        av_packet_rescale_ts(packet.get(), earliest->in.ctx->streams[earliest->stream]->time_base,
                             out.ctx->streams[earliest->out]->time_base);
        packet->stream_index = earliest->out;
        packet->pos = -1;
        rc = av_interleaved_write_frame(out.ctx, packet.get());
        if (rc < 0)
            return failWith(error, QStringLiteral("Cannot write %1: %2").arg(destination, averr(rc)));
    }
    return writeTrailerAndClose(out, destination, error);
}

} // namespace orvel
