#pragma once

#include <optional>

namespace orvel {

// The input-volume policy of automatic level control: once per interval, lower the device's input
// volume on clipping or raise it for quiet speech.
namespace InputVolumeDecision {

struct Config {
    float targetRangeMinDBFS = -30;
    float stepUp = 0.05f;
    float clipStepDown = 0.06f;
    float clipFloor = 0.27f;
    float clipRatioThreshold = 0.002f;
    float raisePeakCeilingDBFS = -12;
    float clipWaitSeconds = 3;
    float minVolume = 0.08f;
    float speechRatioGate = 0.6f;
    float updateIntervalSeconds = 1.0f;
};

enum class Reason { clipping, raise };
const char* reasonName(Reason reason);

struct Inputs {
    float volume = 0;
    float speechRatio = 0;
    std::optional<float> speechLevel;
    float maxFrameClippedRatio = 0;
    float peak = -120;
    float secondsSinceClipStep = 0;
};

struct Decision {
    float volume = 0;
    Reason reason = Reason::raise;
    bool operator==(const Decision&) const = default;
};

std::optional<Decision> decide(const Inputs& inputs, const Config& config = Config{});

// x × 100 to the nearest integer (halves away from zero), over 100, in single precision.
float roundToHundredths(float x);

} // namespace InputVolumeDecision

} // namespace orvel
