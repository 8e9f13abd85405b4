/*
 * Decodes one video stream of a file with FFmpeg and gives the frame on screen at an asked time as
 * a BGRA buffer. frameAt chooses between seeking and decoding on, advanceTo moves to the right
 * frame, and convert makes its pixels. Two decoded frames are held, because the start of the
 * second tells when the first ends; a seek drops both. Listing the frame times works apart from
 * this state: it opens the file itself and reads packets without decoding. Nothing here locks, so
 * calls on one decoder must not overlap.
 */
#include "platform/media/VideoFrameDecoder.h"

#include "platform/media/PixelBufferPool.h"

#include <QFile>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

namespace orvel {

namespace {
// A frame starting this little after the asked time still counts as on screen: output times on
// the 1/600 grid and source times on the stream's grid round apart by less.
constexpr double kTimeSlack = 0.0005;

// av_frame_free takes the address of a pointer and nulls it; here that is the parameter's own
// copy.
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
} // namespace

// currentTime and currentBuffer belong to current, lookaheadTime to lookahead, and the have flags
// tell whether those frames hold anything. lookahead is the frame the decoder gave right after
// current.
struct VideoFrameDecoder::Impl {
    QString path;
    Options options;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    FramePtr current{av_frame_alloc()};
    FramePtr lookahead{av_frame_alloc()};
    bool haveCurrent = false;
    bool haveLookahead = false;
    double currentTime = 0;
    double lookaheadTime = 0;
    // Time of the last frame decoded; -1 after opening and after a seek.
    double lastTime = -1;
    bool draining = false;  // the demuxer is done; the decoder is being flushed
    bool ended = false;     // no frame after current
    // current as BGRA, made when first asked for. It must be reset wherever current changes, or
    // frameAt would hand out the old picture with the new time.
    PixelBufferRef currentBuffer;
    std::unique_ptr<PixelBufferPool> pool;
    // Stands in for the length of the stream's last frame, which has no successor to measure
    // against.
    double nominalFrameDuration = 1.0 / 30;
    int64_t decoded = 0;
    int64_t seeks = 0;

    // Also runs on a half-opened Impl when open fails: FFmpeg's free functions used here accept
    // null. stream belongs to fmt and goes with it.
    ~Impl()
    {
        sws_freeContext(sws);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (fmt)
            avformat_close_input(&fmt);
    }

    double frameTime(const AVFrame* f)
    {
        int64_t ts = f->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE)
            ts = f->pts;
        if (ts == AV_NOPTS_VALUE)
            return lastTime < 0 ? 0 : lastTime + nominalFrameDuration;
        // Timestamps count time base units: 300 at 1/600 is 0.5 s.
        return double(ts) * av_q2d(stream->time_base);
    }

    // The next decoded frame into out; false at the end or on an error.
    bool decodeNext(AVFrame* out)
    {
        // Asks for a frame before feeding a packet, since one packet may yield no frame yet and
        // frames may still be waiting from earlier ones.
        for (;;) {
            const int r = avcodec_receive_frame(codec, out);
            if (r == 0) {
                ++decoded;
                lastTime = frameTime(out);
                return true;
            }
            // EAGAIN means the decoder wants more input. Other codes, such as the end of the
            // flush, finish the stream, as does EAGAIN once there is no input left.
            if (r != AVERROR(EAGAIN) || draining)
                return false;
            const int read = av_read_frame(fmt, packet);
            // A read error is treated like the end of the file. The null packet starts the flush,
            // which brings out frames the decoder still holds for reordering or in its threads.
            if (read < 0) {
                draining = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == stream->index) {
                const int sent = avcodec_send_packet(codec, packet);
                av_packet_unref(packet);
                // A damaged packet is passed over and decoding goes on with the next one.
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                    return false;
            } else {
                av_packet_unref(packet);
            }
        }
    }

    // Lands on a key frame at or before the time where it can, because the frames after it build
    // on it; the caller then decodes forward with advanceTo.
    bool seekTo(double seconds)
    {
        ++seeks;
        // Rounds down so the target does not slip past the asked time: 1.0017 s at 1/600 is 601.02
        // units and becomes 601.
        const int64_t ts = int64_t(std::floor(seconds / av_q2d(stream->time_base)));
        int r = av_seek_frame(fmt, stream->index, ts, AVSEEK_FLAG_BACKWARD);
        // Falls back to the stream's start, where ANY accepts a frame not marked as a key frame.
        if (r < 0)
            r = av_seek_frame(fmt, stream->index, stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time,
                              AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        // Without the flush the decoder could still give frames from before the seek, and one that
        // has been drained would take no more packets. This and the resets below happen after a
        // failed seek too.
        avcodec_flush_buffers(codec);
        draining = false;
        ended = false;
        haveCurrent = false;
        haveLookahead = false;
        currentBuffer.reset();
        lastTime = -1;
        return r >= 0;
    }

    // Decodes forward until current is the frame on screen at t (or the last frame).
    bool advanceTo(double t)
    {
        if (!haveCurrent) {
            if (!decodeNext(current.get()))
                return false;
            haveCurrent = true;
            currentTime = frameTime(current.get());
            currentBuffer.reset();
        }
        for (;;) {
            if (!haveLookahead) {
                if (ended)
                    return true;
                if (!decodeNext(lookahead.get())) {
                    // Remembered so that later calls keep the last frame without asking the
                    // decoder again; a seek clears it.
                    ended = true;
                    return true;
                }
                haveLookahead = true;
                lookaheadTime = frameTime(lookahead.get());
            }
            // With frames at 0, 0.0333 and 0.0667 and t = 0.0333, the limit is 0.0338: the second
            // frame moves up to current, the third lies past the limit and stays as lookahead.
            if (lookaheadTime > t + kTimeSlack)
                return true;
            // av_frame_move_ref overwrites its target without releasing it, so current is emptied
            // first. The move leaves lookahead blank for the next decode.
            av_frame_unref(current.get());
            av_frame_move_ref(current.get(), lookahead.get());
            currentTime = lookaheadTime;
            haveLookahead = false;
            currentBuffer.reset();
        }
    }

    // Uses libyuv for common formats at their own size; swscale takes scaled frames, other formats
    // and whatever libyuv refuses. Null when no buffer or scaler can be had or the scaling fails.
    PixelBufferRef convert(const AVFrame* f)
    {
        const int width = options.outputSize.isEmpty() ? f->width : options.outputSize.width();
        const int height = options.outputSize.isEmpty() ? f->height : options.outputSize.height();
        const bool resample = width != f->width || height != f->height;
        // Without a set output size the buffers follow the frame, whose size may change within a
        // stream, so the pool is then built anew.
        if (!pool || pool->width() != width || pool->height() != height)
            pool = std::make_unique<PixelBufferPool>(PixelFormat::BGRA, width, height, 0, 6);
        PixelBufferRef out = pool->makeBuffer();
        if (!out)
            return nullptr;
        uint8_t* dst = out->data(0);
        const int dstStride = out->stride(0);
        const auto format = AVPixelFormat(f->format);
        // YUVJ420P means full range by its format, whatever the range tag says.
        const bool full = f->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P;
        const bool bt709 = f->colorspace == AVCOL_SPC_BT709;
        // Only frames tagged BT.709 get its matrix; other colour spaces, the unspecified one
        // included, get BT.601.
        const libyuv::YuvConstants* matrix = bt709 ? (full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants)
                                                   : (full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants);
        int r = -1;
        // A frame to be scaled enters as NONE and matches no case, so r stays -1 and swscale does
        // colour and size in one pass.
        switch (resample ? AV_PIX_FMT_NONE : format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            r = libyuv::I420ToARGBMatrix(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2],
                                         dst, dstStride, matrix, f->width, f->height);
            break;
        case AV_PIX_FMT_NV12:
            r = libyuv::NV12ToARGBMatrix(f->data[0], f->linesize[0], f->data[1], f->linesize[1], dst, dstStride, matrix,
                                         f->width, f->height);
            break;
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            r = libyuv::I444ToARGBMatrix(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2],
                                         dst, dstStride, matrix, f->width, f->height);
            break;
        case AV_PIX_FMT_ARGB:  // QuickTime Animation: A R G B in memory
            r = libyuv::BGRAToARGB(f->data[0], f->linesize[0], dst, dstStride, f->width, f->height);
            break;
        // libyuv names channels from the top byte of a little-endian word, so its ARGB lies in
        // memory as B G R A. That makes this case a plain copy, and the one above a reversal of
        // the bytes.
        case AV_PIX_FMT_BGRA:
            r = libyuv::ARGBCopy(f->data[0], f->linesize[0], dst, dstStride, f->width, f->height);
            break;
        case AV_PIX_FMT_RGB24:  // R G B in memory: libyuv's "RAW"
            r = libyuv::RAWToARGB(f->data[0], f->linesize[0], dst, dstStride, f->width, f->height);
            break;
        default:
            break;
        }
        if (r != 0) {
            // Gives back the same context while the parameters match; otherwise it frees the old
            // one and makes another, so sws must take the result.
            sws = sws_getCachedContext(sws, f->width, f->height, format, width, height, AV_PIX_FMT_BGRA,
                                       resample ? SWS_BICUBIC : SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (!sws)
                return nullptr;
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
            const bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
            if (yuv) {
                // Matrix and source range are set by hand to match the libyuv path. The output is
                // full range; 0 and the two 1 << 16 (1.0 in 16.16 fixed point) leave brightness,
                // contrast and saturation alone.
                sws_setColorspaceDetails(sws, sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601), full ? 1 : 0,
                                         sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            }
            uint8_t* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
            int dstStrides[4] = {dstStride, 0, 0, 0};
            if (sws_scale(sws, f->data, f->linesize, 0, f->height, dstPlanes, dstStrides) <= 0)
                return nullptr;
        }
        out->pixelsChanged();
        return out;
    }
};

VideoFrameDecoder::VideoFrameDecoder(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
VideoFrameDecoder::~VideoFrameDecoder() = default;

std::unique_ptr<VideoFrameDecoder> VideoFrameDecoder::open(const QString& path, Error* error)
{
    return open(path, Options{}, error);
}

// A failure returns early and destroys impl, which releases what was opened so far. error may be
// null and is written only on failure.
std::unique_ptr<VideoFrameDecoder> VideoFrameDecoder::open(const QString& path, const Options& options, Error* error)
{
    auto fail = [&](Error e) {
        if (error)
            *error = e;
        return nullptr;
    };
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->options = options;
    AVDictionary* dict = nullptr;
    // A recording's own files: no other protocol and no references out of the file.
    av_dict_set(&dict, "protocol_whitelist", "file", 0);
    av_dict_set(&dict, "enable_drefs", "0", 0);
    // The prefix keeps a path that contains a colon from being read as a protocol name.
    const QByteArray url = "file:" + QFile::encodeName(path);
    const AVInputFormat* format = options.movDemuxerOnly ? av_find_input_format("mov") : nullptr;
    const int opened = avformat_open_input(&impl->fmt, url.constData(), format, &dict);
    // FFmpeg takes out the options it used and leaves the rest in dict, which is freed here
    // whether or not the opening worked.
    av_dict_free(&dict);
    if (opened < 0) {
        impl->fmt = nullptr;
        return fail(Error::unopenable);
    }
    if (avformat_find_stream_info(impl->fmt, nullptr) < 0)
        return fail(Error::unopenable);
    const AVCodec* decoder = nullptr;
    int index = options.streamIndex;
    // A negative index leaves the choice to FFmpeg; a given one must exist and be a video stream.
    if (index < 0) {
        index = av_find_best_stream(impl->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (index < 0)
            return fail(index == AVERROR_DECODER_NOT_FOUND ? Error::decoderUnavailable : Error::noVideoStream);
    } else {
        if (index >= int(impl->fmt->nb_streams) || impl->fmt->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            return fail(Error::noVideoStream);
        decoder = avcodec_find_decoder(impl->fmt->streams[index]->codecpar->codec_id);
        if (!decoder)
            return fail(Error::decoderUnavailable);
    }
    impl->stream = impl->fmt->streams[index];
    // The demuxer drops the other streams' packets itself, which spares decodeNext from going
    // through them.
    for (unsigned i = 0; i < impl->fmt->nb_streams; ++i) {
        if (int(i) != index)
            impl->fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    impl->codec = avcodec_alloc_context3(decoder);
    if (!impl->codec || avcodec_parameters_to_context(impl->codec, impl->stream->codecpar) < 0)
        return fail(Error::decoderUnavailable);
    impl->codec->thread_count = options.threads;
    // Frame threading makes the decoder take in several packets before its first frame, which the
    // loop in decodeNext allows for.
    impl->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    impl->codec->pkt_timebase = impl->stream->time_base;
    if (avcodec_open2(impl->codec, decoder, nullptr) < 0)
        return fail(Error::decoderUnavailable);
    impl->packet = av_packet_alloc();
    if (!impl->packet || !impl->current || !impl->lookahead)
        return fail(Error::decoderUnavailable);
    // Prefers the average rate and inverts it: 30000/1001 gives about 0.03337 s. Without a usable
    // rate the default of 1/30 s stays.
    const AVRational rate = impl->stream->avg_frame_rate.num > 0 ? impl->stream->avg_frame_rate : impl->stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        impl->nominalFrameDuration = av_q2d(av_inv_q(rate));
    return std::unique_ptr<VideoFrameDecoder>(new VideoFrameDecoder(std::move(impl)));
}

// Start times in seconds, ascending and without repeats; empty when the file cannot be opened or
// has no such video stream. A packet without a presentation time counts by its decode time.
std::vector<double> VideoFrameDecoder::frameTimes(const QString& path, const Options& options)
{
    std::vector<double> times;
    AVFormatContext* fmt = nullptr;
    AVDictionary* dict = nullptr;
    av_dict_set(&dict, "protocol_whitelist", "file", 0);
    av_dict_set(&dict, "enable_drefs", "0", 0);
    const QByteArray url = "file:" + QFile::encodeName(path);
    const AVInputFormat* format = options.movDemuxerOnly ? av_find_input_format("mov") : nullptr;
    const int opened = avformat_open_input(&fmt, url.constData(), format, &dict);
    av_dict_free(&dict);
    if (opened < 0)
        return times;
    AVPacket* packet = av_packet_alloc();
    int index = options.streamIndex;
    if (avformat_find_stream_info(fmt, nullptr) >= 0 && packet) {
        if (index < 0)
            index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index >= 0 && index < int(fmt->nb_streams) && fmt->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            for (unsigned i = 0; i < fmt->nb_streams; ++i)
                if (int(i) != index)
                    fmt->streams[i]->discard = AVDISCARD_ALL;
            const AVRational base = fmt->streams[index]->time_base;
            while (av_read_frame(fmt, packet) >= 0) {
                const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (packet->stream_index == index && ts != AV_NOPTS_VALUE)
                    times.push_back(double(ts) * av_q2d(base));
                av_packet_unref(packet);
            }
        }
    }
    av_packet_free(&packet);
    avformat_close_input(&fmt);
    // Packets come in decode order, so B-frames give times such as 0, 0.1, 0.033, 0.067. Sorting
    // must come first, as unique removes only neighbouring repeats.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

// Small steps forward decode on; a step back or a jump beyond seekAheadThreshold seeks. A time
// past the end gives the last frame.
std::optional<VideoFrameDecoder::Frame> VideoFrameDecoder::frameAt(double seconds)
{
    // NaN would fail the comparisons below, and an infinite time cannot become a timestamp for the
    // seek.
    if (!std::isfinite(seconds))
        return std::nullopt;
    Impl& s = *d;
    // With current at 2.0, a request for 1.9997 is not behind: the slack brings it to 2.0002.
    const bool behind = s.haveCurrent && seconds + kTimeSlack < s.currentTime;
    const double start = s.stream->start_time == AV_NOPTS_VALUE ? 0 : double(s.stream->start_time) * av_q2d(s.stream->time_base);
    // A lookahead past the target shows that current is still on screen, so a long gap needs no
    // seek: current at 1 s and lookahead at 9 s already answer 8 s.
    const bool farAhead = s.haveCurrent ? seconds - s.currentTime > s.options.seekAheadThreshold
            && !(s.haveLookahead && s.lookaheadTime > seconds + kTimeSlack)
        // A fresh decoder asked for a late time (a trimmed start, a thumbnail) seeks rather than
        // decoding every frame from the start.
        : s.lastTime < 0 && seconds - start > s.options.seekAheadThreshold;
    // A failed seek leaves the demuxer where it was: decoding on still reaches later times.
    if (behind || farAhead)
        s.seekTo(seconds);
    if (!s.advanceTo(seconds))
        return std::nullopt;
    if (behind || farAhead) {
        // The demuxer finds key frames by decode time; with B-frames and no edit list (fragmented
        // files) the key frame it lands on can show after the target. Step back until the frame
        // on screen starts at or before it, or the stream's start is reached.
        for (double back = 1.0; s.haveCurrent && s.currentTime > seconds + kTimeSlack && seconds - back / 2 > start && back <= 64;
             back *= 2) {
            // The step doubles up to 64 s, each time from the asked time. For 10 s with the start
            // at 0 it tries 9, 8, 6, 2 and then 0; the half step in the condition is what lets the
            // start itself be tried.
            s.seekTo(std::max(seconds - back, start));
            if (!s.advanceTo(seconds))
                return std::nullopt;
        }
    }
    // Repeated requests for the same frame share one buffer instead of converting again.
    if (!s.currentBuffer)
        s.currentBuffer = s.convert(s.current.get());
    if (!s.currentBuffer)
        return std::nullopt;
    Frame frame;
    frame.buffer = s.currentBuffer;
    frame.time = s.currentTime;
    // advanceTo leaves no lookahead only when the stream has ended, so the nominal length is used
    // for the last frame.
    frame.duration = s.haveLookahead ? s.lookaheadTime - s.currentTime : s.nominalFrameDuration;
    return frame;
}

// The stream's stated size, before any transform; the buffers from frameAt differ from it when an
// output size is set.
QSize VideoFrameDecoder::size() const
{
    return QSize(d->stream->codecpar->width, d->stream->codecpar->height);
}

VideoTransform VideoFrameDecoder::transform() const
{
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(d->stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return VideoTransform::fromDisplayMatrix(matrix, size);
}

double VideoFrameDecoder::duration() const
{
    if (d->stream->duration != AV_NOPTS_VALUE && d->stream->duration > 0)
        return double(d->stream->duration) * av_q2d(d->stream->time_base);
    if (d->fmt->duration != AV_NOPTS_VALUE && d->fmt->duration > 0)
        return double(d->fmt->duration) / AV_TIME_BASE;
    return 0;
}

// The nominal rate, so 30 when the stream states none.
double VideoFrameDecoder::frameRate() const
{
    return d->nominalFrameDuration > 0 ? 1.0 / d->nominalFrameDuration : 0;
}

int VideoFrameDecoder::streamIndex() const { return d->stream->index; }
QString VideoFrameDecoder::path() const { return d->path; }
// Both counts run for the decoder's whole life; this one includes frames decoded only to get past
// them.
int64_t VideoFrameDecoder::decodedFrameCount() const { return d->decoded; }
int64_t VideoFrameDecoder::seekCount() const { return d->seeks; }

} // namespace orvel
