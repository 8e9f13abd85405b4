/*
 * Splits a block into frames, measures each frame's power, peak and clipping, and rates its chance
 * of being speech by how far its level stands above a running noise floor. The floor is drawn from
 * smoothed frame powers kept in members, so it carries over between calls and blocks must arrive
 * in stream order. The totals gathered over the frames become the block-wide figures at the end.
 */
#include "audio/SpeechActivityEstimator.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvel {

SpeechActivityEstimator::Analysis SpeechActivityEstimator::analyze(std::span<const float> block)
{
    Analysis a;
    a.frameLength = m_config.frameLength;
    const size_t n = block.size();
    const size_t L = size_t(std::max(1, m_config.frameLength));
    int64_t speechFrames = 0;
    int64_t frames = 0;
    int64_t clippedTotal = 0;
    double speechPowerSum = 0;
    float blockPeak = 0;
    // With the defaults this is 3 * 480 / 48000 = 0.03 dB per frame, so the floor needs 100 frames
    // to climb 3 dB.
    const float floorRisePerFrame = m_config.maxFloorRiseDBPerSecond * float(m_config.frameLength) / 48000.0f;

    for (size_t start = 0; start < n; start += L) {
        const size_t len = std::min(L, n - start);
        float peak = 0;
        double sumSquares = 0;
        int64_t clipped = 0;
        for (size_t k = start; k < start + len; ++k) {
            const float m = std::fabs(block[k]);
            peak = std::max(peak, m);
            sumSquares += double(block[k]) * double(block[k]);
            if (m >= m_config.clipLevel)
                ++clipped;
        }
        // Divided by len, not L, because the last frame may be short: 1000 samples give frames of
        // 480, 480 and 40.
        const float power = float(sumSquares / double(len));
        const float clippedShare = float(clipped) / float(len);
        a.maxFrameClippedRatio = std::max(a.maxFrameClippedRatio, clippedShare);
        clippedTotal += clipped;
        blockPeak = std::max(blockPeak, peak);
        a.framePeaks.push_back(peak);
        const float level = 10.0f * std::log10(std::max(1e-12f, power));

        m_recentFramePowers.push_back(power);
        if (m_recentFramePowers.size() > size_t(m_config.floorSmoothingFrames))
            m_recentFramePowers.erase(m_recentFramePowers.begin());
        if (m_recentFramePowers.size() == size_t(m_config.floorSmoothingFrames)) {
            const float mean = std::accumulate(m_recentFramePowers.begin(), m_recentFramePowers.end(), 0.0f)
                / float(m_recentFramePowers.size());
            m_frameHistoryDB.push_back(10.0f * std::log10(std::max(1e-12f, mean)));
            if (m_frameHistoryDB.size() > size_t(m_config.floorWindowFrames))
                m_frameHistoryDB.erase(m_frameHistoryDB.begin());
            const float windowMin = *std::min_element(m_frameHistoryDB.begin(), m_frameHistoryDB.end());
            // The floor falls at once to a lower minimum but climbs by one step at most, so
            // sustained speech lifts it slowly.
            m_noiseFloorDBFS = std::min(windowMin, m_noiseFloorDBFS + floorRisePerFrame);
        } else if (m_frameHistoryDB.empty()) {
            // Until a first smoothed value exists the floor equals the frame's own level, which
            // with the default offset and slope gives 1 / (1 + e^3), about 0.05, and so no speech.
            m_noiseFloorDBFS = level;
        }

        // Logistic curve: with the defaults, 6 dB above the floor gives 0.5, and the 0.7 threshold
        // is met at about 7.7 dB.
        const float probability =
            1.0f / (1.0f + std::exp(-(level - m_noiseFloorDBFS - m_config.speechOffsetDB) / m_config.speechSlopeDB));
        a.frameProbabilities.push_back(probability);
        if (probability >= m_config.speechProbabilityThreshold) {
            ++speechFrames;
            speechPowerSum += power;
        }
        ++frames;
    }

    a.speechRatio = float(speechFrames) / float(std::max<int64_t>(1, frames));
    // Powers are averaged before conversion to dB; without a speech frame the level stays unset.
    if (speechFrames > 0)
        a.speechLevel = 10.0f * std::log10(std::max(1e-12f, float(speechPowerSum / double(speechFrames))));
    a.noiseFloor = m_noiseFloorDBFS;
    a.clippedRatio = n > 0 ? float(clippedTotal) / float(n) : 0.0f;
    a.peak = 20.0f * std::log10(std::max(1e-9f, blockPeak));
    return a;
}

} // namespace orvel
