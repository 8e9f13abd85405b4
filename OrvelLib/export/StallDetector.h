#pragma once

#include <optional>

namespace orvel {

// Tells an export session whose progress has stopped moving: stalled once `threshold` seconds
// have passed since the last advance of more than 0.0001.
struct StallDetector {
    double threshold = 30;
    float lastProgress = -1.f;
    std::optional<double> lastAdvance;  // clock seconds

    explicit StallDetector(double thresholdSeconds) : threshold(thresholdSeconds) {}

    // True when the session is stalled at time `now` (seconds on the watch's clock).
    bool observe(float progress, double now);
};

} // namespace orvel
