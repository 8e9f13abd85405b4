#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace orvel {

class AudioFileReader;

// Pulls a recording's system audio as 48 kHz stereo on the composite's timeline: silence before
// the file's first sample (at the start time its track names), its samples in order, silence once
// it has ended. No gain is applied.
class AlignedSystemAudioReader {
public:
    // Opens the file; throws AudioEnhancementFailure when it cannot be read.
    explicit AlignedSystemAudioReader(const QString& path);
    ~AlignedSystemAudioReader();

    // Exactly 2 * frameCount interleaved floats; the cursor moves by frameCount whatever the file
    // held. Throws AudioEnhancementFailure when the file fails part-way.
    std::vector<float> read(int64_t frameCount);

    int64_t timelineCursor() const { return m_timelineCursor; }

private:
    bool refill();

    std::unique_ptr<AudioFileReader> m_reader;
    QString m_sourceName;
    int64_t m_startOffsetFrames = 0;
    int64_t m_timelineCursor = 0;
    std::vector<float> m_pending;
    int64_t m_pendingOffset = 0;
    bool m_drained = false;
};

} // namespace orvel
