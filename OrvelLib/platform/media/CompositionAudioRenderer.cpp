/*
 * Renders the audio tracks of a composition into consecutive blocks of mixed float samples. next()
 * zeroes a block, has mixTrack() add each track to it, clamps the sum and advances the position.
 * mixTrack() walks the block in spans that stay inside one segment or one silence, and reads
 * source audio through a reader that sourceFor() keeps per track. Positions are output frames
 * counted from m_start, so blocks read in order continue decoding without a seek. The first error
 * is kept in m_error and ends the rendering.
 */
#include "platform/media/CompositionAudioRenderer.h"

#include "platform/media/AudioFileReader.h"

#include <algorithm>
#include <cmath>

namespace orvel {

struct CompositionAudioRenderer::Source {
    const CompositionSegment* segment = nullptr;
    std::optional<AudioFileReader> reader;
    int64_t nextFrame = -1;  // output frame the reader's position corresponds to
};

CompositionAudioRenderer::CompositionAudioRenderer(MediaComposition composition, std::optional<AudioMix> mix,
                                                   int sampleRate, int channels, std::optional<MediaTimeRange> range)
    : m_composition(std::move(composition)), m_mix(std::move(mix)), m_rate(sampleRate), m_channels(channels)
{
    const MediaTimeRange r = range.value_or(MediaTimeRange{MediaTime(0, kCompositionTimescale), m_composition.duration()});
    m_start = r.start;
    const double span = r.duration.isValid() ? r.duration.seconds() : 0;
    // Half a second at 48000 Hz gives 24000 frames; an invalid or empty duration gives none, so
    // next() ends at once.
    m_totalFrames = span > 0 ? int64_t(std::llround(span * m_rate)) : 0;
}

CompositionAudioRenderer::~CompositionAudioRenderer() = default;

bool CompositionAudioRenderer::hasAudio() const
{
    return !m_composition.tracks(MediaType::Audio).empty();
}

CompositionAudioRenderer::Source* CompositionAudioRenderer::sourceFor(int32_t trackID, const CompositionSegment& segment)
{
    auto& slot = m_sources[trackID];
    if (!slot)
        slot = std::make_unique<Source>();
    Source& s = *slot;
    // Segments are told apart by address, so they must stay in place between calls.
    if (s.segment != &segment) {
        // A new segment: reopen only when the file changes, else seek.
        if (!s.segment || s.segment->sourcePath != segment.sourcePath || !s.reader)
            s.reader = m_movieSourcesOnly ? AudioFileReader::openMovie(segment.sourcePath, m_rate, m_channels)
                                          : AudioFileReader::open(segment.sourcePath, m_rate, m_channels);
        s.segment = &segment;
        // No output frame is negative, so this forces mixTrack() to seek before it reads from the
        // new segment.
        s.nextFrame = -1;
        if (!s.reader)
            return nullptr;
    }
    return s.reader ? &s : nullptr;
}

// Adds to out, which must already be zeroed or hold other tracks; silence is therefore made by
// just skipping frames. On false, m_error is set and out may be partly mixed.
bool CompositionAudioRenderer::mixTrack(const CompositionTrack& track, float* out, int64_t frames, int64_t firstFrame)
{
    const AudioMixInputParameters* gains = m_mix ? m_mix->parameters(track.trackID) : nullptr;
    int64_t done = 0;
    while (done < frames) {
        const int64_t frame = firstFrame + done;
        const MediaTime t = m_start + MediaTime(frame, m_rate);
        const CompositionSegment* segment = track.segmentAt(t);
        // Frames up to the next segment boundary (or the block's end).
        int64_t span = frames - done;
        if (!segment) {
            // The first later segment bounds the silence, which relies on the list being in output
            // order. With none, the silence runs to the block's end.
            for (const CompositionSegment& s : track.segments) {
                if (s.outputStart > t) {
                    // Rounds up to the first frame at or after the boundary: 48000.48 gives 48001,
                    // since frame 48000 still lies before it. The 1e-9 keeps floating-point noise
                    // above a whole number from adding a frame, and the minimum of 1 keeps the
                    // loop moving.
                    const int64_t until = int64_t(std::ceil((s.outputStart - m_start).seconds() * m_rate - 1e-9)) - frame;
                    span = std::clamp<int64_t>(until, 1, span);
                    break;
                }
            }
            done += span;
            continue;
        }
        const int64_t segmentEnd = int64_t(std::ceil((segment->outputStart + segment->duration - m_start).seconds() * m_rate - 1e-9));
        span = std::clamp<int64_t>(segmentEnd - frame, 1, span);
        if (segment->isGap()) {
            done += span;
            continue;
        }
        Source* source = sourceFor(track.trackID, *segment);
        if (!source) {
            m_error = QStringLiteral("Cannot open the audio of %1").arg(segment->sourcePath);
            return false;
        }
        // Equal when the last read ended exactly here; a seek is needed after a new segment or a
        // skipped stretch.
        if (source->nextFrame != frame) {
            if (!source->reader->seek(segment->sourceTime(t).seconds())) {
                m_error = QStringLiteral("Cannot seek in the audio of %1").arg(segment->sourcePath);
                return false;
            }
            source->nextFrame = frame;
        }
        // Zeroed so that frames the source cannot supply stay silent.
        m_scratch.assign(size_t(span * m_channels), 0.f);
        int64_t got = 0;
        while (got < span) {
            const qint64 n = source->reader->read(m_scratch.data() + got * m_channels, span - got);
            if (n < 0) {
                m_error = QStringLiteral("Cannot decode the audio of %1").arg(segment->sourcePath);
                return false;
            }
            if (n == 0)
                break;  // the source ends early: silence for the rest
            got += n;
        }
        // Advances by the whole span even when the source ended early, so the next block reads on
        // and gets silence instead of seeking again.
        source->nextFrame = frame + span;
        for (int64_t i = 0; i < span; ++i) {
            // The gain is looked up for each frame at its output time, so a ramp is followed
            // smoothly across block boundaries.
            const float g = gains ? gains->gain(m_start + MediaTime(frame + i, m_rate)) : 1.f;
            if (g == 0.f)
                continue;
            float* dst = out + (done + i) * m_channels;
            const float* src = m_scratch.data() + i * m_channels;
            for (int c = 0; c < m_channels; ++c)
                dst[c] += src[c] * g;
        }
        done += span;
    }
    return true;
}

std::optional<SampleBuffer> CompositionAudioRenderer::next(int64_t maxFrames)
{
    // Nothing is returned both at the end and after an error; m_error tells them apart.
    if (!m_error.isEmpty() || m_position >= m_totalFrames || maxFrames <= 0)
        return std::nullopt;
    const int64_t frames = std::min(maxFrames, m_totalFrames - m_position);
    std::vector<float> mixed(size_t(frames * m_channels), 0.f);
    for (const CompositionTrack* track : m_composition.tracks(MediaType::Audio)) {
        if (!mixTrack(*track, mixed.data(), frames, m_position))
            return std::nullopt;
    }
    // Clamped only after all tracks are summed: 0.8 + 0.7 becomes 1, while 0.8 + 0.7 - 0.6 keeps
    // its 0.9.
    for (float& v : mixed)
        v = std::clamp(v, -1.f, 1.f);
    SampleBuffer block = SampleBuffer::fromFloats(mixed, m_channels, m_rate, m_start + MediaTime(m_position, m_rate));
    m_position += frames;
    return block;
}

} // namespace orvel
