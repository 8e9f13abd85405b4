#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvel {

// Frame-indexed mix of the composite's audio sources (system audio and microphone) on the 48 kHz
// timeline of the composite: blocks are summed where they land, and released once every
// expected source has delivered up to a point, but never more than maxLatencyFrames behind the
// newest audio or the video clock. Not thread-safe: used under the writer's mix lock.
class AudioMixBus {
public:
    enum class Source { system = 0, microphone = 1 };
    struct Block {
        int64_t startFrame = 0;
        std::vector<float> samples;  // interleaved stereo
    };
    // A stretch of one source's audio that came after the mix had released its place (a source
    // more than maxLatencyFrames late): it is missing from the mix. Late silence is none.
    struct Loss {
        Source source = Source::system;
        int64_t startFrame = 0;
        int64_t frameCount = 0;
        bool operator==(const Loss&) const = default;
    };

    // Blocks placed further than this past the release point (or the video clock) are pulled
    // back to it, so a wild time stamp cannot make the bus zero-fill without bound.
    static constexpr int64_t kMaxFutureFrames = 48000 * 5;

    AudioMixBus(bool expectsSystem, bool expectsMic, int64_t maxLatencyFrames);

    void push(Source source, const std::vector<float>& samples, int64_t frame);
    void tick(int64_t frame);
    // An expected source that has sent nothing yet counts as silent up to frame (the video clock a
    // little behind), so the mix is released as far as the picture before its first block: a kill
    // then finds the composite's sound on the disk too. That block is placed by its frame; what of
    // it falls before the released point is cut (and, if it sounds, is a loss).
    void keepUnheardSourcesSilentTo(int64_t frame) { m_silentTo = std::max(m_silentTo, frame); }
    std::optional<Block> drain(bool final);
    void markFinished();
    // The losses that have ended since the last call: the source was in time again, or the bus
    // finished. A source's blocks lost one after another make one loss.
    std::vector<Loss> takeLosses();

    bool expectsSystem() const { return m_expectsSystem; }
    bool expectsMic() const { return m_expectsMic; }
    bool isStarted() const { return m_started; }
    bool isFinished() const { return m_finished; }
    int64_t baseFrame() const { return m_baseFrame; }
    int64_t flushFrame() const { return m_flushFrame; }
    int64_t systemHigh() const { return m_systemHigh; }
    int64_t micHigh() const { return m_micHigh; }
    int64_t tickHigh() const { return m_tickHigh; }
    size_t bufferedFrames() const { return m_buffer.size() / 2; }

private:
    void noteLoss(Source source, int64_t start, int64_t end);
    void endLoss(Source source);

    bool m_expectsSystem;
    bool m_expectsMic;
    int64_t m_maxLatencyFrames;
    std::vector<float> m_buffer;
    int64_t m_baseFrame = 0;
    int64_t m_flushFrame = 0;
    int64_t m_systemHigh = 0;
    int64_t m_micHigh = 0;
    int64_t m_tickHigh = 0;
    int64_t m_silentTo = 0;  // how far an expected source not heard yet counts as silent
    bool m_systemSeen = false;
    bool m_micSeen = false;
    bool m_started = false;
    bool m_finished = false;
    std::optional<Loss> m_openLoss[2];  // by source, while its blocks keep coming too late
    std::vector<Loss> m_endedLosses;
};

// The mix's soft limiter (threshold 0.9, knee 0.1): unchanged to 0.85, a smooth knee to 0.9,
// then a tanh approach that never exceeds 1.
float limitMixSample(float x);

}  // namespace orvel
