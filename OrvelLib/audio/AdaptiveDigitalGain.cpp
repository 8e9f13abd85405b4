/*
 * Turns the speech analysis into a gain applied in place, one analysis frame at a time. A frame
 * first updates the peak envelope, then, if it counts as speech, moves the smoothed speech level
 * and the gain, and last has its gain capped by the headroom. Envelope, level and gain carry over
 * between calls, so blocks must come in order.
 */
#include "audio/AdaptiveDigitalGain.h"

#include <algorithm>
#include <cmath>

namespace orvel {

void AdaptiveDigitalGain::process(std::span<float> block, const SpeechActivityEstimator::Analysis& analysis)
{
    const float ceiling = 20.0f * std::log10(m_config.peakCeiling);
    const size_t count = block.size();
    const size_t L = size_t(std::max(1, analysis.frameLength));
    for (size_t i = 0; i * L < count; ++i) {
        if (i >= analysis.framePeaks.size())
            break;
        const size_t begin = i * L;
        const size_t end = std::min((i + 1) * L, count);
        // A frame of 480 samples lasts 0.01 s, so the default 6 dB per second allows a step of
        // 0.06 dB.
        const float dt = float(end - begin) / 48000.0f;
        const float maxStep = m_config.maxChangeDBPerSecond * dt;
        const float alpha = std::min(dt / m_config.speechLevelTimeConstant, 1.0f);

        const float p = 20.0f * std::log10(std::max(1e-9f, analysis.framePeaks[i]));
        if (p >= m_peakEnvelopeDBFS) {
            m_peakEnvelopeDBFS = p;
            m_peakHoldSecondsRemaining = m_config.peakHoldSeconds;
        } else if (m_peakHoldSecondsRemaining > 0) {
            m_peakHoldSecondsRemaining -= dt;
        } else {
            m_peakEnvelopeDBFS = std::max(p, m_peakEnvelopeDBFS - dt * m_config.peakReleaseDBPerSecond);
        }

        const float probability = i < analysis.frameProbabilities.size() ? analysis.frameProbabilities[i] : 0.0f;
        if (probability >= m_config.speechProbabilityThreshold && analysis.speechLevel) {
            const float s = *analysis.speechLevel;
            m_speechLevelDBFS = m_speechLevelDBFS ? *m_speechLevelDBFS + alpha * (s - *m_speechLevelDBFS) : s;
            // With noise at -60 and speech at -45, the noise limit allows 20 dB and the target
            // asks for 25, so the goal is 20.
            const float goal = std::max(
                0.0f, std::min(m_config.maxOutputNoiseLevelDBFS - analysis.noiseFloor,
                               std::min(m_config.maxGainDB, m_config.targetSpeechRMSdBFS - *m_speechLevelDBFS)));
            const float delta = std::clamp(goal - m_currentGainDB, -maxStep, maxStep);
            m_currentGainDB += delta;
        }

        // The cap acts at once, not at the step rate, so a sudden peak pulls the gain down within
        // its own frame.
        const float headroom = std::max(0.0f, ceiling - m_peakEnvelopeDBFS);
        if (m_currentGainDB > headroom)
            m_currentGainDB = headroom;

        const float g = std::pow(10.0f, m_currentGainDB / 20.0f);
        if (g != 1.0f)
            for (size_t k = begin; k < end; ++k)
                block[k] *= g;
    }
}

} // namespace orvel
