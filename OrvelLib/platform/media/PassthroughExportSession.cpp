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

    struct Copy;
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

namespace {

using Outcome = PassthroughExportSession::Outcome;
using Status = PassthroughExportSession::Status;

Outcome failed(QString text) { return Outcome{Status::failed, std::move(text)}; }
Outcome unsupported() { return Outcome{Status::unsupported, QString()}; }
Outcome cancelled() { return Outcome{Status::cancelled, QString()}; }
Outcome outOfMemory() { return failed(QStringLiteral("Out of memory")); }

constexpr double edge = 1e-6;  // seconds: times this close to a range bound count as on it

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

void freeAll(std::vector<AVPacket*>& list)
{
    for (AVPacket*& p : list)
        av_packet_free(&p);
    list.clear();
}

// A sound packet's length in its stream's time base: its own, else one codec frame. A muxer's
// first packet may carry none (its priming frame); taken as endless, it would be kept before a cut
// and the output's edit list would then skip real sound after it, putting the sound late.
int64_t soundPacketDuration(const AVPacket* p, const AVStream* stream)
{
    if (p->duration > 0)
        return p->duration;
    const AVCodecParameters* c = stream->codecpar;
    if (c->frame_size > 0 && c->sample_rate > 0)
        return av_rescale_q(c->frame_size, AVRational{1, c->sample_rate}, stream->time_base);
    return 0;
}

// Moves a packet's times so that `start` (seconds) becomes the output's time 0.
void shiftToStart(AVPacket* p, double start, AVRational timeBase)
{
    const int64_t shift = av_rescale_q(int64_t(std::llround(start * AV_TIME_BASE)), AV_TIME_BASE_Q, timeBase);
    if (p->pts != AV_NOPTS_VALUE)
        p->pts -= shift;
    if (p->dts != AV_NOPTS_VALUE)
        p->dts -= shift;
}

} // namespace

// One run of the copy: the files it holds open and where each track stands. Whatever is still
// open is released in reverse order when the run ends, however it ends. Each step returns a set
// Stop to end the run with that outcome.
struct PassthroughExportSession::State::Copy {
    using Stop = std::optional<Outcome>;

    State& s;
    AVIOContext* io = nullptr;
    AVFormatContext* in = nullptr;
    AVFormatContext* audioIn = nullptr;  // the other file's audio, when there is one
    AVFormatContext* out = nullptr;
    AVPacket* packet = nullptr;
    AVPacket* audioPacket = nullptr;
    int audioStream = -1;   // in audioIn
    int audioOut = -1;      // in out
    std::vector<int> map;   // source track -> output track, -1 for a track left out (timecode, data)
    std::vector<int64_t> copied;
    std::vector<Gate> gates;
    int liveGates = 0;
    bool audioDone = true;
    bool audioPending = false;  // audioPacket holds one read but not yet written
    QString audioError;

    explicit Copy(State& state)
        : s(state)
    {
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    ~Copy()
    {
        av_packet_free(&audioPacket);
        for (Gate& g : gates) {
            freeAll(g.held);
            freeAll(g.after);
        }
        av_packet_free(&packet);
        if (out) {
            if (out->pb)
                avio_closep(&out->pb);
            avformat_free_context(out);
        }
        if (audioIn)
            avformat_close_input(&audioIn);
        avformat_close_input(&in);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (s.fd >= 0)
            ::close(s.fd);
        s.fd = -1;
    }

    Outcome readFailed(int rc) const { return failed(QStringLiteral("Cannot read %1: %2").arg(s.source, averr(rc))); }
    Outcome writeFailed(int rc) const
    {
        return failed(QStringLiteral("Cannot write %1: %2").arg(s.destination, averr(rc)));
    }
    Outcome finishFailed(int rc) const
    {
        return failed(QStringLiteral("Cannot finish %1: %2").arg(s.destination, averr(rc)));
    }

    // The source through our own descriptor and the MPEG-4 demuxer.
    Stop openSource()
    {
        const QByteArray sourceName = QFile::encodeName(s.source);
        // Non-blocking open: a pipe without a writer must not hang the thread before the first read.
        s.fd = ::open(sourceName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st{};
        if (s.fd < 0 || ::fstat(s.fd, &st) != 0)
            return failed(QStringLiteral("Cannot open %1: %2").arg(s.source, QString::fromUtf8(std::strerror(errno))));
        if (S_ISDIR(st.st_mode))
            return failed(QStringLiteral("Cannot open %1: it is a folder").arg(s.source));
        if (S_ISREG(st.st_mode)) {
            s.seekable = true;
            s.size = int64_t(st.st_size);
        }

        auto* ioBuffer = static_cast<uint8_t*>(av_malloc(ioBufferSize));
        io = ioBuffer ? avio_alloc_context(ioBuffer, ioBufferSize, 0, &s, &State::readPacket, nullptr, &State::seek)
                      : nullptr;
        if (!io) {
            av_free(ioBuffer);
            return outOfMemory();
        }
        io->seekable = s.seekable ? AVIO_SEEKABLE_NORMAL : 0;

        in = avformat_alloc_context();
        if (!in)
            return outOfMemory();
        in->pb = io;
        in->flags |= AVFMT_FLAG_CUSTOM_IO;
        in->interrupt_callback = {&State::interrupted, &s};
        // Only the MPEG-4 demuxer: whatever the file holds, it is never read as something that
        // points at other files or at the network.
        int rc = avformat_open_input(&in, nullptr, av_find_input_format("mov"), nullptr);
        if (rc < 0) // frees the context
            return s.cancel.load() ? cancelled() : readFailed(rc);
        rc = avformat_find_stream_info(in, nullptr);
        if (s.cancel.load())
            return cancelled();
        if (rc < 0)
            return readFailed(rc);
        return {};
    }

    // The audio of another file over the same times: a regular local file, MPEG-4 only.
    Stop openAudioSource()
    {
        if (!s.audioSource)
            return {};
        const QString& path = *s.audioSource;
        struct stat ast{};
        const QByteArray audioName = QFile::encodeName(path);
        if (::stat(audioName.constData(), &ast) != 0 || !S_ISREG(ast.st_mode))
            return failed(QStringLiteral("Cannot read %1").arg(path));
        AVDictionary* audioOptions = nullptr;
        av_dict_set(&audioOptions, "protocol_whitelist", "file", 0);
        int rc = avformat_open_input(&audioIn, (QByteArray("file:") + audioName).constData(),
                                     av_find_input_format("mov"), &audioOptions);
        av_dict_free(&audioOptions);
        if (rc >= 0)
            rc = avformat_find_stream_info(audioIn, nullptr);
        if (rc < 0)
            return failed(QStringLiteral("Cannot read %1: %2").arg(path, averr(rc)));
        // A file without sound gives an output without sound.
        audioStream = av_find_best_stream(audioIn, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        audioDone = audioStream < 0;
        return {};
    }

    // An output track carrying `from` as it is; `to` is left null when out of memory.
    Stop addTrack(const AVStream* from, AVStream*& to)
    {
        if (avformat_query_codec(out->oformat, from->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            return unsupported();
        to = avformat_new_stream(out, nullptr);
        if (!to || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0)
            return outOfMemory();
        to->codecpar->codec_tag = 0;
        to->time_base = from->time_base;
        to->disposition = from->disposition;
        return {};
    }

    Stop addSourceTracks()
    {
        map.assign(in->nb_streams, -1);
        av_dict_copy(&out->metadata, in->metadata, 0);
        for (unsigned i = 0; i < in->nb_streams; ++i) {
            const AVStream* from = in->streams[i];
            const AVMediaType type = from->codecpar->codec_type;
            if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
                continue;
            if (type == AVMEDIA_TYPE_AUDIO && s.audioSource)
                continue;
            AVStream* to = nullptr;
            if (Stop stop = addTrack(from, to)) {
                if (type == AVMEDIA_TYPE_VIDEO && stop->status == Status::failed)
                    return Outcome{Status::videoTrackRefused, stop->error};
                return stop;
            }
            to->avg_frame_rate = from->avg_frame_rate;
            av_dict_copy(&to->metadata, from->metadata, 0);
            // The display matrix of a rotated or mirrored track and the like.
            for (int n = 0; n < from->nb_side_data; ++n) {
                const AVPacketSideData& sd = from->side_data[n];
                if (uint8_t* data = av_stream_new_side_data(to, sd.type, sd.size))
                    std::memcpy(data, sd.data, sd.size);
            }
            map[i] = to->index;
        }
        if (audioStream >= 0) {
            AVStream* to = nullptr;
            if (Stop stop = addTrack(audioIn->streams[audioStream], to))
                return stop;
            audioOut = to->index;
        }
        return {};
    }

    // The output file with its tracks and header written.
    Stop openOutput()
    {
        const QByteArray destinationName = QFile::encodeName(s.destination);
        if (avformat_alloc_output_context2(&out, nullptr, "mp4", destinationName.constData()) < 0 || !out)
            return Outcome{Status::noSession, QString()};
        if (Stop stop = addSourceTracks())
            return stop;
        if (out->nb_streams == 0)
            return unsupported();

        int rc = avio_open(&out->pb, destinationName.constData(), AVIO_FLAG_WRITE);
        if (rc < 0)
            return writeFailed(rc);
        AVDictionary* options = nullptr;
        if (s.moovFirst)
            av_dict_set(&options, "movflags", "+faststart", 0);
        rc = avformat_write_header(out, &options);
        av_dict_free(&options);
        if (rc < 0)
            return unsupported();
        return {};
    }

    Stop preparePackets()
    {
        packet = av_packet_alloc();
        if (!packet)
            return outOfMemory();
        copied.assign(in->nb_streams, 0);
        gates.resize(in->nb_streams);
        for (unsigned i = 0; i < in->nb_streams; ++i) {
            gates[i].video = in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            liveGates += map[i] >= 0;
        }
        audioPacket = audioStream >= 0 ? av_packet_alloc() : nullptr;
        if (audioStream >= 0 && !audioPacket)
            return outOfMemory();
        return {};
    }

    double seconds(int64_t ts, int stream) const { return double(ts) * av_q2d(in->streams[stream]->time_base); }

    int write(AVPacket* p)
    {
        const int from = p->stream_index;
        ++copied[size_t(from)];
        p->stream_index = map[size_t(from)];
        AVStream* inStream = in->streams[from];
        AVStream* outStream = out->streams[p->stream_index];
        // The output's time 0 is the range's start; what the edit list skips lies before it.
        if (s.range)
            shiftToStart(p, s.range->first, inStream->time_base);
        av_packet_rescale_ts(p, inStream->time_base, outStream->time_base);
        p->pos = -1;
        return av_interleaved_write_frame(out, p); // takes the packet's data
    }

    int flush(std::vector<AVPacket*>& list)
    {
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
    }

    // The other file's audio, interleaved with the source's packets by time: before a source
    // packet goes out, the audio up to its decoding time does. Every audio packet stands alone,
    // so the range takes the packets that overlap it.
    int pumpAudio(double until)
    {
        const AVStream* inStream = audioStream >= 0 ? audioIn->streams[audioStream] : nullptr;
        while (!audioDone) {
            if (!audioPending) {
                const int r = av_read_frame(audioIn, audioPacket);
                if (r == AVERROR_EOF) {
                    audioDone = true;
                    break;
                }
                if (r < 0) {
                    audioError = QStringLiteral("Cannot read %1: %2").arg(*s.audioSource, averr(r));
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
                audioError = QStringLiteral("Cannot read %1: a sample has no time").arg(*s.audioSource);
                return AVERROR_INVALIDDATA;
            }
            const double at = double(pts) * av_q2d(inStream->time_base);
            if (at > until)
                break;
            audioPending = false;
            const int64_t length = soundPacketDuration(audioPacket, inStream);
            const double end = double(pts + length) * av_q2d(inStream->time_base);
            if (s.range && at >= s.range->second - edge) {
                audioDone = true;
                av_packet_unref(audioPacket);
                break;
            }
            if (s.range && end <= s.range->first + edge && length > 0) {
                av_packet_unref(audioPacket);
                continue;
            }
            if (s.range)
                shiftToStart(audioPacket, s.range->first, inStream->time_base);
            audioPacket->stream_index = audioOut;
            av_packet_rescale_ts(audioPacket, inStream->time_base, out->streams[audioOut]->time_base);
            audioPacket->pos = -1;
            const int r = av_interleaved_write_frame(out, audioPacket);
            if (r < 0) {
                audioError = QStringLiteral("Cannot write %1: %2").arg(s.destination, averr(r));
                return r;
            }
        }
        return 0;
    }

    // The picture on screen at the range's start is shown from it: the held picture with the
    // latest time at or before the start is moved onto the start, when the source skipped
    // pictures there. Without this, a source whose
    // pictures skip ahead (ticks lost under load) would show nothing until its next picture, and
    // a player that starts the track at its first shown picture would run it ahead of the sound.
    void anchorStart(std::vector<AVPacket*>& held, int from) const
    {
        const double first = s.range->first;
        AVPacket* shown = nullptr;
        for (AVPacket* p : held) {
            if (p->pts == AV_NOPTS_VALUE || seconds(p->pts, from) > first + edge)
                continue;
            if (!shown || p->pts > shown->pts)
                shown = p;
        }
        // In a steady stream the next picture follows within a frame and is shown first, as a
        // seek shows it: only a picture on screen for a frame and a half or more is moved.
        const AVRational rate = in->streams[from]->avg_frame_rate;
        const double frame = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30;
        if (!shown || seconds(shown->pts, from) > first - 1.5 * frame)
            return;
        const AVRational timeBase = in->streams[from]->time_base;
        shown->pts = av_rescale_q(int64_t(std::llround(first * AV_TIME_BASE)), AV_TIME_BASE_Q, timeBase);
        if (shown->dts != AV_NOPTS_VALUE && shown->dts > shown->pts)
            shown->dts = shown->pts;
    }

    // Passes the packet just read (of a kept track) through its track's gate for the range.
    Stop passGate(int from)
    {
        const auto& [first, last] = *s.range;
        Gate& gate = gates[size_t(from)];
        if (gate.done) {
            av_packet_unref(packet);
            return {};
        }
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : pts;
        if (pts == AV_NOPTS_VALUE)
            return failed(QStringLiteral("Cannot read %1: a sample has no time").arg(s.source));
        const double start = seconds(pts, from);
        const double decodeAt = seconds(dts, from);
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        int written = 0;
        if (!gate.video) {
            const int64_t length = soundPacketDuration(packet, in->streams[from]);
            const double end = seconds(pts + length, from);
            if (start >= last - edge) {
                gate.done = true;
                --liveGates;
                av_packet_unref(packet);
            } else if (end <= first + edge && length > 0) {
                av_packet_unref(packet);
            } else {
                written = write(packet);
            }
        } else if (!gate.started) {
            if (key && start > first + edge && !gate.held.empty()) {
                // A later key frame: the group held back holds the start.
                gate.started = true;
                anchorStart(gate.held, from);
                written = flush(gate.held);
            } else if (key && start <= first + edge) {
                freeAll(gate.held);
            } else if (gate.held.empty() && !key) {
                av_packet_unref(packet); // before the first key frame: cannot be shown alone
                return {};
            }
            if (!gate.started) {
                // Every picture before the start is read once decoding time reaches it.
                if (decodeAt >= first - edge && !gate.held.empty()) {
                    gate.started = true;
                    anchorStart(gate.held, from);
                    written = flush(gate.held);
                } else {
                    gate.held.push_back(av_packet_clone(packet));
                    av_packet_unref(packet);
                    if (!gate.held.back())
                        return outOfMemory();
                    return {};
                }
            }
        }
        if (written < 0)
            return writeFailed(written);
        if (gate.video && gate.started && packet->data) {
            if (decodeAt >= last - edge) {
                // Nothing later is shown before the end: what waited past it is not needed.
                freeAll(gate.after);
                gate.done = true;
                --liveGates;
                av_packet_unref(packet);
            } else if (start >= last - edge) {
                gate.after.push_back(av_packet_clone(packet));
                av_packet_unref(packet);
                if (!gate.after.back())
                    return outOfMemory();
            } else {
                written = flush(gate.after);
                if (written >= 0)
                    written = write(packet);
            }
        }
        if (written < 0)
            return writeFailed(written);
        return {};
    }

    // The running loop: every source packet, with the other file's audio woven in by time.
    Stop copyPackets()
    {
        for (;;) {
            const int rc = av_read_frame(in, packet);
            if (s.cancel.load())
                return cancelled();
            if (rc == AVERROR_EOF)
                return {};
            if (rc < 0)
                return readFailed(rc);
            const int from = packet->stream_index;
            // A packet cut short means the file is damaged: a shorter copy would pass for the whole.
            if (packet->flags & AV_PKT_FLAG_CORRUPT)
                return failed(QStringLiteral("Cannot read %1: the file is damaged").arg(s.source));
            const bool kept = from >= 0 && size_t(from) < map.size() && map[size_t(from)] >= 0;
            if (!audioDone && kept) {
                const int64_t when = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
                if (when != AV_NOPTS_VALUE && pumpAudio(seconds(when, from)) < 0)
                    return failed(audioError);
            }
            if (s.size > 0 && packet->pos >= 0)
                s.progress.store(std::min(1.f, float(double(packet->pos + packet->size) / double(s.size))));
            if (!kept) {
                av_packet_unref(packet);
                continue;
            }
            if (!s.range) {
                if (const int r = write(packet); r < 0)
                    return writeFailed(r);
                continue;
            }
            if (Stop stop = passGate(from))
                return stop;
            if (liveGates == 0)
                return {};
        }
    }

    // What was held back, the rest of the other file's audio, the trailer and the edit list.
    Outcome finish()
    {
        if (s.range) {
            // A source that ends inside the range: what was held back is all there is.
            for (size_t i = 0; i < gates.size(); ++i) {
                Gate& gate = gates[i];
                if (!gate.started && !gate.held.empty()) {
                    anchorStart(gate.held, int(i));
                    if (const int r = flush(gate.held); r < 0)
                        return writeFailed(r);
                }
                freeAll(gate.after);
            }
        }
        if (pumpAudio(std::numeric_limits<double>::infinity()) < 0)
            return failed(audioError);
        // A file whose header counts its samples (not a fragmented one) must deliver them all.
        for (unsigned i = 0; !s.range && i < in->nb_streams; ++i)
            if (map[i] >= 0 && in->streams[i]->nb_frames > copied[i])
                return failed(QStringLiteral("Cannot read %1: the file ends early").arg(s.source));
        if (s.range && std::all_of(copied.begin(), copied.end(), [](int64_t n) { return n == 0; }))
            return failed(QStringLiteral("Cannot read %1: nothing in the range").arg(s.source));
        int rc = av_write_trailer(out);
        if (rc >= 0) {
            avio_flush(out->pb);
            rc = out->pb->error;
        }
        if (rc >= 0)
            rc = avio_closep(&out->pb);
        if (rc < 0)
            return finishFailed(rc);
        if (s.range && !limitPresentation(s.destination, s.range->second - s.range->first))
            return failed(QStringLiteral("Cannot finish %1: its edit list could not be written").arg(s.destination));
        s.progress.store(1.f);
        return Outcome{Status::completed, QString()};
    }
};

PassthroughExportSession::Outcome PassthroughExportSession::State::run()
{
    Copy copy(*this);
    if (Copy::Stop stop = copy.openSource())
        return *stop;
    if (Copy::Stop stop = copy.openAudioSource())
        return *stop;
    if (Copy::Stop stop = copy.openOutput())
        return *stop;
    if (Copy::Stop stop = copy.preparePackets())
        return *stop;
    if (Copy::Stop stop = copy.copyPackets())
        return *stop;
    return copy.finish();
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
