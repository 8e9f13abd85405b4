#include "platform/media/FragmentedFileFinisher.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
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

// The file's whole packets, each track's in its order. A crash cuts a file at one byte: a track's
// samples lie in the file in their order, so its first packet that is not all there (cut, or past
// the end) ends the track. The other tracks go on: their packets that lie before the cut are whole
// though they may come later in time, and the demuxer, which goes by time, reaches them only past
// the one that failed.
class PacketReader {
public:
    // With a track, only its packets, and the end is its end.
    explicit PacketReader(AVFormatContext* in, int track = -1) : m_in(in), m_track(track), m_ended(in->nb_streams, false) {}

    // The next whole packet, or none at the end. outOfMemory is set when no packet could be made.
    PacketRef next(bool& outOfMemory)
    {
        outOfMemory = false;
        for (;;) {
            if (m_track >= 0 ? bool(m_ended[size_t(m_track)])
                             : std::find(m_ended.begin(), m_ended.end(), false) == m_ended.end())
                return {};
            PacketRef packet(av_packet_alloc());
            if (!packet) {
                outOfMemory = true;
                return {};
            }
            const int rc = av_read_frame(m_in, packet.get());
            ++m_reads;
            if (rc >= 0 && !(packet->flags & AV_PKT_FLAG_CORRUPT)) {
                if (!m_ended[size_t(packet->stream_index)] && (m_track < 0 || packet->stream_index == m_track))
                    return packet;
                continue;
            }
            if (rc >= 0)
                m_ended[size_t(packet->stream_index)] = true;
            // A read that failed took its sample, and says whose only when it gave the part that
            // is there. The reads go on while the tracks' indexes name samples not yet reached.
            if (m_reads >= knownSamples())
                return {};
        }
    }

private:
    int64_t knownSamples() const
    {
        int64_t samples = 0;
        for (unsigned i = 0; i < m_in->nb_streams; ++i)
            samples += avformat_index_get_entries_count(m_in->streams[i]);
        return samples;
    }

    AVFormatContext* m_in;
    int m_track;
    std::vector<bool> m_ended;
    int64_t m_reads = 0;
};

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

// The destination opened and the header written, the index first when moovFirst so that a
// player can start before the file has arrived whole.
FragmentedFileFinisher::Result openAndWriteHeader(Output& out, const QByteArray& destinationName, const QString& destination,
    bool moovFirst, QString* error)
{
    int rc = avio_open(&out.ctx->pb, destinationName.constData(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return failWith(error, QStringLiteral("Cannot open %1: %2").arg(destination, averr(rc)));
    AVDictionary* options = nullptr;
    if (moovFirst)
        av_dict_set(&options, "movflags", "faststart", 0);
    rc = avformat_write_header(out.ctx, &options);
    av_dict_free(&options);
    if (rc < 0)
        return failWith(error, QStringLiteral("Cannot write the header of %1: %2").arg(destination, averr(rc)));
    return FragmentedFileFinisher::Result::Finished;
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

struct ReencoderCodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using ReencoderCodecRef = std::unique_ptr<AVCodecContext, ReencoderCodecFree>;

struct ReencoderFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using ReencoderFrameRef = std::unique_ptr<AVFrame, ReencoderFrameFree>;

struct ReencoderScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The steps of reencodePicture: the source's picture track and its decoder, the H.264 encoder
// and the destination's track, every packet decoded, converted and coded again, and what the
// coders still hold written out. Each step returns Finished to go on.
class PictureReencoder {
public:
    using Result = FragmentedFileFinisher::Result;

    PictureReencoder(const QString& source, const QString& destination, QString* error,
                     const FragmentedFileFinisher::DrawOver& drawOver, QSize canvas)
        : m_source(source), m_destination(destination), m_error(error), m_drawOver(drawOver)
        , m_canvas(drawOver ? canvas : QSize())
    {
    }

    Result openDecoder()
    {
        const QByteArray sourceName = QFile::encodeName(m_source);
        if (QFile(m_source).size() == 0)
            return Result::NoMedia;
        const int rc = avformat_open_input(&m_in.ctx, sourceName.constData(), nullptr, nullptr);
        if (rc < 0) {
            m_in.ctx = nullptr;
            return failWith(m_error, QStringLiteral("Cannot read %1: %2").arg(m_source, averr(rc)));
        }
        if (probeOnOneThread(m_in.ctx) < 0)
            return Result::NoMedia;
        for (unsigned i = 0; i < m_in.ctx->nb_streams && m_index < 0; ++i) {
            const AVStream* stream = m_in.ctx->streams[i];
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
                m_index = int(i);
        }
        if (m_index < 0)
            return Result::NoMedia;
        m_from = m_in.ctx->streams[m_index];
        const AVCodec* decoderCodec = avcodec_find_decoder(m_from->codecpar->codec_id);
        m_encoderCodec = avcodec_find_encoder_by_name("libx264");
        if (!decoderCodec || !m_encoderCodec)
            return failWith(m_error, QStringLiteral("No coder for the picture of %1").arg(m_source));
        m_decoder.reset(avcodec_alloc_context3(decoderCodec));
        if (!m_decoder || avcodec_parameters_to_context(m_decoder.get(), m_from->codecpar) < 0)
            return failWith(m_error, QStringLiteral("Out of memory"));
        m_decoder->pkt_timebase = m_from->time_base;
        m_decoder->thread_count = 1;
        const int opened = avcodec_open2(m_decoder.get(), decoderCodec, nullptr);
        if (opened < 0)
            return failWith(m_error, QStringLiteral("Cannot decode the picture of %1: %2").arg(m_source, averr(opened)));
        // 4:2:0 wants even sizes: an odd last line or column is left out.
        m_sourceWidth = m_from->codecpar->width & ~1;
        m_sourceHeight = m_from->codecpar->height & ~1;
        m_width = m_canvas.isValid() ? m_canvas.width() & ~1 : m_sourceWidth;
        m_height = m_canvas.isValid() ? m_canvas.height() & ~1 : m_sourceHeight;
        if (m_sourceWidth < 2 || m_sourceHeight < 2 || m_width < 2 || m_height < 2)
            return failWith(m_error, QStringLiteral("The picture of %1 has no size").arg(m_source));
        return Result::Finished;
    }

    Result openEncoder()
    {
        const QByteArray destinationName = QFile::encodeName(m_destination);
        int rc = avformat_alloc_output_context2(&m_out.ctx, nullptr, "mp4", destinationName.constData());
        if (rc < 0 || !m_out.ctx)
            return failWith(m_error, QStringLiteral("Cannot create the mp4 muxer: %1").arg(averr(rc)));
        m_encoder.reset(avcodec_alloc_context3(m_encoderCodec));
        if (!m_encoder)
            return failWith(m_error, QStringLiteral("Out of memory"));
        AVCodecContext* e = m_encoder.get();
        e->width = m_width;
        e->height = m_height;
        e->pix_fmt = AV_PIX_FMT_YUV420P;
        e->time_base = m_from->time_base;
        e->framerate = m_from->r_frame_rate;
        e->gop_size = 60;
        // No reordering: each packet's decode time is its presentation time, so its length is the
        // gap to the next.
        e->max_b_frames = 0;
        e->color_primaries = AVCOL_PRI_BT709;
        e->color_trc = AVCOL_TRC_BT709;
        e->colorspace = AVCOL_SPC_BT709;
        e->color_range = AVCOL_RANGE_MPEG;
        // A repair at launch: gentle on a machine that is starting up.
        e->thread_count = 2;
        av_opt_set(e->priv_data, "preset", "veryfast", 0);
        av_opt_set(e->priv_data, "crf", "18", 0);
        if (m_out.ctx->oformat->flags & AVFMT_GLOBALHEADER)
            e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = avcodec_open2(e, m_encoderCodec, nullptr);
        if (rc < 0)
            return failWith(m_error, QStringLiteral("Cannot open the H.264 encoder: %1").arg(averr(rc)));
        m_to = avformat_new_stream(m_out.ctx, nullptr);
        if (!m_to || avcodec_parameters_from_context(m_to->codecpar, e) < 0)
            return failWith(m_error, QStringLiteral("Cannot add the picture's track"));
        m_to->time_base = e->time_base;
        m_to->avg_frame_rate = m_from->avg_frame_rate;
        if (openAndWriteHeader(m_out, destinationName, m_destination, true, m_error) != Result::Finished)
            return Result::Failed;

        m_decoded.reset(av_frame_alloc());
        m_picture.reset(av_frame_alloc());
        m_coded.reset(av_packet_alloc());
        if (!m_decoded || !m_picture || !m_coded)
            return failWith(m_error, QStringLiteral("Out of memory"));
        m_picture->format = AV_PIX_FMT_YUV420P;
        m_picture->width = m_width;
        m_picture->height = m_height;
        if (av_frame_get_buffer(m_picture.get(), 0) < 0)
            return failWith(m_error, QStringLiteral("Out of memory"));
        return Result::Finished;
    }

    // Up to the track's end, or to its first packet that cannot be read or decoded.
    Result codeEveryPacket()
    {
        bool outOfMemory = false;
        PacketReader reader(m_in.ctx, m_index);
        for (PacketRef packet = reader.next(outOfMemory); packet && !m_damaged; packet = reader.next(outOfMemory)) {
            const int64_t start = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const int sent = avcodec_send_packet(m_decoder.get(), packet.get());
            if (sent < 0) {
                m_damaged = true;  // what follows a packet that does not decode is not taken
                break;
            }
            if (start != AV_NOPTS_VALUE && packet->duration > 0)
                m_sourceEnd = m_sourceEnd == AV_NOPTS_VALUE ? start + packet->duration
                                                            : std::max(m_sourceEnd, start + packet->duration);
            if (const int rc = drainDecoder(); rc < 0)
                return failWith(m_error, QStringLiteral("Cannot code the picture of %1: %2").arg(m_source, averr(rc)));
        }
        if (outOfMemory)
            return failWith(m_error, QStringLiteral("Out of memory"));
        return Result::Finished;
    }

    // The frames the decoder and the encoder still hold, the last packet's length and the trailer;
    // NoMedia, and no file, when no frame came out.
    Result flush()
    {
        avcodec_send_packet(m_decoder.get(), nullptr);
        int rc = drainDecoder();
        if (rc < 0)
            return failWith(m_error, QStringLiteral("Cannot code the picture of %1: %2").arg(m_source, averr(rc)));
        if (m_frames == 0) {
            avio_closep(&m_out.ctx->pb);
            QFile::remove(m_destination);
            return Result::NoMedia;
        }
        if (m_damaged)
            m_sourceEnd = AV_NOPTS_VALUE;  // the last frame taken lasts a frame, not to the damage's end
        avcodec_send_frame(m_encoder.get(), nullptr);
        if ((rc = drainEncoder()) < 0 || (rc = writeHeld(m_sourceEnd)) < 0)
            return failWith(m_error, QStringLiteral("Cannot write %1: %2").arg(m_destination, averr(rc)));
        return writeTrailerAndClose(m_out, m_destination, m_error);
    }

private:
    // Each packet waits for the next, which tells its length; the last lasts to the source's end.
    int writeHeld(int64_t until)
    {
        if (!m_held)
            return 0;
        if (until != AV_NOPTS_VALUE && until > m_held->dts)
            m_held->duration = until - m_held->dts;
        else if (m_held->duration <= 0)
            m_held->duration = std::max<int64_t>(
                1, av_rescale_q(1, av_inv_q(m_from->r_frame_rate.num > 0 ? m_from->r_frame_rate : AVRational{30, 1}),
                                m_encoder->time_base));
        av_packet_rescale_ts(m_held.get(), m_encoder->time_base, m_to->time_base);
        m_held->stream_index = m_to->index;
        m_held->pos = -1;
        const int written = av_interleaved_write_frame(m_out.ctx, m_held.get());
        m_held.reset();
        return written;
    }

    // Takes every packet the encoder has ready.
    int drainEncoder()
    {
        for (;;) {
            int got = avcodec_receive_packet(m_encoder.get(), m_coded.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return 0;
            if (got < 0)
                return got;
            PacketRef next(av_packet_alloc());
            if (!next)
                return AVERROR(ENOMEM);
            av_packet_move_ref(next.get(), m_coded.get());
            if (next->dts == AV_NOPTS_VALUE)
                next->dts = next->pts;
            if ((got = writeHeld(next->dts)) < 0)
                return got;
            m_held = std::move(next);
        }
    }

    // Takes every frame the decoder has ready, converts it and hands it to the encoder.
    int drainDecoder()
    {
        for (;;) {
            int got = avcodec_receive_frame(m_decoder.get(), m_decoded.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return 0;
            if (got < 0) {
                m_damaged = true;
                return 0;
            }
            const int64_t pts = m_decoded->best_effort_timestamp;
            if ((m_decoded->flags & AV_FRAME_FLAG_CORRUPT) || pts == AV_NOPTS_VALUE) {
                av_frame_unref(m_decoded.get());
                m_damaged = true;
                return 0;
            }
            // With something to draw, the frame goes through a picture first, drawn on, and is
            // coded from that.
            const uint8_t* const* from = m_decoded->data;
            const int* fromStride = m_decoded->linesize;
            AVPixelFormat fromFormat = AVPixelFormat(m_decoded->format);
            const uint8_t* drawn[4] = {};
            int drawnStride[4] = {};
            if (m_drawOver) {
                if ((got = drawOn(pts)) < 0)
                    return got;
                drawn[0] = m_drawn.constBits();
                drawnStride[0] = int(m_drawn.bytesPerLine());
                from = drawn;
                fromStride = drawnStride;
                fromFormat = AV_PIX_FMT_BGRA;
            }
            const int fromWidth = m_drawOver ? m_width : m_sourceWidth;
            const int fromHeight = m_drawOver ? m_height : m_sourceHeight;
            m_scaler.reset(sws_getCachedContext(m_scaler.release(), fromWidth, fromHeight, fromFormat,
                                                m_width, m_height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!m_scaler)
                return AVERROR(ENOMEM);
            const int* rgb = sws_getCoefficients(SWS_CS_DEFAULT);
            sws_setColorspaceDetails(m_scaler.get(), rgb, 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
            if ((got = av_frame_make_writable(m_picture.get())) < 0)
                return got;
            sws_scale(m_scaler.get(), from, fromStride, 0, fromHeight, m_picture->data, m_picture->linesize);
            m_picture->pts = pts;
            av_frame_unref(m_decoded.get());
            if ((got = avcodec_send_frame(m_encoder.get(), m_picture.get())) < 0)
                return got;
            ++m_frames;
            if ((got = drainEncoder()) < 0)
                return got;
        }
    }

    // The decoded frame as a picture (a coded picture's own colours read as coded), handed to
    // the drawing with its time.
    int drawOn(int64_t pts)
    {
        if (m_canvas.isValid()) {
            if (m_drawn.size() != QSize(m_width, m_height))
                m_drawn = QImage(m_width, m_height, QImage::Format_ARGB32_Premultiplied);
            if (m_drawn.isNull())
                return AVERROR(ENOMEM);
            m_drawn.fill(Qt::black);
            m_drawOver(m_drawn, double(pts) * av_q2d(m_from->time_base));
            return 0;
        }
        const AVPixelFormat format = AVPixelFormat(m_decoded->format);
        m_toPicture.reset(sws_getCachedContext(m_toPicture.release(), m_width, m_height, format, m_width, m_height,
                                               AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!m_toPicture)
            return AVERROR(ENOMEM);
        const AVPixFmtDescriptor* described = av_pix_fmt_desc_get(format);
        if (described && !(described->flags & AV_PIX_FMT_FLAG_RGB)) {
            const int space = m_decoded->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU709 : int(m_decoded->colorspace);
            sws_setColorspaceDetails(m_toPicture.get(), sws_getCoefficients(space),
                                     m_decoded->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        }
        if (m_drawn.size() != QSize(m_width, m_height))
            m_drawn = QImage(m_width, m_height, QImage::Format_ARGB32_Premultiplied);
        if (m_drawn.isNull())
            return AVERROR(ENOMEM);
        uint8_t* to[4] = {m_drawn.bits(), nullptr, nullptr, nullptr};
        const int toStride[4] = {int(m_drawn.bytesPerLine()), 0, 0, 0};
        sws_scale(m_toPicture.get(), m_decoded->data, m_decoded->linesize, 0, m_height, to, toStride);
        m_drawOver(m_drawn, double(pts) * av_q2d(m_from->time_base));
        return 0;
    }

    const QString m_source;
    const QString m_destination;
    QString* m_error;
    const FragmentedFileFinisher::DrawOver& m_drawOver;
    const QSize m_canvas;  // invalid: the source's size
    std::unique_ptr<SwsContext, ReencoderScalerFree> m_toPicture;
    QImage m_drawn;

    // Freed in the reverse order: the coders' buffers, the encoder and the destination, the
    // decoder and the source.
    Input m_in;
    int m_index = -1;
    const AVStream* m_from = nullptr;
    const AVCodec* m_encoderCodec = nullptr;
    ReencoderCodecRef m_decoder;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    int m_width = 0;  // of the picture coded
    int m_height = 0;
    Output m_out;
    ReencoderCodecRef m_encoder;
    AVStream* m_to = nullptr;
    std::unique_ptr<SwsContext, ReencoderScalerFree> m_scaler;
    ReencoderFrameRef m_decoded;
    ReencoderFrameRef m_picture;
    PacketRef m_coded;
    PacketRef m_held;

    int64_t m_sourceEnd = AV_NOPTS_VALUE;
    int64_t m_frames = 0;
    bool m_damaged = false;
};

} // namespace

FragmentedFileFinisher::Result FragmentedFileFinisher::finish(const QString& source, const QString& destination,
                                                              bool moovFirst, QString* error, bool lastLastsToTrackEnd)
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
    PacketReader reader(in.ctx);
    bool outOfMemory = false;
    PacketRef first = reader.next(outOfMemory);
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
    if (openAndWriteHeader(out, destinationName, destination, moovFirst, error) != Result::Finished)
        return Result::Failed;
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
    for (PacketRef packet = std::move(first); packet; packet = reader.next(outOfMemory)) {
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
        const AVStream* stream = in.ctx->streams[i];
        const AVRational rate = stream->r_frame_rate;
        if (held[i]->duration <= 0 && rate.num > 0 && rate.den > 0)
            held[i]->duration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
        // The end the writer's fragments state for the track (a feed's last picture lasting to
        // the stop, over the ticks it lacks), on a track that starts at zero.
        if (lastLastsToTrackEnd && held[i]->dts != AV_NOPTS_VALUE && stream->duration > 0
            && (stream->start_time == AV_NOPTS_VALUE || stream->start_time == 0)
            && stream->duration - held[i]->dts > held[i]->duration)
            held[i]->duration = stream->duration - held[i]->dts;
        rc = write(std::move(held[i]));
        if (rc < 0)
            return failWith(error, QStringLiteral("Cannot write %1: %2").arg(destination, averr(rc)));
    }
    return writeTrailerAndClose(out, destination, error);
}

std::optional<double> FragmentedFileFinisher::keptSeconds(const QString& source)
{
    Input in;
    const QByteArray sourceName = QFile::encodeName(source);
    if (QFile(source).size() == 0 || avformat_open_input(&in.ctx, sourceName.constData(), nullptr, nullptr) < 0) {
        in.ctx = nullptr;
        return std::nullopt;
    }
    if (probeOnOneThread(in.ctx) < 0 || in.ctx->nb_streams == 0)
        return std::nullopt;
    // As finish copies them: a video sample lasts until the track's next one, its last one frame;
    // a sound packet as long as it says.
    std::optional<double> first, last;
    PacketReader reader(in.ctx);
    bool outOfMemory = false;
    for (PacketRef packet = reader.next(outOfMemory); packet; packet = reader.next(outOfMemory)) {
        const AVStream* stream = in.ctx->streams[packet->stream_index];
        const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (at == AV_NOPTS_VALUE)
            continue;
        const double base = av_q2d(stream->time_base);
        const double start = double(at) * base;
        double end = start + double(std::max<int64_t>(packet->duration, 0)) * base;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && packet->duration <= 0) {
            const AVRational rate = stream->r_frame_rate;
            end = start + (rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.0);
        }
        first = std::min(first.value_or(start), start);
        last = std::max(last.value_or(end), end);
    }
    if (outOfMemory || !first || !last || !(*last > *first))
        return std::nullopt;
    return *last - *first;
}

FragmentedFileFinisher::Result FragmentedFileFinisher::combine(const std::vector<Track>& tracks, const QString& destination,
                                                               QString* error)
{
    struct Source {
        Input in;
        int stream = -1;
        int out = -1;
        std::optional<PacketReader> reader;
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
        source->reader.emplace(source->in.ctx, source->stream);
        source->next = source->reader->next(outOfMemory);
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
    if (openAndWriteHeader(out, destinationName, destination, true, error) != Result::Finished)
        return Result::Failed;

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
        earliest->next = earliest->reader->next(outOfMemory);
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

FragmentedFileFinisher::Result FragmentedFileFinisher::reencodePicture(const QString& source, const QString& destination,
                                                                       QString* error, const DrawOver& drawOver,
                                                                       QSize canvas)
{
    PictureReencoder coder(source, destination, error, drawOver, canvas);
    Result result = coder.openDecoder();
    if (result == Result::Finished)
        result = coder.openEncoder();
    if (result == Result::Finished)
        result = coder.codeEveryPacket();
    if (result == Result::Finished)
        result = coder.flush();
    return result;
}

} // namespace orvel
