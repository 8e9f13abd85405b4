#include "platform/media/PassthroughExportSession.h"

#include "platform/MainThread.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <deque>
#include <optional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvel {

namespace {

QString averr(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// How long one wait for source bytes lasts before the cancel flag is looked at again.
constexpr int readPollMs = 100;
constexpr int ioBufferSize = 1 << 16;

} // namespace

struct PassthroughExportSession::State {
    QString source;
    QString destination;
    bool moovFirst = true;
    bool started = false;
    std::optional<std::pair<double, double>> range;
    std::optional<QString> audioSource;  // audio taken from here instead of the source
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.f};

    // The source is read through our own descriptor: a read that waits (a pipe, a stalled mount)
    // still sees the cancel flag, and only the named file is ever opened.
    int fd = -1;
    int64_t size = 0;  // 0: unknown
    bool seekable = false;

    static int readPacket(void* opaque, uint8_t* buf, int size)
    {
        auto* s = static_cast<State*>(opaque);
        for (;;) {
            if (s->cancel.load())
                return AVERROR_EXIT;
            pollfd p{s->fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, readPollMs);
            if (ready < 0 && errno != EINTR)
                return AVERROR(errno);
            if (ready <= 0)
                continue;
            const ssize_t n = ::read(s->fd, buf, size_t(size));
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return AVERROR(errno);
            }
            return n == 0 ? AVERROR_EOF : int(n);
        }
    }

    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* s = static_cast<State*>(opaque);
        if (whence & AVSEEK_SIZE)
            return s->seekable ? s->size : AVERROR(ENOSYS);
        if (!s->seekable)
            return AVERROR(ESPIPE);
        const off_t at = ::lseek(s->fd, off_t(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : int64_t(at);
    }

    static int interrupted(void* opaque) { return static_cast<State*>(opaque)->cancel.load() ? 1 : 0; }

    Outcome run();
};

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
void put32(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}
void put64(uint8_t* p, uint64_t v)
{
    put32(p, v >> 32);
    put32(p + 4, v & 0xffffffffu);
}

// The MPEG-4 boxes directly inside [begin, end): (type, payload begin, box end).
struct Box {
    uint32_t type;
    size_t payload;
    size_t end;
};
std::vector<Box> childBoxes(const QByteArray& bytes, size_t begin, size_t end)
{
    std::vector<Box> boxes;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    while (begin + 8 <= end) {
        uint64_t size = be32(b + begin);
        size_t header = 8;
        if (size == 1 && begin + 16 <= end) {
            size = be64(b + begin + 8);
            header = 16;
        } else if (size == 0) {
            size = end - begin;
        }
        if (size < header || size > end - begin)
            break;
        boxes.push_back({be32(b + begin + 4), begin + header, size_t(begin + size)});
        begin += size_t(size);
    }
    return boxes;
}

constexpr uint32_t fourcc(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

// The muxer ends each track's edit at the end of its last sample, and a cut keeps the samples
// after `end` that earlier pictures refer to: the edits, track and movie durations are cut back
// to `seconds` in place (the header's size does not change). False when the file cannot be
// rewritten; a file without edit lists is left alone.
bool limitPresentation(const QString& path, double seconds)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // The movie header: first at the front (moved there) or after the media data.
    QByteArray head;
    qint64 moovAt = -1;
    qint64 at = 0;
    while (at + 8 <= file.size()) {
        if (!file.seek(at))
            return false;
        const QByteArray h = file.read(16);
        if (h.size() < 8)
            return false;
        const auto* b = reinterpret_cast<const uint8_t*>(h.constData());
        uint64_t size = be32(b);
        if (size == 1 && h.size() >= 16)
            size = be64(b + 8);
        if (size == 0)
            size = uint64_t(file.size() - at);
        if (size < 8)
            return false;
        if (be32(b + 4) == fourcc("moov")) {
            if (size > (64u << 20) || !file.seek(at))
                return false;
            head = file.read(qint64(size));
            if (head.size() != qint64(size))
                return false;
            moovAt = at;
            break;
        }
        at += qint64(size);
    }
    if (moovAt < 0)
        return false;
    auto* b = reinterpret_cast<uint8_t*>(head.data());
    const size_t moovPayload = be32(b) == 1 ? 16 : 8;
    const std::vector<Box> top = childBoxes(head, moovPayload, size_t(head.size()));
    const auto mvhd = std::find_if(top.begin(), top.end(), [](const Box& x) { return x.type == fourcc("mvhd"); });
    if (mvhd == top.end())
        return false;
    const bool mvhdLong = b[mvhd->payload] == 1;
    const uint32_t timescale = be32(b + mvhd->payload + (mvhdLong ? 20 : 12));
    if (timescale == 0)
        return false;
    const uint64_t limit = uint64_t(std::llround(seconds * timescale));
    uint64_t movieDuration = 0;
    for (const Box& trak : top) {
        if (trak.type != fourcc("trak"))
            continue;
        const std::vector<Box> parts = childBoxes(head, trak.payload, trak.end);
        uint64_t editTotal = 0;
        bool edited = false;
        for (const Box& edts : parts) {
            if (edts.type != fourcc("edts"))
                continue;
            for (const Box& elst : childBoxes(head, edts.payload, edts.end)) {
                if (elst.type != fourcc("elst"))
                    continue;
                const bool longForm = b[elst.payload] == 1;
                const size_t entrySize = longForm ? 20 : 12;
                const uint32_t count = be32(b + elst.payload + 4);
                if (elst.payload + 8 + size_t(count) * entrySize > elst.end)
                    return false;
                // Empty edits (a delay) come first and count toward the limit as they stand.
                uint64_t used = 0;
                for (uint32_t i = 0; i < count; ++i) {
                    uint8_t* entry = b + elst.payload + 8 + size_t(i) * entrySize;
                    uint64_t duration = longForm ? be64(entry) : be32(entry);
                    const uint64_t room = limit > used ? limit - used : 0;
                    if (duration > room) {
                        duration = room;
                        longForm ? put64(entry, duration) : put32(entry, duration);
                    }
                    used += duration;
                }
                editTotal += used;
                edited = true;
            }
        }
        for (const Box& tkhd : parts) {
            if (tkhd.type != fourcc("tkhd") || !edited)
                continue;
            const bool longForm = b[tkhd.payload] == 1;
            uint8_t* duration = b + tkhd.payload + (longForm ? 28 : 20);
            const uint64_t old = longForm ? be64(duration) : be32(duration);
            const uint64_t now = std::min(old, editTotal);
            longForm ? put64(duration, now) : put32(duration, now);
            movieDuration = std::max(movieDuration, now);
        }
    }
    if (movieDuration == 0)
        return true;
    uint8_t* duration = b + mvhd->payload + (mvhdLong ? 24 : 16);
    const uint64_t old = mvhdLong ? be64(duration) : be32(duration);
    const uint64_t now = std::min(old, movieDuration);
    mvhdLong ? put64(duration, now) : put32(duration, now);
    return file.seek(moovAt) && file.write(head) == head.size() && file.flush();
}

} // namespace

PassthroughExportSession::Outcome PassthroughExportSession::State::run()
{
    auto fail = [](QString text) { return Outcome{Status::failed, std::move(text)}; };
    auto cancelled = [] { return Outcome{Status::cancelled, QString()}; };

    const QByteArray sourceName = QFile::encodeName(source);
    // Non-blocking open: a pipe without a writer must not hang the thread before the first read.
    fd = ::open(sourceName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("Cannot open %1: %2").arg(source, QString::fromUtf8(std::strerror(errno))));
    struct CloseFd {
        int& fd;
        ~CloseFd() { ::close(fd); }
    } closeFd{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return fail(QStringLiteral("Cannot open %1: %2").arg(source, QString::fromUtf8(std::strerror(errno))));
    if (S_ISDIR(st.st_mode))
        return fail(QStringLiteral("Cannot open %1: it is a folder").arg(source));
    if (S_ISREG(st.st_mode)) {
        seekable = true;
        size = int64_t(st.st_size);
    }

    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(ioBufferSize));
    AVIOContext* io = ioBuffer ? avio_alloc_context(ioBuffer, ioBufferSize, 0, this, &State::readPacket, nullptr, &State::seek)
                               : nullptr;
    if (!io) {
        av_free(ioBuffer);
        return fail(QStringLiteral("Out of memory"));
    }
    io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    struct FreeIo {
        AVIOContext*& io;
        ~FreeIo()
        {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    } freeIo{io};

    AVFormatContext* in = avformat_alloc_context();
    if (!in)
        return fail(QStringLiteral("Out of memory"));
    in->pb = io;
    in->flags |= AVFMT_FLAG_CUSTOM_IO;
    in->interrupt_callback = {&State::interrupted, this};
    // Only the MPEG-4 demuxer: whatever the file holds, it is never read as something that
    // points at other files or at the network.
    int rc = avformat_open_input(&in, nullptr, av_find_input_format("mov"), nullptr);
    if (rc < 0)  // frees the context
        return cancel.load() ? cancelled() : fail(QStringLiteral("Cannot read %1: %2").arg(source, averr(rc)));
    struct CloseInput {
        AVFormatContext*& in;
        ~CloseInput() { avformat_close_input(&in); }
    } closeInput{in};
    rc = avformat_find_stream_info(in, nullptr);
    if (cancel.load())
        return cancelled();
    if (rc < 0)
        return fail(QStringLiteral("Cannot read %1: %2").arg(source, averr(rc)));

    // The audio of another file over the same times: a regular local file, MPEG-4 only.
    AVFormatContext* audioIn = nullptr;
    int audioStream = -1;
    if (audioSource) {
        struct stat ast{};
        const QByteArray audioName = QFile::encodeName(*audioSource);
        if (::stat(audioName.constData(), &ast) != 0 || !S_ISREG(ast.st_mode))
            return fail(QStringLiteral("Cannot read %1").arg(*audioSource));
        AVDictionary* audioOptions = nullptr;
        av_dict_set(&audioOptions, "protocol_whitelist", "file", 0);
        rc = avformat_open_input(&audioIn, (QByteArray("file:") + audioName).constData(), av_find_input_format("mov"),
                                 &audioOptions);
        av_dict_free(&audioOptions);
        if (rc < 0)
            return fail(QStringLiteral("Cannot read %1: %2").arg(*audioSource, averr(rc)));
    }
    struct CloseAudioInput {
        AVFormatContext*& in;
        ~CloseAudioInput()
        {
            if (in)
                avformat_close_input(&in);
        }
    } closeAudioInput{audioIn};
    if (audioIn) {
        rc = avformat_find_stream_info(audioIn, nullptr);
        if (rc < 0)
            return fail(QStringLiteral("Cannot read %1: %2").arg(*audioSource, averr(rc)));
        // A file without sound gives an output without sound.
        audioStream = av_find_best_stream(audioIn, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    }

    const QByteArray destinationName = QFile::encodeName(destination);
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "mp4", destinationName.constData()) < 0 || !out)
        return Outcome{Status::unsupported, QString()};
    struct FreeOutput {
        AVFormatContext*& out;
        ~FreeOutput()
        {
            if (out->pb)
                avio_closep(&out->pb);
            avformat_free_context(out);
        }
    } freeOutput{out};

    // Source track -> output track, -1 for a track that is left out (timecode, data).
    std::vector<int> map(in->nb_streams, -1);
    av_dict_copy(&out->metadata, in->metadata, 0);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* from = in->streams[i];
        const AVMediaType type = from->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (type == AVMEDIA_TYPE_AUDIO && audioSource)
            continue;
        if (avformat_query_codec(out->oformat, from->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            return Outcome{Status::unsupported, QString()};
        AVStream* to = avformat_new_stream(out, nullptr);
        if (!to || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0)
            return fail(QStringLiteral("Out of memory"));
        to->codecpar->codec_tag = 0;
        to->time_base = from->time_base;
        to->avg_frame_rate = from->avg_frame_rate;
        to->disposition = from->disposition;
        av_dict_copy(&to->metadata, from->metadata, 0);
        // The display matrix of a rotated or mirrored track and the like.
        for (int s = 0; s < from->nb_side_data; ++s) {
            const AVPacketSideData& sd = from->side_data[s];
            if (uint8_t* data = av_stream_new_side_data(to, sd.type, sd.size))
                std::memcpy(data, sd.data, sd.size);
        }
        map[i] = to->index;
    }
    int audioOut = -1;
    if (audioStream >= 0) {
        const AVStream* from = audioIn->streams[audioStream];
        if (avformat_query_codec(out->oformat, from->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            return Outcome{Status::unsupported, QString()};
        AVStream* to = avformat_new_stream(out, nullptr);
        if (!to || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0)
            return fail(QStringLiteral("Out of memory"));
        to->codecpar->codec_tag = 0;
        to->time_base = from->time_base;
        to->disposition = from->disposition;
        audioOut = to->index;
    }
    if (out->nb_streams == 0)
        return Outcome{Status::unsupported, QString()};

    rc = avio_open(&out->pb, destinationName.constData(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return fail(QStringLiteral("Cannot write %1: %2").arg(destination, averr(rc)));
    AVDictionary* options = nullptr;
    if (moovFirst)
        av_dict_set(&options, "movflags", "+faststart", 0);
    rc = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (rc < 0)
        return Outcome{Status::unsupported, QString()};

    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return fail(QStringLiteral("Out of memory"));
    struct FreePacket {
        AVPacket*& p;
        ~FreePacket() { av_packet_free(&p); }
    } freePacket{packet};
    std::vector<int64_t> copied(in->nb_streams, 0);
    auto write = [&](AVPacket* p) -> int {
        const int from = p->stream_index;
        ++copied[size_t(from)];
        p->stream_index = map[size_t(from)];
        AVStream* inStream = in->streams[from];
        AVStream* outStream = out->streams[p->stream_index];
        if (range) {
            // The output's time 0 is the range's start; what the edit list skips lies before it.
            const int64_t shift = av_rescale_q(int64_t(std::llround(range->first * AV_TIME_BASE)), AV_TIME_BASE_Q,
                                               inStream->time_base);
            if (p->pts != AV_NOPTS_VALUE)
                p->pts -= shift;
            if (p->dts != AV_NOPTS_VALUE)
                p->dts -= shift;
        }
        av_packet_rescale_ts(p, inStream->time_base, outStream->time_base);
        p->pos = -1;
        return av_interleaved_write_frame(out, p); // takes the packet's data
    };

    // With a range, each track's packets pass a gate. Video: from the last key frame at or before
    // the start (held back until the next key frame shows it was the last), to the end, plus the
    // pictures after the end that a picture before it refers to (found when such a picture follows
    // them in decoding order). Audio: the packets that overlap the range.
    struct Gate {
        bool video = false;
        bool started = false;         // packets now go straight through
        bool done = false;
        std::vector<AVPacket*> held;  // the group of pictures that may hold the start
        std::vector<AVPacket*> after; // pictures past the end, kept until known to be needed
    };
    std::vector<Gate> gates(in->nb_streams);
    int liveGates = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        gates[i].video = in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        liveGates += map[i] >= 0;
    }
    auto freeAll = [](std::vector<AVPacket*>& list) {
        for (AVPacket*& p : list)
            av_packet_free(&p);
        list.clear();
    };
    struct FreeGates {
        std::vector<Gate>& gates;
        std::function<void(std::vector<AVPacket*>&)> freeAll;
        ~FreeGates()
        {
            for (Gate& g : gates) {
                freeAll(g.held);
                freeAll(g.after);
            }
        }
    } freeGates{gates, freeAll};
    auto flush = [&](std::vector<AVPacket*>& list) -> int {
        for (AVPacket*& p : list) {
            const int r = write(p);
            av_packet_free(&p);
            if (r < 0) {
                freeAll(list);
                return r;
            }
        }
        list.clear();
        return 0;
    };
    auto seconds = [&](int64_t ts, int stream) { return double(ts) * av_q2d(in->streams[stream]->time_base); };

    // The other file's audio, interleaved with the source's packets by time: before a source
    // packet goes out, the audio up to its decoding time does. Every audio packet stands alone,
    // so the range takes the packets that overlap it.
    AVPacket* audioPacket = audioStream >= 0 ? av_packet_alloc() : nullptr;
    struct FreeAudioPacket {
        AVPacket*& p;
        ~FreeAudioPacket() { av_packet_free(&p); }
    } freeAudioPacket{audioPacket};
    if (audioStream >= 0 && !audioPacket)
        return fail(QStringLiteral("Out of memory"));
    bool audioDone = audioStream < 0;
    bool audioPending = false;
    QString audioError;
    auto pumpAudio = [&](double until) -> int {
        const AVStream* inStream = audioStream >= 0 ? audioIn->streams[audioStream] : nullptr;
        while (!audioDone) {
            if (!audioPending) {
                const int r = av_read_frame(audioIn, audioPacket);
                if (r == AVERROR_EOF) {
                    audioDone = true;
                    break;
                }
                if (r < 0) {
                    audioError = QStringLiteral("Cannot read %1: %2").arg(*audioSource, averr(r));
                    return r;
                }
                if (audioPacket->stream_index != audioStream) {
                    av_packet_unref(audioPacket);
                    continue;
                }
                audioPending = true;
            }
            const int64_t pts = audioPacket->pts != AV_NOPTS_VALUE ? audioPacket->pts : audioPacket->dts;
            if (pts == AV_NOPTS_VALUE) {
                audioError = QStringLiteral("Cannot read %1: a sample has no time").arg(*audioSource);
                return AVERROR_INVALIDDATA;
            }
            const double at = double(pts) * av_q2d(inStream->time_base);
            if (at > until)
                break;
            audioPending = false;
            const double end = double(pts + std::max<int64_t>(audioPacket->duration, 0)) * av_q2d(inStream->time_base);
            if (range && at >= range->second - 1e-6) {
                audioDone = true;
                av_packet_unref(audioPacket);
                break;
            }
            if (range && end <= range->first + 1e-6 && audioPacket->duration > 0) {
                av_packet_unref(audioPacket);
                continue;
            }
            if (range) {
                const int64_t shift = av_rescale_q(int64_t(std::llround(range->first * AV_TIME_BASE)), AV_TIME_BASE_Q,
                                                   inStream->time_base);
                if (audioPacket->pts != AV_NOPTS_VALUE)
                    audioPacket->pts -= shift;
                if (audioPacket->dts != AV_NOPTS_VALUE)
                    audioPacket->dts -= shift;
            }
            audioPacket->stream_index = audioOut;
            av_packet_rescale_ts(audioPacket, inStream->time_base, out->streams[audioOut]->time_base);
            audioPacket->pos = -1;
            const int r = av_interleaved_write_frame(out, audioPacket);
            if (r < 0) {
                audioError = QStringLiteral("Cannot write %1: %2").arg(destination, averr(r));
                return r;
            }
        }
        return 0;
    };

    for (;;) {
        rc = av_read_frame(in, packet);
        if (cancel.load())
            return cancelled();
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return fail(QStringLiteral("Cannot read %1: %2").arg(source, averr(rc)));
        const int from = packet->stream_index;
        // A packet cut short means the file is damaged: a shorter copy would pass for the whole.
        if (packet->flags & AV_PKT_FLAG_CORRUPT)
            return fail(QStringLiteral("Cannot read %1: the file is damaged").arg(source));
        if (!audioDone && from >= 0 && size_t(from) < map.size() && map[size_t(from)] >= 0) {
            const int64_t when = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            if (when != AV_NOPTS_VALUE && pumpAudio(seconds(when, from)) < 0)
                return fail(audioError);
        }
        if (size > 0 && packet->pos >= 0)
            progress.store(std::min(1.f, float(double(packet->pos + packet->size) / double(size))));
        if (from < 0 || size_t(from) >= map.size() || map[size_t(from)] < 0) {
            av_packet_unref(packet);
            continue;
        }
        if (!range) {
            rc = write(packet);
            if (rc < 0)
                return fail(QStringLiteral("Cannot write %1: %2").arg(destination, averr(rc)));
            continue;
        }

        Gate& gate = gates[size_t(from)];
        if (gate.done) {
            av_packet_unref(packet);
            continue;
        }
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : pts;
        if (pts == AV_NOPTS_VALUE)
            return fail(QStringLiteral("Cannot read %1: a sample has no time").arg(source));
        const double start = seconds(pts, from);
        const double decodeAt = seconds(dts, from);
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        const double eps = 1e-6;
        int written = 0;
        if (!gate.video) {
            const double end = seconds(pts + std::max<int64_t>(packet->duration, 0), from);
            if (start >= range->second - eps) {
                gate.done = true;
                --liveGates;
                av_packet_unref(packet);
            } else if (end <= range->first + eps && packet->duration > 0) {
                av_packet_unref(packet);
            } else {
                written = write(packet);
            }
        } else if (!gate.started) {
            if (key && start > range->first + eps && !gate.held.empty()) {
                // A later key frame: the group held back holds the start.
                gate.started = true;
                written = flush(gate.held);
            } else if (key && start <= range->first + eps) {
                freeAll(gate.held);
            } else if (gate.held.empty() && !key) {
                av_packet_unref(packet); // before the first key frame: cannot be shown alone
                continue;
            }
            if (!gate.started) {
                // Every picture before the start is read once decoding time reaches it.
                if (decodeAt >= range->first - eps && !gate.held.empty()) {
                    gate.started = true;
                    written = flush(gate.held);
                } else {
                    gate.held.push_back(av_packet_clone(packet));
                    av_packet_unref(packet);
                    if (!gate.held.back())
                        return fail(QStringLiteral("Out of memory"));
                    continue;
                }
            }
        }
        if (written < 0)
            return fail(QStringLiteral("Cannot write %1: %2").arg(destination, averr(written)));
        if (gate.video && gate.started && packet->data) {
            if (decodeAt >= range->second - eps) {
                // Nothing later is shown before the end: what waited past it is not needed.
                freeAll(gate.after);
                gate.done = true;
                --liveGates;
                av_packet_unref(packet);
            } else if (start >= range->second - eps) {
                gate.after.push_back(av_packet_clone(packet));
                av_packet_unref(packet);
                if (!gate.after.back())
                    return fail(QStringLiteral("Out of memory"));
            } else {
                written = flush(gate.after);
                if (written >= 0)
                    written = write(packet);
            }
        }
        if (written < 0)
            return fail(QStringLiteral("Cannot write %1: %2").arg(destination, averr(written)));
        if (liveGates == 0)
            break;
    }
    if (range) {
        // A source that ends inside the range: what was held back is all there is.
        for (Gate& gate : gates) {
            if (!gate.started && !gate.held.empty()) {
                const int r = flush(gate.held);
                if (r < 0)
                    return fail(QStringLiteral("Cannot write %1: %2").arg(destination, averr(r)));
            }
            freeAll(gate.after);
        }
    }
    if (pumpAudio(std::numeric_limits<double>::infinity()) < 0)
        return fail(audioError);
    // A file whose header counts its samples (not a fragmented one) must deliver them all.
    for (unsigned i = 0; !range && i < in->nb_streams; ++i)
        if (map[i] >= 0 && in->streams[i]->nb_frames > copied[i])
            return fail(QStringLiteral("Cannot read %1: the file ends early").arg(source));
    if (range && std::all_of(copied.begin(), copied.end(), [](int64_t n) { return n == 0; }))
        return fail(QStringLiteral("Cannot read %1: nothing in the range").arg(source));
    rc = av_write_trailer(out);
    if (rc >= 0) {
        avio_flush(out->pb);
        rc = out->pb->error;
    }
    if (rc < 0)
        return fail(QStringLiteral("Cannot finish %1: %2").arg(destination, averr(rc)));
    rc = avio_closep(&out->pb);
    if (rc < 0)
        return fail(QStringLiteral("Cannot finish %1: %2").arg(destination, averr(rc)));
    if (range && !limitPresentation(destination, range->second - range->first))
        return fail(QStringLiteral("Cannot finish %1: its edit list could not be written").arg(destination));
    progress.store(1.f);
    return Outcome{Status::completed, QString()};
}

PassthroughExportSession::PassthroughExportSession(QString source, QString destination, bool moovFirst)
    : m_state(std::make_shared<State>())
{
    m_state->source = std::move(source);
    m_state->destination = std::move(destination);
    m_state->moovFirst = moovFirst;
}

PassthroughExportSession::~PassthroughExportSession() = default;

void PassthroughExportSession::setTimeRange(double start, double end)
{
    if (!m_state->started)
        m_state->range = std::make_pair(start, end);
}

void PassthroughExportSession::setAudioSource(QString path)
{
    if (!m_state->started)
        m_state->audioSource = std::move(path);
}

void PassthroughExportSession::start(std::function<void(Outcome)> done)
{
    if (m_state->started)
        return;
    m_state->started = true;
    // The thread keeps the state alive; the session object may go first.
    std::thread([state = m_state, done = std::move(done)]() mutable {
        Outcome outcome = state->run();
        runOnMain([done = std::move(done), outcome = std::move(outcome)] {
            if (done)
                done(outcome);
        });
    }).detach();
}

float PassthroughExportSession::progress() const
{
    return m_state->progress.load();
}

void PassthroughExportSession::cancelExport()
{
    m_state->cancel.store(true);
}

} // namespace orvel
