/*
 * Decodes a sound file into memory through FFmpeg and plays the samples through PulseAudio on a
 * new detached thread for each play(). Decoding is finished before a player exists, and the
 * samples are not changed afterwards, so playback threads read them without a lock. Player and
 * threads also share a generation counter: play() and stop() both raise it, and a thread goes on
 * only while the counter still equals the number it was started with.
 */
#include "platform/sound/SoundPlayer.h"

#include "platform/Logger.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <pulse/error.h>
#include <pulse/simple.h>

namespace orvel {

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

const Logger& log()
{
    static const Logger logger = makeLogger(QStringLiteral("Sound"));
    return logger;
}

// Decodes a whole (short) file into interleaved 16-bit stereo at 48 kHz.
bool decodeFile(const QString& path, std::vector<int16_t>& out)
{
    AVFormatContext* fmt = nullptr;
    const QByteArray p = QFile::encodeName(path);
    // A failed open leaves fmt null and nothing else is allocated yet, so there is nothing to free
    // here.
    if (avformat_open_input(&fmt, p.constData(), nullptr, nullptr) < 0)
        return false;
    bool ok = false;
    AVCodecContext* dec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Runs once: a break from any step lands on the cleanup below, whose calls accept pointers
    // that are still null.
    do {
        if (avformat_find_stream_info(fmt, nullptr) < 0)
            break;
        const AVCodec* codec = nullptr;
        const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (index < 0 || !codec)
            break;
        dec = avcodec_alloc_context3(codec);
        if (!dec || avcodec_parameters_to_context(dec, fmt->streams[index]->codecpar) < 0
            || avcodec_open2(dec, codec, nullptr) < 0)
            break;
        AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, kRate, &dec->ch_layout, dec->sample_fmt,
                                dec->sample_rate, 0, nullptr)
                < 0
            || swr_init(swr) < 0)
            break;
        auto convert = [&](const AVFrame* f) {
            // The resampler gives only an upper bound, so out grows by that and is cut back
            // afterwards: with 1000 values held, a bound of 500 frames makes 2000, and 480 frames
            // received leave 1960.
            const int maxOut = swr_get_out_samples(swr, f ? f->nb_samples : 0);
            if (maxOut <= 0)
                return;
            const size_t base = out.size();
            out.resize(base + size_t(maxOut) * kChannels);
            uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + base);
            const int got = swr_convert(swr, &dst, maxOut, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                                        f ? f->nb_samples : 0);
            out.resize(base + size_t(std::max(got, 0)) * kChannels);
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) {
                // One packet may hold several frames, so the decoder is emptied before the next
                // packet goes in.
                while (avcodec_receive_frame(dec, frame) >= 0)
                    convert(frame);
            }
            av_packet_unref(pkt);
        }
        // The null packet makes the decoder give up frames it held back; they must pass through
        // the resampler before that is flushed in turn.
        avcodec_send_packet(dec, nullptr);
        while (avcodec_receive_frame(dec, frame) >= 0)
            convert(frame);
        convert(nullptr);  // flush the resampler
        // A file that breaks off midway still counts, with the samples read so far; ending up with
        // none is a failure.
        ok = !out.empty();
    } while (false);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    swr_free(&swr);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return ok;
}

} // namespace

std::shared_ptr<SoundPlayer> SoundPlayer::fromFile(const QString& path)
{
    std::vector<int16_t> samples;
    if (!QFileInfo::exists(path) || !decodeFile(path, samples))
        return nullptr;
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<SoundPlayer>(new SoundPlayer(std::move(samples)));
}

std::shared_ptr<SoundPlayer> SoundPlayer::fromTheme(const QString& name)
{
    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString& theme : {QStringLiteral("freedesktop")}) {
        for (const QString& dir : dirs) {
            for (const QString& ext : {QStringLiteral("oga"), QStringLiteral("ogg"), QStringLiteral("wav")}) {
                const QString path = QStringLiteral("%1/sounds/%2/stereo/%3.%4").arg(dir, theme, name, ext);
                // The first existing file decides: if it cannot be decoded, the result is nullptr
                // and later folders are not tried.
                if (QFileInfo::exists(path))
                    return fromFile(path);
            }
        }
    }
    return nullptr;
}

SoundPlayer::SoundPlayer(std::vector<int16_t> samples)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->samples = std::move(samples);
}

SoundPlayer::~SoundPlayer()
{
    // A sound still playing is released, not cut: its thread holds the samples.
}

double SoundPlayer::durationSeconds() const
{
    // 96000 values are 48000 stereo frames, which last 1 second.
    return double(m_shared->samples.size() / kChannels) / kRate;
}

void SoundPlayer::stop()
{
    ++m_shared->generation;
}

void SoundPlayer::play()
{
    ++m_playCount;
    const uint64_t generation = ++m_shared->generation;
    std::thread([shared = m_shared, generation] {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, kChannels};
        int error = 0;
        pa_simple* s = pa_simple_new(nullptr, "Tavimo", PA_STREAM_PLAYBACK, nullptr, "countdown", &spec, nullptr,
                                     nullptr, &error);
        if (!s) {
            log().debug(QStringLiteral("no audio output: %1").arg(QString::fromUtf8(pa_strerror(error))));
            return;
        }
        // 48000 / 100 * 2 = 960 values, which is 480 whole frames or 1920 bytes.
        const size_t chunk = kRate / 100 * kChannels;  // 10 ms, so stop() takes effect quickly
        for (size_t at = 0; at < shared->samples.size(); at += chunk) {
            if (shared->generation.load() != generation)
                break;
            const size_t n = std::min(chunk, shared->samples.size() - at);
            if (pa_simple_write(s, shared->samples.data() + at, n * sizeof(int16_t), &error) < 0)
                break;
        }
        // Drain waits until the queued sound has played; flush drops it, so that a stopped or
        // restarted sound does not play on from the buffer.
        if (shared->generation.load() == generation)
            pa_simple_drain(s, &error);
        else
            pa_simple_flush(s, &error);
        pa_simple_free(s);
    }).detach();
}

} // namespace orvel
