#include "platform/media/AudioFileReader.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace orvel {

struct AudioFileReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    int outRate = 0;
    int outChannels = 0;
    AVChannelLayout outLayout{};

    // The input the resampler was made for; a change mid-stream rebuilds it.
    int swrInRate = 0;
    int swrInFormat = -1;
    AVChannelLayout swrInLayout{};

    // Converted samples not yet handed out, interleaved, from pendingStart on.
    std::vector<float> pending;
    size_t pendingStart = 0;

    // Output frames still to drop after a seek landed before its target; negative while the
    // first decoded frame after a seek has not named where it starts.
    double seekTarget = -1;
    qint64 dropFrames = 0;

    // Where the stream ends by its header, in output frames, and the next frame to hand out. The
    // codec's padding after the end (a last AAC frame's silence) is cut there; a header that
    // names an end well before the data's is not believed.
    qint64 endFrame = -1;
    qint64 position = 0;
    qint64 maxExcess = 0;

    bool demuxEnded = false;   // the end-of-stream packet was sent to the decoder
    bool decoderEnded = false; // the decoder gave its last frame
    bool flushed = false;      // the resampler gave its buffered tail
    bool failed = false;
    bool anyFrame = false;
    int packetErrors = 0;

    ~State()
    {
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format)
            avformat_close_input(&format);
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_uninit(&swrInLayout);
    }

    AVStream* stream() const { return format->streams[streamIndex]; }

    qint64 headerEndFrame() const
    {
        const AVStream* s = stream();
        if (s->duration == AV_NOPTS_VALUE || s->duration <= 0)
            return -1;
        return qint64(std::llround(double(s->duration) * av_q2d(s->time_base) * outRate));
    }

    qint64 pendingFrames() const { return qint64(pending.size() - pendingStart) / outChannels; }

    void compactPending()
    {
        if (pendingStart == 0)
            return;
        if (pendingStart >= pending.size()) {
            pending.clear();
        } else {
            pending.erase(pending.begin(), pending.begin() + qptrdiff(pendingStart));
        }
        pendingStart = 0;
    }

    bool ensureResampler(const AVFrame* f)
    {
        AVChannelLayout inLayout{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
            const int count = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : codec->ch_layout.nb_channels;
            if (count <= 0)
                return false;
            av_channel_layout_default(&inLayout, count);
        } else if (av_channel_layout_copy(&inLayout, &f->ch_layout) < 0) {
            return false;
        }
        const bool same = swr && swrInRate == f->sample_rate && swrInFormat == f->format
            && av_channel_layout_compare(&swrInLayout, &inLayout) == 0;
        if (same) {
            av_channel_layout_uninit(&inLayout);
            return true;
        }
        // Whatever the old resampler still holds belongs to the old format: take it first.
        if (swr)
            drainResampler();
        swr_free(&swr);
        const int rc = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout,
                                           AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        // A downmix averages instead of summing, so mono from stereo keeps the level (float
        // output would not clip, but a doubled level skews whoever measures it).
        if (rc >= 0 && swr)
            av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
        if (rc < 0 || !swr || swr_init(swr) < 0) {
            av_channel_layout_uninit(&inLayout);
            swr_free(&swr);
            return false;
        }
        swrInRate = f->sample_rate;
        swrInFormat = f->format;
        av_channel_layout_uninit(&swrInLayout);
        swrInLayout = inLayout;
        return true;
    }

    // Converts `count` input samples (nullptr input: the resampler's buffered tail) into pending.
    bool convert(const uint8_t** input, int count)
    {
        const int room = int(swr_get_out_samples(swr, count)) + 32;
        if (room <= 0)
            return true;
        compactPending();
        const size_t base = pending.size();
        pending.resize(base + size_t(room) * size_t(outChannels));
        uint8_t* out = reinterpret_cast<uint8_t*>(pending.data() + base);
        const int got = swr_convert(swr, &out, room, input, count);
        if (got < 0) {
            pending.resize(base);
            return false;
        }
        pending.resize(base + size_t(got) * size_t(outChannels));
        applyDrop();
        return true;
    }

    void drainResampler()
    {
        if (!swr)
            return;
        while (true) {
            const size_t before = pending.size() - pendingStart;
            if (!convert(nullptr, 0))
                return;
            if (pending.size() - pendingStart == before)
                return;
        }
    }

    void applyDrop()
    {
        if (dropFrames <= 0)
            return;
        const qint64 drop = std::min(dropFrames, pendingFrames());
        pendingStart += size_t(drop) * size_t(outChannels);
        dropFrames -= drop;
    }

    bool takeFrame()
    {
        if (!ensureResampler(frame))
            return false;
        if (seekTarget >= 0) {
            // The first frame after a seek tells how far before the target the seek landed.
            const int64_t ts = frame->best_effort_timestamp;
            if (ts != AV_NOPTS_VALUE) {
                const AVStream* s = stream();
                const int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
                const double at = double(ts - start) * av_q2d(s->time_base);
                dropFrames = std::max<qint64>(0, qint64(std::llround((seekTarget - at) * outRate)));
            }
            seekTarget = -1;
        }
        anyFrame = true;
        return convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    }

    bool ended() const { return decoderEnded && flushed; }

    // Before frames past the header's end are handed out: cuts them when the stream ends within
    // maxExcess of it, else stops cutting. False on a decoding failure.
    bool settleTail()
    {
        if (endFrame < 0 || position + pendingFrames() <= endFrame)
            return true;
        while (!ended() && position + pendingFrames() - endFrame <= maxExcess) {
            if (!decodeMore())
                return false;
        }
        if (ended() && position + pendingFrames() - endFrame <= maxExcess) {
            const qint64 keep = std::max<qint64>(0, endFrame - position);
            pending.resize(pendingStart + size_t(keep) * size_t(outChannels));
        } else {
            endFrame = -1;
        }
        return true;
    }

    // Decodes until more samples are pending or the stream ends. False on a decoding failure.
    bool decodeMore()
    {
        const qint64 before = pendingFrames();
        while (pendingFrames() <= before && !ended()) {
            if (decoderEnded) {
                flushed = true;
                drainResampler();
                continue;
            }
            const int received = avcodec_receive_frame(codec, frame);
            if (received == 0) {
                const bool ok = takeFrame();
                av_frame_unref(frame);
                if (!ok)
                    return false;
                continue;
            }
            if (received == AVERROR_EOF) {
                decoderEnded = true;
                continue;
            }
            if (received != AVERROR(EAGAIN))
                return false;
            if (demuxEnded)
                return false; // the decoder wants input after being told the input ended
            const int readRc = av_read_frame(format, packet);
            if (readRc < 0) {
                if (readRc != AVERROR_EOF && readRc != AVERROR(EIO) && !anyFrame)
                    return false;
                demuxEnded = true;
                if (avcodec_send_packet(codec, nullptr) < 0)
                    return false;
                continue;
            }
            if (packet->stream_index != streamIndex) {
                av_packet_unref(packet);
                continue;
            }
            const int sent = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            // One damaged packet costs its own samples, as players treat it; a stream that never
            // decodes is a failure.
            if (sent == AVERROR_INVALIDDATA) {
                ++packetErrors;
                if (!anyFrame && packetErrors > 16)
                    return false;
                continue;
            }
            if (sent < 0 && sent != AVERROR(EAGAIN))
                return false;
        }
        return true;
    }
};

AudioFileReader::AudioFileReader(std::unique_ptr<State> state) : d(std::move(state)) {}
AudioFileReader::AudioFileReader(AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&&) noexcept = default;
AudioFileReader::~AudioFileReader() = default;

std::optional<AudioFileReader> AudioFileReader::open(const QString& path, int sampleRate, int channels, Error* error)
{
    return openWith(path, sampleRate, channels, error, false);
}

std::optional<AudioFileReader> AudioFileReader::openMovie(const QString& path, int sampleRate, int channels, Error* error)
{
    return openWith(path, sampleRate, channels, error, true);
}

std::optional<AudioFileReader> AudioFileReader::openWith(const QString& path, int sampleRate, int channels, Error* error,
                                                         bool movOnly)
{
    auto fail = [error](Error e) -> std::optional<AudioFileReader> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    if (sampleRate <= 0 || channels <= 0 || channels > 8)
        return fail(Error::unopenable);
    // A regular file on this machine only: the "file:" prefix and the protocol list keep a path
    // that looks like a URL or a device from reaching any other input.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return fail(Error::unopenable);
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(info.absoluteFilePath());

    auto state = std::make_unique<State>();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int openRc =
        avformat_open_input(&state->format, url.constData(), movOnly ? av_find_input_format("mov") : nullptr, &options);
    av_dict_free(&options);
    if (openRc < 0) {
        state->format = nullptr;
        return fail(Error::unopenable);
    }
    if (avformat_find_stream_info(state->format, nullptr) < 0)
        return fail(Error::unopenable);
    const AVCodec* decoder = nullptr;
    state->streamIndex = av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (state->streamIndex == AVERROR_STREAM_NOT_FOUND)
        return fail(Error::noAudioStream);
    if (state->streamIndex < 0 || !decoder)
        return fail(Error::decodeFailed);
    for (unsigned i = 0; i < state->format->nb_streams; ++i) {
        if (int(i) != state->streamIndex)
            state->format->streams[i]->discard = AVDISCARD_ALL;
    }
    state->codec = avcodec_alloc_context3(decoder);
    if (!state->codec
        || avcodec_parameters_to_context(state->codec, state->stream()->codecpar) < 0)
        return fail(Error::decodeFailed);
    state->codec->pkt_timebase = state->stream()->time_base;
    if (avcodec_open2(state->codec, decoder, nullptr) < 0)
        return fail(Error::decodeFailed);
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    if (!state->packet || !state->frame)
        return fail(Error::decodeFailed);
    state->outRate = sampleRate;
    state->outChannels = channels;
    av_channel_layout_default(&state->outLayout, channels);
    state->maxExcess = sampleRate / 10;
    state->endFrame = state->headerEndFrame();
    return AudioFileReader(std::move(state));
}

double AudioFileReader::duration() const
{
    const AVStream* s = d->stream();
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0) {
        const double seconds = double(s->duration) * av_q2d(s->time_base);
        if (std::isfinite(seconds) && seconds > 0)
            return seconds;
    }
    if (d->format->duration != AV_NOPTS_VALUE && d->format->duration > 0)
        return double(d->format->duration) / AV_TIME_BASE;
    return 0;
}

double AudioFileReader::startTime() const
{
    const AVStream* s = d->stream();
    if (s->start_time == AV_NOPTS_VALUE)
        return 0;
    const double seconds = double(s->start_time) * av_q2d(s->time_base);
    return std::isfinite(seconds) ? seconds : 0;
}

qint64 AudioFileReader::read(float* interleaved, qint64 maxFrames)
{
    if (d->failed)
        return -1;
    if (!interleaved || maxFrames <= 0)
        return 0;
    qint64 written = 0;
    while (written < maxFrames) {
        const bool ok = (d->pendingFrames() > 0 || d->ended() || d->decodeMore()) && d->settleTail();
        if (!ok) {
            d->failed = true;
            return written > 0 ? written : -1;
        }
        if (d->pendingFrames() == 0)
            break; // end of stream
        const qint64 take = std::min(maxFrames - written, d->pendingFrames());
        const size_t floats = size_t(take) * size_t(d->outChannels);
        std::memcpy(interleaved + written * d->outChannels, d->pending.data() + d->pendingStart,
                    floats * sizeof(float));
        d->pendingStart += floats;
        d->position += take;
        written += take;
    }
    return written;
}

bool AudioFileReader::seek(double seconds)
{
    if (!std::isfinite(seconds))
        return false;
    seconds = std::max(0.0, seconds);
    const AVStream* s = d->stream();
    const int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    const int64_t target = start + av_rescale_q(int64_t(std::llround(seconds * AV_TIME_BASE)), AV_TIME_BASE_Q, s->time_base);
    if (av_seek_frame(d->format, d->streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(d->codec);
    swr_free(&d->swr);
    d->swrInRate = 0;
    d->swrInFormat = -1;
    d->pending.clear();
    d->pendingStart = 0;
    d->seekTarget = seconds;
    d->dropFrames = 0;
    d->position = qint64(std::llround(seconds * d->outRate));
    d->endFrame = d->headerEndFrame();
    d->demuxEnded = d->decoderEnded = d->flushed = d->failed = false;
    return true;
}

int AudioFileReader::sampleRate() const { return d->outRate; }
int AudioFileReader::channels() const { return d->outChannels; }

} // namespace orvel
