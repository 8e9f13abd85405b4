#pragma once

#include "audio/EmittedAudioCursor.h"
#include "audio/MicrophoneLevelStateStorage.h"
#include "audio/StreamingResampler.h"
#include "platform/SerialQueue.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

class MicLevelController;

// Turns microphone blocks into 48 kHz audio placed on the recording's time line, in two forms:
// processed stereo (DC blocker, automatic gain, soft limiter) for the mix and the camera feed, and
// raw mono (DC blocker only) for the microphone feed. Gaps are filled with silence in both, from
// the session start on, so every feed stays aligned with the composite. Blocks that come before
// the session start is known are held until it is, then placed by their own times: only what lies
// before the start is dropped. Every entry point runs on the processing queue.
class MicAudioWriter {
public:
    using SampleHandler = std::function<void(const SampleBuffer&)>;

    explicit MicAudioWriter(std::shared_ptr<MicLevelController> levelController = nullptr);
    ~MicAudioWriter();

    SerialQueue& processingQueue() { return m_processingQueue; }

    // Set by the owner before the first block.
    std::shared_ptr<MicrophoneLevelStateStorage> microphoneLevelStorage;
    SampleHandler onProcessedSample;
    SampleHandler onRawSample;
    // A hole in the microphone's audio (it delivered nothing for a while) that silence filled:
    // its first 48 kHz frame on the time line and its length. Not the silence before its first
    // block, nor the jump over a pause.
    std::function<void(int64_t startFrame, int64_t frameCount)> onGap;

    // On the processing queue (the owner dispatches synchronously).
    void process(const SampleBuffer& buffer);
    void setPaused(bool paused);
    void setMuted(bool muted);
    bool isPaused() const { return m_isPaused; }
    bool isMuted() const { return m_isMuted; }
    void resume(MediaTime totalPausedTime);
    void setAnchorsOnFirstSample(bool anchors) { m_anchorsOnFirstSample = anchors; }

    // Dispatches synchronously onto the processing queue itself; the blocks held until then are
    // placed on that queue afterwards, before any later block.
    void setSessionStartTime(MediaTime t);
    std::optional<MediaTime> sessionStartTime() const { return m_sessionStartTime; }

    // Channel 0 of a block as floats (float, 24-bit and 16-bit samples); none for other layouts.
    static std::optional<std::vector<float>> channelZero(const SampleBuffer& buffer);

    // Test seam: the number of output blocks that may still be built before building fails
    // (negative: no limit), to exercise the failure paths.
    void setOutputBlockBudgetForTesting(int64_t budget) { m_outputBudget = budget; }

private:
    void processOne(const SampleBuffer& buffer);
    void hold(const SampleBuffer& buffer);
    void placeHeld();
    bool makeBlock(SampleBuffer& out, int channels, int64_t frames, MediaTime time);
    // Emits silence over the gap; returns how many frames went out in both forms.
    int64_t backfill(int64_t startFrame, int64_t frames);
    void applyFrozen();

    bool m_isPaused = false;
    bool m_isMuted = false;
    bool m_acrossPause = false;  // the next block follows a resume
    std::optional<MediaTime> m_sessionStartTime;
    // What came before the session start was known. A sound server may hand over a source's
    // first seconds at once as it connects, stamped up to two seconds past the moment the
    // composite's first frame is taken a few tenths later: they belong to the recording.
    std::deque<SampleBuffer> m_heldBeforeStart;
    int64_t m_heldFrames = 0;
    bool m_anchorsOnFirstSample = false;
    MediaTime m_pauseTimeOffset = MediaTime::zero();
    EmittedAudioCursor m_cursor{240, std::nullopt};
    StreamingResampler m_resampler;
    std::shared_ptr<MicLevelController> m_levelController;
    float m_dcBlockerState = 0;
    float m_dcBlockerCoeff = 0.995f;
    int64_t m_warmupSamplesRemaining = 0;
    float m_limiterThreshold = 0.9f;
    float m_limiterKnee = 0.1f;
    // End of what actually went out, so that a failed emission is not counted by the cursor.
    std::optional<int64_t> m_emittedEnd;
    int64_t m_outputBudget = -1;

    SerialQueue m_processingQueue{"com.tavimo.orvel.micaudiowriter"};  // last: drained first
};

} // namespace orvel
