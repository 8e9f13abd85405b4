/*
 * Serves a file's audio as consecutive stereo blocks on a timeline that starts at frame zero. Each
 * read fills leading silence up to the track's start, then copies from a pending buffer that
 * refill tops up from the file, and leaves zeros after the end. The cursor lives in the object, so
 * reads must follow timeline order.
 */
#include "audio/enhance/AlignedSystemAudioReader.h"

#include "audio/enhance/AudioEnhancementOutcome.h"
#include "platform/media/AudioFileReader.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {
constexpr int kRate = 48000;
constexpr int64_t kBlockFrames = 4800;

[[noreturn]] void failOpen(AudioFileReader::Error error, const QString& name)
{
    // failEnhancement throws, so no case runs on into the next.
    switch (error) {
    case AudioFileReader::Error::noAudioStream:
        failEnhancement(AudioEnhancementError::Kind::decodeFailed, QStringLiteral("no audio track in ") + name);
    case AudioFileReader::Error::decodeFailed:
        failEnhancement(AudioEnhancementError::Kind::decodeFailed, QStringLiteral("cannot read ") + name);
    case AudioFileReader::Error::unopenable:
        break;
    }
    failEnhancement(AudioEnhancementError::Kind::platform, QStringLiteral("cannot open ") + name);
}
} // namespace

AlignedSystemAudioReader::AlignedSystemAudioReader(const QString& path)
    : m_sourceName(QFileInfo(path).fileName())
{
    AudioFileReader::Error error = AudioFileReader::Error::unopenable;
    std::optional<AudioFileReader> reader = AudioFileReader::open(path, kRate, 2, &error);
    if (!reader)
        failOpen(error, m_sourceName);
    // A start time of 0.5 s becomes 24000 frames of silence; a negative one counts as zero.
    m_startOffsetFrames = std::max<int64_t>(0, std::llround(reader->startTime() * kRate));
    m_reader = std::make_unique<AudioFileReader>(std::move(*reader));
}

AlignedSystemAudioReader::~AlignedSystemAudioReader() = default;

bool AlignedSystemAudioReader::refill()
{
    m_pending.clear();
    m_pendingOffset = 0;
    // Once the file has ended or failed, the reader is not asked again.
    if (m_drained)
        return false;
    m_pending.resize(size_t(kBlockFrames * 2));
    const qint64 frames = m_reader->read(m_pending.data(), kBlockFrames);
    if (frames < 0) {
        m_drained = true;
        m_pending.clear();
        failEnhancement(AudioEnhancementError::Kind::decodeFailed, QStringLiteral("reader failed for ") + m_sourceName);
    }
    if (frames == 0) {
        m_drained = true;
        m_pending.clear();
        return false;
    }
    // A read may return fewer frames than asked; the buffer must hold just those, at two floats a
    // frame, or stale zeros would be played.
    m_pending.resize(size_t(frames * 2));
    return true;
}

std::vector<float> AlignedSystemAudioReader::read(int64_t frameCount)
{
    std::vector<float> out(size_t(std::max<int64_t>(0, frameCount) * 2), 0.0f);
    int64_t filled = 0;
    while (filled < frameCount) {
        const int64_t t = m_timelineCursor + filled;
        // With a start offset of 24000, a cursor at 21600 and 4800 frames wanted, the first 2400
        // stay silent and the rest come from the file.
        if (t < m_startOffsetFrames) {
            filled += std::min(m_startOffsetFrames - t, frameCount - filled);
            continue;
        }
        if (m_pendingOffset >= int64_t(m_pending.size()) && !refill())
            break;
        const int64_t k = std::min(frameCount - filled, (int64_t(m_pending.size()) - m_pendingOffset) / 2);
        std::copy_n(m_pending.begin() + m_pendingOffset, k * 2, out.begin() + filled * 2);
        m_pendingOffset += k * 2;
        filled += k;
    }
    // Moves on by the full request even past the file's end; a failure thrown above leaves it
    // where it was.
    m_timelineCursor += frameCount;
    return out;
}

} // namespace orvel
