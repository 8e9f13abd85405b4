#pragma once

#include <optional>
#include <span>
#include <vector>

namespace orvel {

// Tracks the noise floor of 48 kHz mono audio in 10 ms frames and rates each frame's likelihood of
// being speech, as the input of automatic level control.
class SpeechActivityEstimator {
public:
    struct Config {
        int frameLength = 480;
        int floorWindowFrames = 150;
        int floorSmoothingFrames = 10;
        float speechOffsetDB = 6.0f;
        float speechSlopeDB = 2.0f;
        float speechProbabilityThreshold = 0.7f;
        float maxFloorRiseDBPerSecond = 3.0f;
        float clipLevel = 0.99f;
    };

    struct Analysis {
        float speechRatio = 0;
        std::optional<float> speechLevel;
        float noiseFloor = -100;
        float clippedRatio = 0;
        std::vector<float> frameProbabilities;
        int frameLength = 480;
        std::vector<float> framePeaks;
        float peak = -180;
        float maxFrameClippedRatio = 0;
    };

    SpeechActivityEstimator() = default;
    explicit SpeechActivityEstimator(Config config) : m_config(config) {}

    Analysis analyze(std::span<const float> block);

    const Config& config() const { return m_config; }
    float noiseFloorDBFS() const { return m_noiseFloorDBFS; }

private:
    Config m_config;
    std::vector<float> m_frameHistoryDB;
    std::vector<float> m_recentFramePowers;
    float m_noiseFloorDBFS = -100;
};

} // namespace orvel
