#pragma once

#include "platform/SerialQueue.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <atomic>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvel {

class AssetWriter;
class AssetWriterInput;

// Writes one audio source of a recording ("mic.m4a", "system.m4a") as AAC in an M4A file on the
// composite's time line. Blocks are placed by their 48 kHz frame position from the session start:
// holes (a block dropped upstream or refused by the encoder queue) become silence and overlaps are
// trimmed, so the file stays aligned with the composite.
class AudioFeedWriter {
public:
    // The gap rule: what to do before writing a block that starts at startFrame.
    struct AudioSidecarFill {
        struct FillAction {
            enum class Kind { fill, trimLeading } kind = Kind::fill;
            int64_t startFrame = 0;  // fill only
            int64_t frameCount = 0;
            bool operator==(const FillAction&) const = default;
            static FillAction fill(int64_t start, int64_t count) { return {Kind::fill, start, count}; }
            static FillAction trimLeading(int64_t count) { return {Kind::trimLeading, 0, count}; }
        };
        static std::vector<FillAction> plan(std::optional<int64_t> expectedNextFrame, int64_t startFrame);
    };

    AudioFeedWriter(QString outputPath, int channels, int64_t bitRate);
    ~AudioFeedWriter();
    AudioFeedWriter(const AudioFeedWriter&) = delete;
    AudioFeedWriter& operator=(const AudioFeedWriter&) = delete;

    SerialQueue& writingQueue() { return m_writingQueue; }
    const QString& outputPath() const { return m_outputPath; }

    // On the writing queue (the owner dispatches synchronously).
    void startSession(MediaTime t);
    // Leaves out audio at or past t, on the time line startSession set (from any thread).
    void endSession(MediaTime t);
    void appendSampleBuffer(const SampleBuffer& buffer);
    // Dispatches synchronously onto the writing queue itself. Interleaved samples in the feed's
    // channel count, starting at the given 48 kHz frame from the session start.
    void appendSystemAudio(const std::vector<float>& interleaved, int64_t startFrame);
    // Until the source's first block, the file is kept up with the recording as silence: up to
    // `position` (from the session start; its own queue, later). A source may send nothing for
    // seconds after it was opened, and a kill meanwhile would find the file without a packet.
    // Any thread; does nothing once the source has sent a block.
    void keepUpWith(MediaTime position);
    // Whether the source has sent a block yet (any thread).
    bool hasHeardSource() const { return m_heardSource.load(std::memory_order_relaxed); }

    // Blocks until the file is complete; true when it was. Leaves a production-log line on failure.
    bool finish();
    // Why the file could not be written or finished, once it failed; empty before.
    QString errorString() const;
    // Stops writing and removes the file.
    void cancel();

    bool isSessionStarted() const { return m_isSessionStarted; }
    // Whether any sound (or silence filling a gap between sounds) reached the file: the silence
    // that kept it up with the recording before its source sent a block is not sound. Any thread.
    bool hasSamples();
    // Whether the encoder queue takes more audio now (on the writing queue).
    bool isReadyForMoreMediaData() const { return ready(); }

private:
    bool ready() const;
    // Appends interleaved frames at startFrame; false when refused.
    bool appendFrames(const float* samples, int64_t frames, int64_t startFrame);
    bool appendSilence(int64_t startFrame, int64_t frames);
    void place(const float* samples, int64_t frames, int64_t startFrame);

    QString m_outputPath;
    int m_channels;
    std::unique_ptr<AssetWriter> m_writer;
    AssetWriterInput* m_audioInput = nullptr;
    bool m_isSessionStarted = false;
    bool m_isWritingFinished = false;
    MediaTime m_sessionStart;
    std::optional<int64_t> m_expectedNextFrame;
    std::atomic<bool> m_heardSource{false};  // set on the writing queue
    SerialQueue m_writingQueue{"com.tavimo.orvel.audiofeedwriter"};  // last: drained first
};

} // namespace orvel
