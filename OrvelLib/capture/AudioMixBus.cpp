/*
 * Adds up two stereo sources in one buffer and hands the sum out in gapless blocks. push places
 * samples by frame number, tick advances the video clock, and drain decides how far the mix may be
 * released, moving the release point m_flushFrame forward and never back. Sound that arrives
 * behind that point cannot be mixed any more and is recorded as a loss, to be fetched with
 * takeLosses. The last drain(true) must come before markFinished, after which push, tick and drain
 * do nothing.
 */
#include "capture/AudioMixBus.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvel {

namespace {
// Lost blocks this close to the loss before them continue it: a late source's blocks follow each
// other with the jitter of its clock.
constexpr int64_t kLossJoinFrames = 480;
}

AudioMixBus::AudioMixBus(bool expectsSystem, bool expectsMic, int64_t maxLatencyFrames)
    : m_expectsSystem(expectsSystem), m_expectsMic(expectsMic), m_maxLatencyFrames(maxLatencyFrames)
{
}

// The first push or tick sets the start of the timeline. With the release point at 1000, a new
// block of 480 frames at 800 is split: 800 to 1000 is too late and counts as lost if it sounds,
// 1000 to 1280 is mixed in.
void AudioMixBus::push(Source source, const std::vector<float>& samples, int64_t f)
{
    if (m_finished || samples.size() < 2)
        return;
    const int64_t n = int64_t(samples.size() / 2);
    if (!m_started) {
        m_baseFrame = m_flushFrame = f;
        m_started = true;
    }
    const int64_t limit = std::max(m_flushFrame, m_tickHigh) + kMaxFutureFrames;
    if (f > limit)
        f = limit;
    const int64_t end = f + n;
    const int64_t s = std::max(f, m_flushFrame);
    // What the source delivers again (an overlap) is no loss: only what it had not delivered yet.
    const bool seen = source == Source::system ? m_systemSeen : m_micSeen;
    const int64_t lostFrom = seen ? std::max(f, source == Source::system ? m_systemHigh : m_micHigh) : f;
    // Silence that comes too late loses nothing: the silence filling a source's hole (its device
    // or the sound server gone for longer than the mix waits) is that hole, told by its writer.
    const auto sounds = [&](int64_t from, int64_t to) {
        return std::any_of(samples.begin() + (from - f) * 2, samples.begin() + (to - f) * 2,
                           [](float x) { return x != 0.0f; });
    };
    if (lostFrom < std::min(s, end) && sounds(lostFrom, std::min(s, end)))
        noteLoss(source, lostFrom, std::min(s, end));
    if (s < end) {
        // Some of the block is in time, so the source has caught up. This follows noteLoss so that
        // the block's own late part still joins the loss being closed.
        endLoss(source);
        // The buffer's first sample belongs to m_baseFrame, and each frame takes two floats.
        const size_t needed = size_t(end - m_baseFrame) * 2;
        if (m_buffer.size() < needed)
            m_buffer.resize(needed, 0.0f);
        for (int64_t k = s; k < end; ++k) {
            const size_t b = size_t(k - m_baseFrame) * 2;
            const size_t src = size_t(k - f) * 2;
            m_buffer[b] += samples[src];
            m_buffer[b + 1] += samples[src + 1];
        }
    }
    if (source == Source::system) {
        // Raised even by a block that came wholly too late, so drain sees how far the source has
        // got.
        m_systemHigh = std::max(m_systemHigh, end);
        m_systemSeen = true;
    } else {
        m_micHigh = std::max(m_micHigh, end);
        m_micSeen = true;
    }
}

void AudioMixBus::tick(int64_t f)
{
    if (m_finished)
        return;
    if (!m_started) {
        m_baseFrame = m_flushFrame = f;
        m_started = true;
    }
    m_tickHigh = std::max(m_tickHigh, f);
}

std::optional<AudioMixBus::Block> AudioMixBus::drain(bool final)
{
    if (!m_started || m_finished)
        return std::nullopt;
    const int64_t newest = std::max(m_systemHigh, m_micHigh);
    const int64_t end = std::max(newest, m_tickHigh);
    // An unheard source counts as silent up to m_silentTo, but not past the video clock or before
    // the release point.
    const int64_t unheard = std::max(m_flushFrame, std::min(m_silentTo, m_tickHigh));
    const bool waitsForFirstBlock = (m_expectsSystem && !m_systemSeen) || (m_expectsMic && !m_micSeen);
    // Before any block arrives newest is still 0; without the max it would hold back the release
    // that the assumed silence allows.
    int64_t safe = waitsForFirstBlock ? std::max(newest, unheard) : newest;
    if (m_expectsSystem)
        safe = std::min(safe, m_systemSeen ? m_systemHigh : unheard);
    if (m_expectsMic)
        safe = std::min(safe, m_micSeen ? m_micHigh : unheard);
    int64_t target;
    // With a latency of 4800, system audio at 9600 and the microphone at 3000, safe is 3000 but
    // 9600 - 4800 wins, so 4800 is the target. A final drain takes everything, up to the clock.
    if (final)
        target = end;
    else
        target = std::min(end, std::max({safe, newest - m_maxLatencyFrames, m_tickHigh - m_maxLatencyFrames, m_flushFrame}));
    if (target <= m_flushFrame)
        return std::nullopt;
    // The clock may be ahead of the audio; the missing stretch is filled with silence.
    const size_t needed = size_t(target - m_baseFrame) * 2;
    if (m_buffer.size() < needed)
        m_buffer.resize(needed, 0.0f);
    Block block;
    block.startFrame = m_flushFrame;
    const size_t from = size_t(m_flushFrame - m_baseFrame) * 2;
    block.samples.assign(m_buffer.begin() + ptrdiff_t(from), m_buffer.begin() + ptrdiff_t(needed));
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + ptrdiff_t(needed));
    m_flushFrame = target;
    m_baseFrame = m_flushFrame;
    return block;
}

void AudioMixBus::markFinished()
{
    m_finished = true;
    endLoss(Source::system);
    endLoss(Source::microphone);
}

// An open loss ending at 1200 takes in one starting by 1680, and the gap between them counts as
// lost too. The count is worked out before startFrame changes, since it needs the old end.
void AudioMixBus::noteLoss(Source source, int64_t start, int64_t end)
{
    std::optional<Loss>& open = m_openLoss[int(source)];
    if (open && start <= open->startFrame + open->frameCount + kLossJoinFrames && end >= open->startFrame) {
        const int64_t from = std::min(open->startFrame, start);
        open->frameCount = std::max(open->startFrame + open->frameCount, end) - from;
        open->startFrame = from;
        return;
    }
    endLoss(source);
    open = Loss{source, start, end - start};
}

void AudioMixBus::endLoss(Source source)
{
    std::optional<Loss>& open = m_openLoss[int(source)];
    if (open)
        m_endedLosses.push_back(*open);
    open.reset();
}

// Hands over the ended losses and leaves the list empty; one still open waits until it ends.
std::vector<AudioMixBus::Loss> AudioMixBus::takeLosses()
{
    return std::exchange(m_endedLosses, {});
}

// The curve works on the magnitude and the sign is put back, so positive and negative peaks are
// shaped alike.
float limitMixSample(float x)
{
    constexpr float kneeStart = 0.85f;  // threshold 0.9 - knee 0.1 / 2
    constexpr float kneeEnd = 0.95f;
    const float a = std::fabs(x);
    const float sign = x >= 0 ? 1.0f : -1.0f;
    if (a <= kneeStart)
        return x;
    if (a < kneeEnd) {
        const float t = (a - kneeStart) / 0.1f;
        return sign * (kneeStart + t * t * (3 - 2 * t) * 0.1f * 0.5f);
    }
    return sign * std::min(1.0f, kneeEnd + 0.05f * std::tanh(2 * (a - kneeEnd)));
}

}  // namespace orvel
