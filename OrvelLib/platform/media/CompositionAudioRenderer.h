#pragma once

#include "platform/media/MediaComposition.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace orvel {

class AudioFileReader;

// Mixes a composition's audio tracks into one interleaved float stream at a fixed rate and channel
// count: each segment's source range decoded and resampled, gaps silent, every track scaled by its
// gains in the audio mix, the tracks summed (and clipped to ±1). Blocks are read in output order.
class CompositionAudioRenderer {
public:
    CompositionAudioRenderer(MediaComposition composition, std::optional<AudioMix> mix, int sampleRate = 48000,
                             int channels = 2, std::optional<MediaTimeRange> range = std::nullopt);
    ~CompositionAudioRenderer();
    CompositionAudioRenderer(const CompositionAudioRenderer&) = delete;
    CompositionAudioRenderer& operator=(const CompositionAudioRenderer&) = delete;

    // Sources open through the QuickTime/MPEG-4 demuxer only; set before the first block.
    void setMovieSourcesOnly(bool only) { m_movieSourcesOnly = only; }
    // False when the composition has no audio track (nothing to render).
    bool hasAudio() const;
    int64_t totalFrames() const { return m_totalFrames; }
    // The next block of at most maxFrames, timed from the range's start; none at the end. A source
    // that cannot be opened or decoded ends the stream with an error.
    std::optional<SampleBuffer> next(int64_t maxFrames);
    QString error() const { return m_error; }

private:
    struct Source;
    bool mixTrack(const CompositionTrack& track, float* out, int64_t frames, int64_t firstFrame);
    Source* sourceFor(int32_t trackID, const CompositionSegment& segment);

    MediaComposition m_composition;
    std::optional<AudioMix> m_mix;
    int m_rate;
    int m_channels;
    MediaTime m_start;
    int64_t m_totalFrames = 0;
    int64_t m_position = 0;
    QString m_error;
    bool m_movieSourcesOnly = false;
    std::map<int32_t, std::unique_ptr<Source>> m_sources;  // one open reader per track
    std::vector<float> m_scratch;
};

} // namespace orvel
