#include "platform/media/TrackEncoder.h"

#include "platform/media/AnimationFrameEncoder.h"
#include "platform/media/FrameGrid.h"
#include "platform/media/MediaMuxer.h"
#include "platform/media/PixelBufferPool.h"
#include "platform/media/PixelConversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

namespace orvel {

// --- TrackEncoder --------------------------------------------------------------------------------

TrackEncoder::TrackEncoder(MediaMuxer& muxer, WriterState& state) : m_muxer(muxer), m_state(state) {}

TrackEncoder::~TrackEncoder()
{
    avcodec_free_context(&m_codec);
    av_packet_free(&m_packet);
}

bool TrackEncoder::addStream(bool video, bool mirrored, int width)
{
    m_video = video;
    m_stream = m_muxer.addStream(m_codec, video, mirrored, width);
    return m_stream >= 0;
}

bool TrackEncoder::drainPackets()
{
    for (;;) {
        const int r = avcodec_receive_packet(m_codec, m_packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0) {
            m_state.fail(QStringLiteral("Encoding failed: %1").arg(ffmpegErrorText(r)));
            return false;
        }
        if (!preparePacket(m_packet)) {
            av_packet_unref(m_packet);
            continue;
        }
        if (!m_muxer.writePacket(m_stream, m_packet, m_codec->time_base, m_video))
            return false;
        packetWritten();
    }
}

// --- VideoTrackEncoder ---------------------------------------------------------------------------

namespace {

// Lossless ARGB; each frame codes only the lines that changed since the one before, and a key
// frame on the interval bounds what a damaged file loses.
void configureAnimation(AVCodecContext* c, const VideoInputSettings& v)
{
    c->pix_fmt = AV_PIX_FMT_ARGB;
    c->colorspace = AVCOL_SPC_RGB;
    c->color_range = AVCOL_RANGE_JPEG;
    c->gop_size = v.keyFrameInterval > 0 ? v.keyFrameInterval : std::max(1, int(std::lround(v.frameRate * 2)));
    c->thread_count = 1;
}

void configureProRes(AVCodecContext* c, const VideoInputSettings& v)
{
    c->pix_fmt = AV_PIX_FMT_YUVA444P10LE;
    c->profile = 4;  // 4444
    av_opt_set(c->priv_data, "vendor", "apl0", 0);
    av_opt_set_int(c->priv_data, "alpha_bits", 16, 0);
    // A fixed quantiser of 1, which the encoder's own rate control settles on for 4444 anyway:
    // searching for it per slice costs four fifths of the encoding time and keeps a 1080p feed far
    // below 30 frames a second.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = 1 * FF_QP2LAMBDA;
    // Frames are encoded independently, so frame threads scale; slice threads would only split the
    // rate search, which the fixed quantiser skips. Each thread keeps a frame (16 MB at 1080p) in
    // flight, hence the cap.
    c->thread_type = FF_THREAD_FRAME;
    c->thread_count = v.encoderThreads > 0 ? v.encoderThreads : std::clamp(av_cpu_count(), 2, 4);
}

void configureH264(AVCodecContext* c, const VideoInputSettings& v)
{
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->profile = FF_PROFILE_H264_HIGH;
    c->bit_rate = v.averageBitRate;
    if (v.maxBitRate > 0) {
        c->rc_max_rate = v.maxBitRate;
        c->rc_buffer_size = int(std::min<int64_t>(v.maxBitRate, INT32_MAX));
    }
    c->gop_size = v.keyFrameInterval > 0 ? v.keyFrameInterval : std::max(1, int(std::lround(v.frameRate * 2)));
    c->keyint_min = c->gop_size;
    c->max_b_frames = std::max(0, v.maxBFrames);
    c->thread_count = std::max(0, v.encoderThreads);
    av_opt_set(c->priv_data, "preset", v.preset.c_str(), 0);
    av_opt_set(c->priv_data, "profile", "high", 0);
    // Key frames exactly on the interval: a scene cut must not shift the grid. No look-ahead
    // thread of its own: its frames would be more memory and delay.
    std::string params = "scenecut=0:sync-lookahead=0";
    if (v.sliceThreads)
        params += ":sliced-threads=1";
    if (v.lookAheadFrames >= 0)
        params += ":rc-lookahead=" + std::to_string(v.lookAheadFrames);
    if (!v.presetOverrides.empty())
        params += ":" + v.presetOverrides;
    av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
}

using SteadyClock = std::chrono::steady_clock;

int64_t nanosecondsSince(SteadyClock::time_point from)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - from).count();
}

}  // namespace

VideoTrackEncoder::VideoTrackEncoder(MediaMuxer& muxer, WriterState& state, const VideoInputSettings& settings, int width,
                                     int height)
    : TrackEncoder(muxer, state), m_settings(settings), m_width(width), m_height(height), m_pictures(state)
{
}

VideoTrackEncoder::~VideoTrackEncoder()
{
    av_frame_free(&m_frame);
}

bool VideoTrackEncoder::open()
{
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    const VideoInputSettings& v = m_settings;
    const bool prores = v.codec == VideoCodec::ProRes4444;
    const bool animation = v.codec == VideoCodec::QuickTimeAnimation;
    const char* encoderName = prores ? "prores_ks" : animation ? "qtrle" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec) {
        m_state.fail(QStringLiteral("Video encoder %1 is not available").arg(QString::fromLatin1(encoderName)));
        return false;
    }
    m_codec = avcodec_alloc_context3(codec);
    AVCodecContext* c = m_codec;
    c->width = m_width;
    c->height = m_height;
    const AVRational fr = av_d2q(v.frameRate, 100000);
    const AVRational frameTb = av_inv_q(fr);
    m_frameTbNum = frameTb.num;
    m_frameTbDen = frameTb.den;
    c->framerate = fr;
    c->time_base = v.snapToFrameGrid ? frameTb : AVRational{1, 90000};
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    if (animation)
        configureAnimation(c, v);
    else if (prores)
        configureProRes(c, v);
    else
        configureH264(c, v);
    if (!prores)
        m_keyInterval = c->gop_size;
    if (m_muxer.wantsGlobalHeader())
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        m_state.fail(QStringLiteral("Cannot open the video encoder: %1").arg(ffmpegErrorText(rc)));
        return false;
    }
    if (animation) {
        // Opened for the stream's parameters only: the frames are coded by our own coder straight
        // from the BGRA frames, with no converted copies.
        m_animation = std::make_shared<AnimationFrameEncoder>(c->width, c->height);
        // The average rate above which colours may be a little off; 0 keeps every frame lossless.
        if (v.averageBitRate > 0)
            m_animation->setRateCap(double(v.averageBitRate) / 8.0 / std::max(1.0, v.frameRate), std::max(1, m_keyInterval));
    }
    return m_pictures.open(c, animation != false) && addStream(true, v.mirrored, m_width);
}

AssetWriter::VideoEncoderTimes VideoTrackEncoder::times() const
{
    return AssetWriter::VideoEncoderTimes{m_encoded.load(), m_convertNs.load(), m_encodeNs.load(), m_shared.load(),
                                          m_pictures.allocations()};
}

// A frame on the grid lasts at least one slot (the muxer stretches it over a gap after it). Left
// unset, the muxer would guess the last frame's duration from the gap before it, which after
// dropped frames runs the track on past the session's end.
bool VideoTrackEncoder::preparePacket(AVPacket* packet)
{
    m_framesInCodec = std::max<int64_t>(0, m_framesInCodec - 1);
    // Without B-frames packets leave in the order their frames came.
    if (packet->pts == AV_NOPTS_VALUE) {
        if (!m_timesInCodec.empty())
            m_timesInCodec.pop_front();
    }
    while (!m_timesInCodec.empty() && packet->pts != AV_NOPTS_VALUE && m_timesInCodec.front() <= packet->pts)
        m_timesInCodec.pop_front();
    if (packet->pts != AV_NOPTS_VALUE && packet->pts >= m_leaveOutFrom) {
        --m_encoded;
        return false;
    }
    if (m_settings.snapToFrameGrid && packet->duration <= 0)
        packet->duration = 1;
    return true;
}

// The packet the muxer now holds lasts until the next frame's, and without B-frames that is the
// oldest frame still in the codec: the packet, and the fragment it may close, go to the disk at
// once rather than when that frame's packet leaves the codec. An encoder that looks ahead (the
// composite's) holds a few frames, and every fragment waited for the look-ahead to fill again
// and a frame more to be coded, a tenth of a second and more of each file's end at a kill.
void VideoTrackEncoder::packetWritten()
{
    // A frame in the codec past the session's end (taken before the end was known) is left out:
    // the packet would last beyond the end. It waits for the finish, which ends it there.
    if (m_animation || m_settings.maxBFrames > 0 || m_timesInCodec.empty() || m_timesInCodec.front() >= m_leaveOutFrom
        || m_timesInCodec.front() > m_endSlotSeen)
        return;
    m_muxer.releaseHeldPacketBefore(m_stream, m_timesInCodec.front(), m_codec->time_base);
}

// The frame's time in the encoder's time base, or false for a frame that is dropped: one past the
// session's end, before its start, or whose grid slot is taken.
bool VideoTrackEncoder::takeSlot(MediaTime pts, const WriterSession& session, int64_t& ts)
{
    const MediaTime rel = pts - session.start;
    if (!rel.isValid() || rel < MediaTime::zero()) {
        ++m_dropped;
        return false;
    }
    if (m_settings.snapToFrameGrid) {
        // A recording's ticks come already placed on the grid, the same slot in every file
        // (FrameGrid); other frames are placed here by the same rule.
        const std::optional<int64_t> slot = FrameGrid::nextSlot(rel.seconds() * m_frameTbDen / m_frameTbNum,
                                                                m_lastSlot == INT64_MIN ? std::nullopt : std::optional<int64_t>(m_lastSlot));
        if (!slot) {
            ++m_dropped;
            return false;
        }
        ts = *slot;
    } else {
        ts = av_rescale_q(rel.value, AVRational{1, rel.timescale}, m_codec->time_base);
    }
    if (ts <= m_lastSlot) {
        ++m_dropped;
        return false;
    }
    // A tick just before an end that falls between slots rounds to the slot at the end: left out,
    // as the track ends where a track that missed that tick is held to.
    if (const std::optional<int64_t> end = endSlot(session); end && ts >= *end)
        return false;
    m_lastSlot = ts;
    return true;
}

// The first slot past the session's end on the frame grid; none without an end or the grid.
std::optional<int64_t> VideoTrackEncoder::endSlot(const WriterSession& session) const
{
    if (!m_settings.snapToFrameGrid || !session.end.isValid())
        return std::nullopt;
    const MediaTime rel = session.end - session.start;
    if (!rel.isValid())
        return std::nullopt;
    return int64_t(std::llround(rel.seconds() * m_frameTbDen / m_frameTbNum));
}

void VideoTrackEncoder::encode(const PixelBufferRef& src, MediaTime pts, const WriterSession& session)
{
    if (const std::optional<int64_t> end = endSlot(session))
        m_endSlotSeen = *end;
    if (session.end.isValid() && pts >= session.end)
        return;
    int64_t ts = 0;
    if (!takeSlot(pts, session, ts))
        return;
    // Every frame sent so far is out of the codec, so this one comes out next: the muxer's held
    // frame lasts until it and its fragment can go to the disk now, not after this frame's
    // conversion and coding, which on a starved encoder was a fifth of a second and more.
    if (m_framesInCodec == 0 && m_settings.maxBFrames <= 0)
        m_muxer.releaseHeldPacketBefore(m_stream, ts, m_codec->time_base);
    const SteadyClock::time_point start = SteadyClock::now();
    if (m_animation) {
        encodeAnimation(src, ts);
        m_encodeNs += nanosecondsSince(start);
        return;
    }
    bool shared = false;
    const bool converted = m_pictures.convert(src, m_frame, shared);
    const SteadyClock::time_point encodeStart = SteadyClock::now();
    m_convertNs += std::chrono::duration_cast<std::chrono::nanoseconds>(encodeStart - start).count();
    if (!converted) {
        m_state.fail(QStringLiteral("Cannot allocate a video frame"));
        return;
    }
    if (shared)
        ++m_shared;
    if (!sendFrame(ts))
        return;
    ++m_encoded;
    drainPackets();
    m_encodeNs += nanosecondsSince(encodeStart);
}

// Hands the converted m_frame to the codec at ts. Key frames sit on the time grid (every interval
// of slots), so frames lost to a busy encoder do not stretch the distance between them.
bool VideoTrackEncoder::sendFrame(int64_t ts)
{
    m_frame->pts = ts;
    m_frame->pict_type = AV_PICTURE_TYPE_NONE;
    if (m_settings.snapToFrameGrid && m_keyInterval > 0) {
        const int64_t period = ts / m_keyInterval;
        if (period != m_lastKeyPeriod) {
            m_frame->pict_type = AV_PICTURE_TYPE_I;
            m_lastKeyPeriod = period;
        }
    }
    const int r = avcodec_send_frame(m_codec, m_frame);
    if (r < 0) {
        m_state.fail(QStringLiteral("Encoding failed: %1").arg(ffmpegErrorText(r)));
        return false;
    }
    ++m_framesInCodec;
    m_timesInCodec.push_back(ts);
    return true;
}

// src as a BGRA frame at the encoder's size (give or take the odd pixel cropped); null when it
// cannot be converted.
PixelBufferRef VideoTrackEncoder::animationInput(const PixelBufferRef& src)
{
    const int width = m_codec->width, height = m_codec->height;
    if (src->format() == PixelFormat::BGRA && src->width() >= width && src->height() >= height
        && src->width() <= width + 1 && src->height() <= height + 1)
        return src;
    PixelBufferRef bgra = src;
    if (src->format() != PixelFormat::BGRA) {
        bgra = PixelBuffer::create(PixelFormat::BGRA, src->width(), src->height());
        if (bgra && !convertPixels(*src, *bgra))
            bgra.reset();
    }
    if (!m_animationPool)
        m_animationPool = std::make_shared<PixelBufferPool>(PixelFormat::BGRA, width, height, 0, 2);
    PixelBufferRef frame = m_animationPool->makeBuffer();
    if (!bgra || !frame || !scaleBGRA(*bgra, QRect(0, 0, bgra->width(), bgra->height()), *frame))
        return nullptr;
    return frame;
}

void VideoTrackEncoder::encodeAnimation(const PixelBufferRef& src, int64_t ts)
{
    const VideoInputSettings& v = m_settings;
    const PixelBufferRef frame = animationInput(src);
    if (!frame) {
        m_state.fail(QStringLiteral("Cannot convert the frame's pixels"));
        return;
    }
    // Key frames on the time grid when the frames keep to it, else every interval of frames.
    bool key = !m_animationPrevious || m_framesSinceKey >= m_keyInterval;
    if (v.snapToFrameGrid && m_keyInterval > 0) {
        const int64_t period = ts / m_keyInterval;
        key = key || period != m_lastKeyPeriod;
        if (key)
            m_lastKeyPeriod = period;
    }
    if (v.averageBitRate > 0) {
        // The cap is a rate in time: a frame after dropped ones may spend their share.
        const double frameSeconds = double(m_frameTbNum) / double(m_frameTbDen);
        const double intervals = m_animationLastTs == INT64_MIN
                                     ? 1.0
                                     : double(ts - m_animationLastTs) * av_q2d(m_codec->time_base) / frameSeconds;
        m_animationLastTs = ts;
        m_animation->encodeCapped(*frame, key, m_animationBytes, intervals);
    } else {
        m_animation->encode(*frame, key ? nullptr : m_animationPrevious.get(), m_animationBytes);
    }
    m_animationPrevious = frame;
    m_framesSinceKey = key ? 1 : m_framesSinceKey + 1;
    av_packet_unref(m_packet);
    if (av_new_packet(m_packet, int(m_animationBytes.size())) < 0) {
        m_state.fail(QStringLiteral("Cannot allocate a packet"));
        return;
    }
    std::memcpy(m_packet->data, m_animationBytes.data(), m_animationBytes.size());
    m_packet->pts = m_packet->dts = ts;
    if (v.snapToFrameGrid)
        m_packet->duration = 1;
    if (key)
        m_packet->flags |= AV_PKT_FLAG_KEY;
    ++m_encoded;
    m_muxer.writePacket(m_stream, m_packet, m_codec->time_base, true);
}

// A video that ends before the session's end (its last frames were lost to a busy machine)
// repeats its last picture in every slot up to the end, so it lasts until the stop like every
// other track and keeps its constant rate.
void VideoTrackEncoder::holdLastFrameToSessionEnd(const WriterSession& session)
{
    const std::optional<int64_t> end = endSlot(session);
    if (!end || m_lastSlot == INT64_MIN
        || !(m_animation ? m_animationPrevious != nullptr : m_frame->buf[0] != nullptr))
        return;
    while (m_lastSlot + 1 < *end && m_state.writing()) {
        ++m_lastSlot;
        if (m_animation) {
            const PixelBufferRef last = m_animationPrevious;
            encodeAnimation(last, m_lastSlot);
            continue;
        }
        if (!sendFrame(m_lastSlot))
            return;
        drainPackets();
    }
}

void VideoTrackEncoder::finish(const WriterSession& session)
{
    if (m_ended)
        return;
    m_ended = true;
    if (!m_settings.holdsLastFrameAsGap)
        holdLastFrameToSessionEnd(session);
    m_animationPrevious.reset();
    // A frame taken before the end was known may sit at the end's slot (a tick just before a stop
    // between ticks): it is still in the codec or held by the muxer, so it is left out here, and
    // the track ends on the slot every other track is held to. Without B-frames no frame before
    // it refers to it.
    if (const std::optional<int64_t> end = endSlot(session); end && m_settings.maxBFrames <= 0) {
        m_leaveOutFrom = *end;
        if (m_muxer.dropHeldPacketFrom(m_stream, *end, m_codec->time_base))
            --m_encoded;
    }
    avcodec_send_frame(m_codec, nullptr);
    if (drainPackets()) {
        // The last frame, held by the muxer, states the ticks up to the end it never had.
        const std::optional<int64_t> end = m_settings.holdsLastFrameAsGap ? endSlot(session) : std::nullopt;
        if (end)
            m_muxer.releaseHeldPacket(m_stream, *end, m_codec->time_base);
        else
            m_muxer.releaseHeldPacket(m_stream);
    }
}

}  // namespace orvel
