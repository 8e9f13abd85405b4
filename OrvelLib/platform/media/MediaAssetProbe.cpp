/*
 * Reads what a local media file says about itself, without decoding it for the caller: its length
 * and one entry for each audio or video track. probe() opens the file with FFmpeg, limited to the
 * file protocol, and fills the track list in stream order; videoTracks() and audioTracks() then
 * return filtered copies of that list.
 */
#include "platform/media/MediaAssetProbe.h"

#include <QFile>

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

namespace orvel {

std::vector<MediaAssetProbe::Track> MediaAssetProbe::videoTracks() const
{
    std::vector<Track> out;
    for (const Track& t : tracks)
        if (t.isVideo)
            out.push_back(t);
    return out;
}

std::vector<MediaAssetProbe::Track> MediaAssetProbe::audioTracks() const
{
    std::vector<Track> out;
    for (const Track& t : tracks)
        if (!t.isVideo)
            out.push_back(t);
    return out;
}

std::optional<MediaAssetProbe> MediaAssetProbe::probe(const QString& path, Error* error)
{
    AVFormatContext* fmt = nullptr;
    AVDictionary* dict = nullptr;
    av_dict_set(&dict, "protocol_whitelist", "file", 0);
    av_dict_set(&dict, "enable_drefs", "0", 0);
    const QByteArray url = "file:" + QFile::encodeName(path);
    const int opened = avformat_open_input(&fmt, url.constData(), nullptr, &dict);
    av_dict_free(&dict);
    // avformat_open_input frees the context itself on failure, so the closer is set up only after
    // this check.
    if (opened < 0) {
        if (error)
            *error = Error::unopenable;
        return std::nullopt;
    }
    struct Closer {
        AVFormatContext*& f;
        ~Closer() { avformat_close_input(&f); }
    } closer{fmt};
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        if (error)
            *error = Error::unreadable;
        return std::nullopt;
    }
    MediaAssetProbe probe;
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
        probe.duration = double(fmt->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* s = fmt->streams[i];
        const AVCodecParameters* par = s->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        // Cover art is reported as a video stream; counting it would give a song a picture track.
        if (s->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        Track t;
        t.streamIndex = int(i);
        t.isVideo = par->codec_type == AVMEDIA_TYPE_VIDEO;
        // Stream durations are in the stream's own time base: 90000 at 1/30000 is 3 s. A track
        // without one takes the file's length.
        t.duration = s->duration != AV_NOPTS_VALUE && s->duration > 0 ? double(s->duration) * av_q2d(s->time_base) : probe.duration;
        if (!std::isfinite(t.duration) || t.duration < 0)
            t.duration = 0;
        if (t.isVideo) {
            // The size as stored, before the display matrix is applied.
            t.naturalSize = QSize(par->width, par->height);
            // The average rate is preferred; r_frame_rate stands in when it is unknown, and 0
            // means neither is usable.
            const AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
            t.nominalFrameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
            size_t size = 0;
            const uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
            t.transform = VideoTransform::fromDisplayMatrix(matrix, size);
            t.mirrored = t.transform.mirrored();
        } else {
            t.sampleRate = par->sample_rate;
            t.channels = par->ch_layout.nb_channels;
        }
        probe.tracks.push_back(t);
    }
    return probe;
}

} // namespace orvel
