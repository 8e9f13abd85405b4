/*
 * Opens media files with FFmpeg and tells how readable and how complete they are, by looks of
 * rising cost: a first packet, header facts, the sample index against the file size, a decode of
 * everything. unreadable() chains the cheaper looks into one reason, and decodedEnd() turns a
 * playThrough() into a time or a refusal. No open file is passed between operations, so the file
 * may change from one look to the next. The state kept here between calls is unreadable()'s cache
 * of verdicts, guarded by a mutex.
 */
#include "platform/media/MediaFileProbe.h"

#include "platform/media/LocalMediaAsset.h"

#include <QFile>
#include <QHash>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace orvel {

namespace {

// Closes the input on every way out of a function. Don't copy it: two owners would close the same
// context.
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

std::optional<double> decodeFailure(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

} // namespace

std::optional<QString> MediaFileProbe::unreadable(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st{};
    // Asked before the cache, so a missing file gets a fresh answer each time. The type check
    // below also keeps a pipe from being opened, which could block.
    if (::stat(native.constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno)).toLower();
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a file");
    // A verdict holds for one version of the file: another file under the same path, or one that
    // is still growing, differs in one of these and is probed again.
    struct Seen {
        dev_t device;
        ino_t inode;
        off_t size;
        timespec written;
        std::optional<QString> problem;
    };
    static std::mutex lock;
    static QHash<QString, Seen> seen;
    {
        // Held for the lookup only, so a slow probe doesn't block callers asking about other
        // files. Two threads may then probe the same file; the later insert replaces the earlier
        // one.
        const std::lock_guard hold(lock);
        const auto it = seen.constFind(path);
        if (it != seen.cend() && it->device == st.st_dev && it->inode == st.st_ino && it->size == st.st_size
            && it->written.tv_sec == st.st_mtim.tv_sec && it->written.tv_nsec == st.st_mtim.tv_nsec)
            return it->problem;
    }
    std::optional<QString> problem;
    AVFormatContext* ctx = nullptr;
    if (const int opened = avformat_open_input(&ctx, native.constData(), nullptr, nullptr); opened < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(opened, text, sizeof text);
        problem = QString::fromUtf8(text).toLower();
    } else {
        bool media = false;
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVMediaType type = ctx->streams[i]->codecpar->codec_type;
            media = media || type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
        }
        // Closing frees the streams, so their types had to be read before. The looks below open
        // the file for themselves.
        avformat_close_input(&ctx);
        if (!media)
            problem = QStringLiteral("it holds no picture or sound");
        else if (!LocalMediaAsset::duration(path))
            problem = QStringLiteral("its length can't be read");
        // A copy cut right after its header (or inside its first fragment's) names a length it holds
        // none of: nothing plays.
        else if (const auto cut = cutShort(path); firstPacket(path) == Packets::none || (cut && !(cut->present > 0)))
            problem = QStringLiteral("only its header is there");
    }
    const std::lock_guard hold(lock);
    // Bounds the memory: once 257 verdicts are held, all are dropped, at the cost of probing those
    // files again.
    if (seen.size() > 256)
        seen.clear();
    // Stored with the status taken before the probe: if the file grew meanwhile, the next call
    // sees another size and probes again.
    seen.insert(path, Seen{st.st_dev, st.st_ino, st.st_size, st.st_mtim, problem});
    return problem;
}

std::optional<MediaFileProbe::Facts> MediaFileProbe::facts(const QString& path)
{
    InputFile file;
    if (!file.open(path) || avformat_find_stream_info(file.ctx, nullptr) < 0)
        return std::nullopt;
    Facts facts;
    facts.streamCount = int(file.ctx->nb_streams);
    // Container times count in AV_TIME_BASE units, 1,000,000 a second: a duration of 12,500,000 is
    // 12.5 s, and with a start of 1,500,000 the end is 14 s.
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
        // Cover art is a video stream too; counted, it could pass off its own size as the movie's.
        const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (!(video && !sawVideo) && !(par->codec_type == AVMEDIA_TYPE_AUDIO && !sawAudio))
            continue;
        double end = 0;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            // In the stream's own time base: at 1/90000, a start of 90000 and a duration of 900000
            // end at 11 s.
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
            if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
                facts.frameRate = av_q2d(stream->r_frame_rate);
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
    // Index positions are measured against this size; without one nothing can be said.
    const int64_t size = avio_size(file.ctx->pb);
    if (size <= 0)
        return std::nullopt;
    std::optional<CutShort> found;
    for (unsigned i = 0; i < file.ctx->nb_streams; ++i) {
        AVStream* stream = file.ctx->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        // No packet has been read yet, so these are the entries found while opening the file.
        const int count = avformat_index_get_entries_count(stream);
        if (count <= 0)
            continue;
        const AVIndexEntry* last = avformat_index_get_entry(stream, count - 1);
        // This stream's last sample lies inside the file; a later video stream may still be cut.
        // The first cut one gives the answer.
        if (!last || last->pos + last->size <= size)
            continue;
        // The samples lie in file order: the last one that ends inside the file is where it stops,
        // and it plays until the next one begins.
        int64_t reached = 0;
        for (int n = 0; n < count; ++n) {
            const AVIndexEntry* e = avformat_index_get_entry(stream, n);
            if (!e || e->pos + e->size > size)
                continue;
            const AVIndexEntry* next = n + 1 < count ? avformat_index_get_entry(stream, n + 1) : nullptr;
            // In a file of 1000 bytes with 400-byte samples at 0, 400 and 800, timed 0, 10 and 20,
            // the second is the last whole one and reached becomes 20, the third's time.
            reached = std::max(reached, next && next->timestamp > e->timestamp ? next->timestamp : e->timestamp);
        }
        const double base = av_q2d(stream->time_base);
        const double start = stream->start_time == AV_NOPTS_VALUE ? 0 : double(stream->start_time) * base;
        CutShort cut;
        // With no whole sample and a start of 0 or later this is 0, which unreadable() reports as
        // a file with only its header.
        cut.present = std::max(0.0, double(reached) * base - start);
        // The fallback is the time the last indexed sample begins, without that sample's own
        // length.
        cut.declared = LocalMediaAsset::duration(path).value_or(double(last->timestamp) * base - start);
        found = cut;
        break;
    }
    return found;
}

MediaFileProbe::PlayThrough MediaFileProbe::playThrough(const QString& path, const std::atomic<bool>* cancel)
{
    PlayThrough result;
    InputFile file;
    if (!file.open(path) || avformat_find_stream_info(file.ctx, nullptr) < 0)
        return result;
    // Subtracted from every frame time, so reached counts from the file's first timestamp;
    // decodedEnd() adds it back.
    const double origin = file.ctx->start_time != AV_NOPTS_VALUE ? double(file.ctx->start_time) / AV_TIME_BASE : 0.0;
    result.start = origin;
    result.declared = LocalMediaAsset::duration(path).value_or(0);

    struct Decoder {
        AVCodecContext* ctx = nullptr;
        ~Decoder() { avcodec_free_context(&ctx); }
    };
    std::vector<std::unique_ptr<Decoder>> decoders(file.ctx->nb_streams);
    bool any = false;
    for (unsigned i = 0; i < file.ctx->nb_streams; ++i) {
        AVStream* stream = file.ctx->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        stream->discard = AVDISCARD_DEFAULT;
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        auto decoder = std::make_unique<Decoder>();
        decoder->ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!decoder->ctx || avcodec_parameters_to_context(decoder->ctx, stream->codecpar) < 0) {
            // One stream without a usable decoder is a failure of the whole file for decodedEnd(),
            // even if the others play.
            ++result.failures;
            continue;
        }
        decoder->ctx->thread_count = 0;
        decoder->ctx->pkt_timebase = stream->time_base;
        // A damaged picture counts as a failure here, not something to conceal as a player would.
        decoder->ctx->err_recognition |= AV_EF_EXPLODE;
        if (avcodec_open2(decoder->ctx, codec, nullptr) < 0) {
            ++result.failures;
            continue;
        }
        // Only opened decoders are stored: an empty slot below means the stream is skipped.
        decoders[i] = std::move(decoder);
        any = true;
    }
    for (unsigned i = 0; i < file.ctx->nb_streams; ++i)
        if (!decoders[i])
            file.ctx->streams[i]->discard = AVDISCARD_ALL;
    if (!any)
        return result;
    result.opened = true;

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes every frame that is ready, since one packet may yield none or several. It has to run
    // after each packet sent: a decoder with full output refuses the next one, which would count
    // as a failure.
    const auto drain = [&](unsigned index) {
        AVCodecContext* ctx = decoders[index]->ctx;
        const AVRational base = file.ctx->streams[index]->time_base;
        for (;;) {
            const int got = avcodec_receive_frame(ctx, frame);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0) {
                ++result.failures;
                return;
            }
            if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))
                ++result.failures;
            const int64_t pts = frame->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE) {
                // Sound is measured by its samples: 1024 at 48000 Hz last about 0.021 s, so a
                // frame at 2 s reaches about 2.021 s. Other frames use the duration their packet
                // stated.
                double length = 0;
                if (ctx->codec_type == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0)
                    length = double(frame->nb_samples) / frame->sample_rate;
                else if (frame->pkt_duration > 0)
                    length = double(frame->pkt_duration) * av_q2d(base);
                result.reached = std::max(result.reached, double(pts) * av_q2d(base) + length - origin);
            }
            av_frame_unref(frame);
        }
    };
    for (;;) {
        // Relaxed order is enough, as the flag guards no other data. Frames already inside the
        // decoders are still drained after the loop.
        if (cancel && cancel->load(std::memory_order_relaxed))
            break;
        const int read = av_read_frame(file.ctx, packet);
        if (read == AVERROR_EOF)
            break;
        if (read < 0) {
            // A file cut inside a sample: nothing after it can be read.
            ++result.failures;
            break;
        }
        // As unsigned, a negative index fails the bound check, and so does a stream that appeared
        // after the decoders were set up.
        const unsigned index = unsigned(packet->stream_index);
        if (index < decoders.size() && decoders[index]) {
            if ((packet->flags & AV_PKT_FLAG_CORRUPT) || avcodec_send_packet(decoders[index]->ctx, packet) < 0)
                ++result.failures;
            else
                drain(index);
        }
        av_packet_unref(packet);
    }
    for (unsigned i = 0; i < decoders.size(); ++i) {
        if (!decoders[i])
            continue;
        // A null packet starts the flush. Decoders hold frames back for reordering and threading;
        // without this the last ones would be missing from reached.
        if (avcodec_send_packet(decoders[i]->ctx, nullptr) >= 0)
            drain(i);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return result;
}

std::optional<double> MediaFileProbe::decodedEnd(const QString& path, QString* error)
{
    const PlayThrough played = playThrough(path);
    // Checked before the failures: a file whose streams all lack a decoder has failures too, but
    // is reported as unreadable.
    if (!played.opened)
        return decodeFailure(error, QStringLiteral("cannot be read"));
    if (played.failures > 0)
        return decodeFailure(error, QStringLiteral("%1 packets or frames do not decode").arg(played.failures));
    if (!(played.reached > 0))
        return decodeFailure(error, QStringLiteral("holds no frame"));
    // Back on the file's own clock: a start of 1.5 s and a reach of 10 s give 11.5 s.
    return played.start + played.reached;
}

MediaFileProbe::Packets MediaFileProbe::firstPacket(const QString& path)
{
    InputFile file;
    if (!file.open(path))
        return Packets::unopenable;
    AVPacket* packet = av_packet_alloc();
    // Takes a packet of any stream, not just picture or sound. A read error counts as none, just
    // like the end of the file.
    const bool any = packet && av_read_frame(file.ctx, packet) >= 0;
    av_packet_free(&packet);
    return any ? Packets::some : Packets::none;
}

} // namespace orvel
