#include "platform/media/MediaMuxer.h"

#include "platform/media/FragmentedFileFinisher.h"
#include "platform/media/FragmentedMovieDuration.h"
#include "platform/media/WriterState.h"

#include "platform/FileAppender.h"
#include "platform/Logger.h"
#include "platform/ThreadPriority.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace orvel {

QString ffmpegErrorText(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

std::string writerThreadName(const AssetWriterSettings& settings)
{
    if (!settings.threadName.empty())
        return settings.threadName.substr(0, 15);
    return settings.niceIncrement > 0 ? "feed-encoder" : "asset-writer";
}

namespace {

int appendMuxerBytes(void* opaque, uint8_t* buf, int size)
{
    auto* pending = static_cast<std::vector<uint8_t>*>(opaque);
    pending->insert(pending->end(), buf, buf + size);
    return size;
}

}  // namespace

MediaMuxer::MediaMuxer(const AssetWriterSettings& settings, WriterState& state) : m_settings(settings), m_state(state) {}

MediaMuxer::~MediaMuxer()
{
    for (Stream& s : m_streams)
        av_packet_free(&s.held);
    if (!m_fmt)
        return;
    if (m_customIO) {
        av_freep(&m_customIO->buffer);
        avio_context_free(&m_customIO);
        m_fmt->pb = nullptr;
    } else if (m_fmt->pb) {
        avio_closep(&m_fmt->pb);
    }
    avformat_free_context(m_fmt);
}

QString MediaMuxer::partialPath() const
{
    return m_settings.outputPath + QStringLiteral(".partial");
}

bool MediaMuxer::open()
{
    m_fragmentedOutput = m_settings.fragmented || m_settings.crashSafe;
    if (m_settings.fragmented && !m_settings.segmentHandler && m_settings.outputPath.isEmpty()) {
        m_state.fail(QStringLiteral("A fragmented writer needs a segment handler or an output path"));
        return false;
    }
    if (!m_settings.fragmented && m_settings.outputPath.isEmpty()) {
        m_state.fail(QStringLiteral("No output path"));
        return false;
    }
    const char* muxer = m_settings.container == ContainerFormat::MOV   ? "mov"
                        : m_settings.container == ContainerFormat::M4A ? "ipod"
                                                                       : "mp4";
    const int rc = avformat_alloc_output_context2(
        &m_fmt, nullptr, muxer,
        m_settings.outputPath.isEmpty() ? nullptr : QFile::encodeName(m_settings.outputPath).constData());
    if (rc < 0 || !m_fmt) {
        m_state.fail(QStringLiteral("Cannot create the %1 muxer: %2").arg(QString::fromLatin1(muxer), ffmpegErrorText(rc)));
        return false;
    }
    return true;
}

bool MediaMuxer::wantsGlobalHeader() const
{
    return m_fmt && (m_fmt->oformat->flags & AVFMT_GLOBALHEADER);
}

int MediaMuxer::addStream(const AVCodecContext* codec, bool video, bool mirrored, int width)
{
    AVStream* stream = avformat_new_stream(m_fmt, nullptr);
    if (!stream) {
        m_state.fail(QStringLiteral("Cannot add a stream"));
        return -1;
    }
    stream->time_base = codec->time_base;
    if (video && mirrored) {
        auto* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (m) {
            av_display_rotation_set(m, 0);
            av_display_matrix_flip(m, 1, 0);
            m[6] = width * (1 << 16);  // translate back into view: x' = width - x
        }
    }
    avcodec_parameters_from_context(stream->codecpar, codec);
    if (video)
        stream->avg_frame_rate = codec->framerate;
    m_streams.push_back(Stream{stream});
    return int(m_streams.size()) - 1;
}

namespace {

// Closes a file opened on a descriptor of our own (DontCloseHandle), and the descriptor with it.
void closeWithItsDescriptor(QFile& file)
{
    if (!file.isOpen())
        return;
    const int fd = file.handle();
    file.close();
    ::close(fd);
}

}  // namespace

bool MediaMuxer::openOutput(AVDictionary** opts)
{
    if (m_fragmentedOutput) {
        // Fragments are cut by time here (see cutFragmentIfDue), not by the muxer.
        av_dict_set(opts, "movflags", "empty_moov+default_base_moof+frag_custom", 0);
        if (!m_settings.segmentHandler) {
            m_segmentPath = m_settings.fragmented ? m_settings.outputPath : partialPath();
            // Opened and closed by our own calls, not by QFile: a thread sanitizer sees only those,
            // and would take a descriptor number Qt reused for this file's.
            const int fd = ::open(QFile::encodeName(m_segmentPath).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || !m_segmentFile.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
                const QString why = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : m_segmentFile.errorString();
                if (fd >= 0)
                    ::close(fd);
                m_state.fail(QStringLiteral("Cannot open %1: %2").arg(m_segmentPath, why));
                return false;
            }
            // Written through its descriptor only: nothing waits in the file object's buffer.
            m_segmentAppender = std::make_unique<FileAppender>(
                m_segmentFile.handle(), FileAppender::Limits{size_t(32) << 20, std::chrono::seconds(10)});
        }
        const int bufSize = 1 << 16;
        auto* buf = static_cast<uint8_t*>(av_malloc(bufSize));
        m_customIO = avio_alloc_context(buf, bufSize, 1, &m_pending, nullptr, appendMuxerBytes, nullptr);
        m_customIO->seekable = 0;
        m_fmt->pb = m_customIO;
        m_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        return true;
    }
    const QString partial = partialPath();
    QFile::remove(partial);
    const int rc = avio_open(&m_fmt->pb, QFile::encodeName(partial).constData(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        m_state.fail(QStringLiteral("Cannot open %1: %2").arg(partial, ffmpegErrorText(rc)));
        return false;
    }
    if (m_settings.optimizeForNetworkUse && m_settings.container != ContainerFormat::M4A) {
        // The header pass re-reads the file by its name: point the muxer at the partial file.
        av_freep(&m_fmt->url);
        m_fmt->url = av_strdup(QFile::encodeName(partial).constData());
        av_dict_set(opts, "movflags", "faststart", 0);
    }
    return true;
}

bool MediaMuxer::writeHeader()
{
    AVDictionary* opts = nullptr;
    if (!openOutput(&opts)) {
        av_dict_free(&opts);
        return false;
    }
    const int rc = avformat_write_header(m_fmt, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        m_state.fail(QStringLiteral("Cannot write the header: %1").arg(ffmpegErrorText(rc)));
        return false;
    }
    // The muxer may have changed the stream time bases.
    m_state.status = AssetWriterStatus::Writing;
    if (m_fragmentedOutput) {
        if (m_settings.headerRoom > 0) {
            // Through the muxer's own output, so the fragment offsets it records count it.
            const std::vector<uint8_t> room = FragmentedMovieDuration::freeBox(m_settings.headerRoom);
            avio_write(m_fmt->pb, room.data(), int(room.size()));
        }
        avio_flush(m_fmt->pb);
        if (!m_pending.empty()) {
            std::vector<uint8_t> init;
            init.swap(m_pending);
            if (m_settings.segmentHandler)
                m_settings.segmentHandler(init.data(), init.size(), SegmentType::Initialization);
            else
                appendToSegmentFile(init.data(), init.size());
        }
    }
    m_nextCut = m_settings.firstFragmentDuration > 0 ? m_settings.firstFragmentDuration : m_settings.fragmentDuration;
    return m_state.writing();
}

void MediaMuxer::emitSegment(SegmentType type)
{
    if (!m_fragmentedOutput)
        return;
    avio_flush(m_fmt->pb);
    if (m_pending.empty())
        return;
    // Handed on from the buffer itself, which keeps its capacity for the next fragment: a fresh
    // buffer each fragment grew by copying and touched new memory every second.
    if (m_settings.segmentHandler)
        m_settings.segmentHandler(m_pending.data(), m_pending.size(), type);
    else if (!m_segmentFailed)
        appendToSegmentFile(m_pending.data(), m_pending.size());
    m_pending.clear();
    if (type == SegmentType::Media && !m_state.wroteFragment.exchange(true) && m_settings.niceIncrement > 0) {
        // The file's start is out: from now on the writer and its encoders give way under load.
        ThreadPriority::lowerThreadsNamed(writerThreadName(m_settings), m_settings.niceIncrement);
    }
}

void MediaMuxer::cutFragmentIfDue(int stream, const AVPacket* packet)
{
    if (packet->pts == AV_NOPTS_VALUE || stream < 0 || size_t(stream) >= m_streams.size())
        return;
    cutFragmentIfDueAt(stream, double(packet->pts) * av_q2d(m_streams[size_t(stream)].stream->time_base));
}

void MediaMuxer::cutFragmentIfDueAt(int stream, double at)
{
    if (!m_fragmentedOutput)
        return;
    const double step = std::max(0.1, m_settings.fragmentDuration);
    if (stream == 0) {
        m_firstStreamEnd = std::max(m_firstStreamEnd, at);
        if (at < m_nextCut)
            return;
        cutFragment();
        while (m_nextCut <= at)
            m_nextCut += step;
        return;
    }
    // The sound, far past a mark the picture has not reached: this fragment takes the sound that
    // waited, and the picture's frames before the mark follow in the next one.
    const double after = m_settings.soundCutsAfter;
    if (!(after > 0) || m_streams.size() < 2 || m_streams.front().stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO
        || m_streams[size_t(stream)].stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || at < m_nextCut + after
        || m_firstStreamEnd >= m_nextCut)
        return;
    cutFragment();
    // One mark on: the next fragment is cut at the next mark, by whichever gets there first.
    m_nextCut += step;
}

void MediaMuxer::cutFragment()
{
    av_interleaved_write_frame(m_fmt, nullptr);  // everything queued before the cut
    av_write_frame(m_fmt, nullptr);              // closes the fragment
    emitSegment(SegmentType::Media);
}

// A video packet waits for the next one: the muxer starts each fragment where the previous
// fragment's last sample ends by its stated length, so a frame followed by a gap (ticks without a
// picture, frames lost to a busy encoder) must state the whole gap, or every later frame moves up
// by it.
bool MediaMuxer::writePacket(int stream, AVPacket* packet, AVRational codecTimeBase, bool holdForDuration)
{
    const std::lock_guard lock(m_lock);
    Stream& s = m_streams[size_t(stream)];
    av_packet_rescale_ts(packet, codecTimeBase, s.stream->time_base);
    packet->stream_index = s.stream->index;
    if (!holdForDuration)
        return muxPacket(packet);  // audio samples follow each other without gaps
    if (!s.held && !(s.held = av_packet_alloc())) {
        m_state.fail(QStringLiteral("Cannot allocate a packet"));
        return false;
    }
    bool ok = true;
    if (s.holds) {
        if (s.held->dts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->dts > s.held->dts)
            s.held->duration = packet->dts - s.held->dts;
        s.holds = false;
        ok = muxPacket(s.held);
        // The packet that opens the next fragment is here: the fragment is whole now, not once
        // this packet's successor leaves the encoder (at a feed's start, a frame and its encoding
        // later on the disk).
        if (ok)
            cutFragmentIfDue(packet->stream_index, packet);
    }
    av_packet_unref(s.held);
    av_packet_move_ref(s.held, packet);
    s.holds = ok;
    return ok;
}

bool MediaMuxer::releaseHeldPacketBefore(int stream, int64_t nextPts, AVRational codecTimeBase)
{
    const std::lock_guard lock(m_lock);
    Stream& s = m_streams[size_t(stream)];
    if (!s.holds || s.held->dts == AV_NOPTS_VALUE)
        return true;
    const int64_t next = av_rescale_q(nextPts, codecTimeBase, s.stream->time_base);
    if (next <= s.held->dts)
        return true;
    s.held->duration = next - s.held->dts;
    s.holds = false;
    const bool ok = muxPacket(s.held);
    if (ok)
        cutFragmentIfDueAt(stream, double(next) * av_q2d(s.stream->time_base));
    return ok;
}

bool MediaMuxer::releaseHeldPacket(int stream)
{
    const std::lock_guard lock(m_lock);
    Stream& s = m_streams[size_t(stream)];
    if (!s.holds)
        return true;
    s.holds = false;
    return muxPacket(s.held);
}

bool MediaMuxer::releaseHeldPacket(int stream, int64_t lastsUntil, AVRational timeBase)
{
    const std::lock_guard lock(m_lock);
    Stream& s = m_streams[size_t(stream)];
    if (s.holds && s.held->pts != AV_NOPTS_VALUE) {
        const int64_t end = av_rescale_q(lastsUntil, timeBase, s.stream->time_base);
        if (end - s.held->pts > s.held->duration)
            s.held->duration = end - s.held->pts;
    }
    return releaseHeldPacket(stream);
}

bool MediaMuxer::dropHeldPacketFrom(int stream, int64_t pts, AVRational codecTimeBase)
{
    const std::lock_guard lock(m_lock);
    Stream& s = m_streams[size_t(stream)];
    if (!s.holds || s.held->pts == AV_NOPTS_VALUE
        || av_compare_ts(s.held->pts, s.stream->time_base, pts, codecTimeBase) < 0)
        return false;
    s.holds = false;
    av_packet_unref(s.held);
    return true;
}

bool MediaMuxer::muxPacket(AVPacket* packet)
{
    cutFragmentIfDue(packet->stream_index, packet);
    // Interleaved writing lets the muxer shift every track by the same amount when B-frames give
    // the video a negative first decode time.
    const int r = av_interleaved_write_frame(m_fmt, packet);
    av_packet_unref(packet);
    if (r < 0) {
        m_state.fail(QStringLiteral("Muxing failed: %1").arg(ffmpegErrorText(r)));
        return false;
    }
    emitSegment(SegmentType::Media);
    return true;
}

void MediaMuxer::finish()
{
    const std::lock_guard lock(m_lock);
    if (m_state.writing()) {
        const int r = av_write_trailer(m_fmt);
        if (r < 0)
            m_state.fail(QStringLiteral("Cannot write the trailer: %1").arg(ffmpegErrorText(r)));
        emitSegment(SegmentType::Media);
    }
    if (m_fragmentedOutput)
        finishFragmentedFile();
    else if (m_fmt->pb)
        finishWholeFile();
}

void MediaMuxer::cancel()
{
    const std::lock_guard lock(m_lock);
    if (m_fmt && !m_fragmentedOutput && m_fmt->pb) {
        avio_closep(&m_fmt->pb);
        QFile::remove(partialPath());
    }
    closeWithItsDescriptor(m_segmentFile);
    if (m_fragmentedOutput && !m_settings.fragmented)
        QFile::remove(m_segmentPath);
}

bool MediaMuxer::appendToSegmentFile(const uint8_t* data, size_t size)
{
    static const Logger logger = makeLogger(QStringLiteral("AssetWriter"));
    const bool wasWaiting = m_segmentAppender->state() == FileAppender::State::waiting;
    int error = 0;
    const FileAppender::State state = m_segmentAppender->append(data, size, &error);
    if (state == FileAppender::State::failed) {
        m_segmentFailed = true;
        // The file ends on its last whole fragment.
        [[maybe_unused]] const int cut = ::ftruncate(m_segmentFile.handle(), off_t(m_segmentAppender->wholeEnd()));
        m_state.fail(QStringLiteral("Cannot write %1: %2").arg(m_segmentPath, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    const QString name = QFileInfo(m_segmentPath).fileName();
    if (state == FileAppender::State::waiting && !wasWaiting)
        logger.error(QStringLiteral("The disk takes no more for now (%1): the fragments of %2 wait in memory")
                         .arg(QString::fromLocal8Bit(std::strerror(error)), name));
    else if (state == FileAppender::State::written && wasWaiting)
        logger.info(QStringLiteral("Room on the disk again: the waiting fragments of %1 are written").arg(name));
    return true;
}

// What still waits for room gets the rest of its time before the file closes.
void MediaMuxer::finishSegmentFile()
{
    if (m_segmentAppender && !m_segmentFailed && m_state.writing()) {
        int error = 0;
        FileAppender::State state;
        while ((state = m_segmentAppender->drain(&error)) == FileAppender::State::waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (state == FileAppender::State::failed) {
            m_segmentFailed = true;
            [[maybe_unused]] const int cut = ::ftruncate(m_segmentFile.handle(), off_t(m_segmentAppender->wholeEnd()));
            m_state.fail(QStringLiteral("Cannot write %1: %2").arg(m_segmentPath, QString::fromLocal8Bit(std::strerror(error))));
        }
    }
    closeWithItsDescriptor(m_segmentFile);
}

void MediaMuxer::finishFragmentedFile()
{
    finishSegmentFile();
    // A crash-safe file takes its final form now; one that failed stays fragmented, as far as it
    // got, for the launch repair.
    if (m_settings.fragmented || !m_state.writing())
        return;
    QString error;
    const bool moovFirst = m_settings.optimizeForNetworkUse && m_settings.container != ContainerFormat::M4A;
    switch (FragmentedFileFinisher::finish(m_segmentPath, m_settings.outputPath, moovFirst, &error, true)) {
    case FragmentedFileFinisher::Result::Finished:
        QFile::remove(m_segmentPath);
        break;
    case FragmentedFileFinisher::Result::NoMedia:
        // Tracks without samples: the fragmented file says just that.
        QFile::remove(m_settings.outputPath);
        if (!QFile::rename(m_segmentPath, m_settings.outputPath))
            m_state.fail(QStringLiteral("Cannot move the finished file into place"));
        break;
    case FragmentedFileFinisher::Result::Failed:
        QFile::remove(m_settings.outputPath);
        m_state.fail(error);
        break;
    }
}

void MediaMuxer::finishWholeFile()
{
    avio_flush(m_fmt->pb);
    if (m_fmt->pb->error < 0)
        m_state.fail(QStringLiteral("Cannot write the output: %1").arg(ffmpegErrorText(m_fmt->pb->error)));
    avio_closep(&m_fmt->pb);
    if (m_state.writing()) {
        QFile::remove(m_settings.outputPath);
        if (!QFile::rename(partialPath(), m_settings.outputPath))
            m_state.fail(QStringLiteral("Cannot move the finished file into place"));
    } else {
        QFile::remove(partialPath());
    }
}

}  // namespace orvel
