#include "platform/media/TrackEncoder.h"

#include "platform/media/MediaMuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cmath>

namespace orvel {

namespace {

AVSampleFormat encoderInputSampleFormat(const AudioFormat& f)
{
    switch (f.sampleFormat) {
    case SampleFormat::Float32: return f.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    case SampleFormat::Int16: return f.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
    case SampleFormat::Int32:
    case SampleFormat::Int24: return f.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
    }
    return AV_SAMPLE_FMT_NONE;
}

// The encoder takes one or two channels (see AssetWriter::addAudioInput).
constexpr size_t maxEncodedChannels = 2;

}  // namespace

AudioTrackEncoder::AudioTrackEncoder(MediaMuxer& muxer, WriterState& state, const AudioInputSettings& settings)
    : TrackEncoder(muxer, state), m_settings(settings)
{
}

AudioTrackEncoder::~AudioTrackEncoder()
{
    av_frame_free(&m_frame);
    swr_free(&m_swr);
    if (m_fifo)
        av_audio_fifo_free(m_fifo);
}

bool AudioTrackEncoder::open()
{
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) {
        m_state.fail(QStringLiteral("The AAC encoder is not available"));
        return false;
    }
    m_codec = avcodec_alloc_context3(codec);
    AVCodecContext* c = m_codec;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = m_settings.sampleRate;
    av_channel_layout_default(&c->ch_layout, m_settings.channels);
    c->bit_rate = m_settings.bitRate;
    c->profile = FF_PROFILE_AAC_LOW;
    c->time_base = AVRational{1, m_settings.sampleRate};
    if (m_muxer.wantsGlobalHeader())
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        m_state.fail(QStringLiteral("Cannot open the AAC encoder: %1").arg(ffmpegErrorText(rc)));
        return false;
    }
    m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, m_settings.channels, c->frame_size * 4);
    m_silence.assign(4096, 0.0f);
    return addStream(false, false, 0);
}

void AudioTrackEncoder::encodeFrames(bool flushAll)
{
    const int frameSize = m_codec->frame_size > 0 ? m_codec->frame_size : 1024;
    while (av_audio_fifo_size(m_fifo) >= frameSize || (flushAll && av_audio_fifo_size(m_fifo) > 0)) {
        const int n = std::min(frameSize, av_audio_fifo_size(m_fifo));
        // One frame for every block: its samples are taken again unless the codec still holds them.
        if (!av_frame_is_writable(m_frame))
            av_frame_unref(m_frame);
        if (!m_frame->buf[0]) {
            m_frame->nb_samples = frameSize;
            m_frame->format = AV_SAMPLE_FMT_FLTP;
            m_frame->sample_rate = m_codec->sample_rate;
            av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout);
            if (av_frame_get_buffer(m_frame, 0) < 0) {
                m_state.fail(QStringLiteral("Cannot allocate an audio frame"));
                return;
            }
        }
        m_frame->nb_samples = n;
        av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(m_frame->data), n);
        // The encoder's priming samples would start the track before zero; fragmented files carry
        // no edit list to hide them, so the track starts with them at zero (the audio lies one
        // priming period, 21 ms at 48 kHz, behind its capture time). Whole files keep the audio at
        // its own time: their edit list hides the priming.
        m_frame->pts = m_fifoStart + (m_muxer.fragmented() ? m_codec->initial_padding : 0);
        m_fifoStart += n;
        const int r = avcodec_send_frame(m_codec, m_frame);
        if (r < 0) {
            m_state.fail(QStringLiteral("Encoding failed: %1").arg(ffmpegErrorText(r)));
            return;
        }
        if (!drainPackets())
            return;
    }
}

void AudioTrackEncoder::appendSilence(int64_t count)
{
    std::array<void*, maxEncodedChannels> planes{m_silence.data(), m_silence.data()};
    while (count > 0) {
        const int n = int(std::min<int64_t>(count, int64_t(m_silence.size())));
        av_audio_fifo_write(m_fifo, planes.data(), n);
        count -= n;
        m_nextPosition += n;
        encodeFrames(false);
    }
}

// A resampler from the block's format to the encoder's; false when none can take it.
bool AudioTrackEncoder::prepareResampler(const AudioFormat& f)
{
    const AVSampleFormat inFmt = encoderInputSampleFormat(f);
    const int inRate = int(std::lround(f.sampleRate));
    if (m_swr && m_swrFmt == int(inFmt) && m_swrRate == inRate && m_swrChannels == f.channels)
        return true;
    swr_free(&m_swr);
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, f.channels);
    swr_alloc_set_opts2(&m_swr, &m_codec->ch_layout, AV_SAMPLE_FMT_FLTP, m_codec->sample_rate, &inLayout, inFmt, inRate, 0,
                        nullptr);
    av_channel_layout_uninit(&inLayout);
    if (!m_swr || swr_init(m_swr) < 0) {
        swr_free(&m_swr);
        return false;
    }
    m_swrFmt = int(inFmt);
    m_swrRate = inRate;
    m_swrChannels = f.channels;
    return true;
}

void AudioTrackEncoder::encode(SampleBuffer& block, const WriterSession& session)
{
    const AudioFormat& f = block.format();
    const int outRate = m_codec->sample_rate;
    const size_t outChannels = std::min(size_t(m_codec->ch_layout.nb_channels), maxEncodedChannels);
    // 24-bit samples are widened to 32-bit first; swresample has no packed 24-bit format.
    if (f.sampleFormat == SampleFormat::Int24) {
        const int64_t total = block.frameCount() * f.channels;
        std::vector<uint8_t> wide(size_t(total) * 4);
        const uint8_t* s = block.data();
        auto* o = reinterpret_cast<int32_t*>(wide.data());
        for (int64_t i = 0; i < total; ++i)
            o[i] = int32_t(uint32_t(s[3 * i]) << 8 | uint32_t(s[3 * i + 1]) << 16 | uint32_t(s[3 * i + 2]) << 24);
        block.bytes().swap(wide);
    }
    if (!prepareResampler(f))
        return;  // a block the converter cannot take is dropped
    const MediaTime rel = block.presentationTime() - session.start;
    const int64_t start = int64_t(std::llround(rel.seconds() * outRate));
    const int64_t endPosition = session.end.isValid()
                                    ? int64_t(std::llround((session.end - session.start).seconds() * outRate))
                                    : INT64_MAX;

    // The output planes are kept between blocks and grow to the largest block only.
    const int64_t inFrames = block.frameCount();
    const int outCapacity = int(swr_get_out_samples(m_swr, int(inFrames))) + 32;
    m_resampled.resize(outChannels);
    std::array<uint8_t*, maxEncodedChannels> outPtrs{};
    for (size_t c = 0; c < outChannels; ++c) {
        if (m_resampled[c].size() < size_t(outCapacity))
            m_resampled[c].resize(size_t(outCapacity));
        outPtrs[c] = reinterpret_cast<uint8_t*>(m_resampled[c].data());
    }
    std::vector<const uint8_t*> inPtrs;
    if (f.interleaved) {
        inPtrs.push_back(block.data());
    } else {
        const int bps = f.sampleFormat == SampleFormat::Int24 ? 4 : f.bytesPerSample();
        const size_t planeBytes = size_t(inFrames) * size_t(bps);
        for (int c = 0; c < f.channels; ++c)
            inPtrs.push_back(block.data() + planeBytes * size_t(c));
    }
    const int produced = swr_convert(m_swr, outPtrs.data(), outCapacity, inPtrs.data(), int(inFrames));
    if (produced <= 0)
        return;

    int skip = 0;
    if (m_nextPosition < 0) {
        // The first block starts the track; media before the session is cut off. The track begins
        // at its first sample's time: the muxer shifts with an edit list.
        if (start < 0)
            skip = int(std::min<int64_t>(-start, produced));
        m_nextPosition = std::max<int64_t>(start, 0);
        m_fifoStart = m_nextPosition;
    } else {
        const int64_t tolerance = m_codec->frame_size > 0 ? m_codec->frame_size : 1024;
        const int64_t drift = start - m_nextPosition;
        if (drift > tolerance) {
            const int64_t cap = int64_t(m_settings.maxGapFill * outRate);
            appendSilence(std::min({drift, cap, std::max<int64_t>(0, endPosition - m_nextPosition)}));
        } else if (drift < -tolerance) {
            skip = int(std::min<int64_t>(-drift, produced));  // overlap: the late head is dropped
        }
    }
    const int64_t count = std::min<int64_t>(produced - skip, std::max<int64_t>(0, endPosition - m_nextPosition));
    if (count > 0) {
        std::array<void*, maxEncodedChannels> planes{};
        for (size_t c = 0; c < outChannels; ++c)
            planes[c] = m_resampled[c].data() + skip;
        av_audio_fifo_write(m_fifo, planes.data(), int(count));
        m_nextPosition += count;
    }
    encodeFrames(false);
}

void AudioTrackEncoder::finish(const WriterSession&)
{
    if (m_ended)
        return;
    m_ended = true;
    encodeFrames(true);
    avcodec_send_frame(m_codec, nullptr);
    if (drainPackets())
        m_muxer.releaseHeldPacket(m_stream);
}

}  // namespace orvel
