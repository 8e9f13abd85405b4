#pragma once

#include "audio/SpeechActivityEstimator.h"

#include <optional>
#include <span>

namespace orvel {

// Steers a digital gain, frame by frame, toward a target speech level, bounded by the largest gain,
// the noise it may lift and the peak headroom. It only amplifies.
class AdaptiveDigitalGain {
public:
    struct Config {
        float targetSpeechRMSdBFS = -20;
        float maxGainDB = 50;
        float initialGainDB = 0;
        float maxChangeDBPerSecond = 6;
        float maxOutputNoiseLevelDBFS = -40;
        float speechProbabilityThreshold = 0.7f;
        float speechLevelTimeConstant = 1.0f;
        float peakCeiling = 0.79f;
        float peakHoldSeconds = 2.0f;
        float peakReleaseDBPerSecond = 6.0f;
    };

    AdaptiveDigitalGain() : AdaptiveDigitalGain(Config{}) {}
    explicit AdaptiveDigitalGain(Config config) : m_config(config), m_currentGainDB(config.initialGainDB) {}

    // Updates the gain over the analysis's frames and scales the block in place.
    void process(std::span<float> block, const SpeechActivityEstimator::Analysis& analysis);

    float currentGainDB() const { return m_currentGainDB; }
    std::optional<float> speechLevelDBFS() const { return m_speechLevelDBFS; }
    float peakEnvelopeDBFS() const { return m_peakEnvelopeDBFS; }

private:
    Config m_config;
    float m_currentGainDB = 0;
    std::optional<float> m_speechLevelDBFS;
    float m_peakEnvelopeDBFS = -120;
    float m_peakHoldSecondsRemaining = 0;
};

} // namespace orvel
