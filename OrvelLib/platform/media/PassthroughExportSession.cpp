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
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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
        if (size > 0 && packet->pos >= 0)
            progress.store(std::min(1.f, float(double(packet->pos + packet->size) / double(size))));
        if (from < 0 || size_t(from) >= map.size() || map[size_t(from)] < 0) {
            av_packet_unref(packet);
            continue;
        }
        ++copied[size_t(from)];
        packet->stream_index = map[size_t(from)];
        av_packet_rescale_ts(packet, in->streams[from]->time_base, out->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        rc = av_interleaved_write_frame(out, packet);  // takes the packet's data
        if (rc < 0)
            return fail(QStringLiteral("Cannot write %1: %2").arg(destination, averr(rc)));
    }
    // A file whose header counts its samples (not a fragmented one) must deliver them all.
    for (unsigned i = 0; i < in->nb_streams; ++i)
        if (map[i] >= 0 && in->streams[i]->nb_frames > copied[i])
            return fail(QStringLiteral("Cannot read %1: the file ends early").arg(source));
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
