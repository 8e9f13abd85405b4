/*
 * Picks the next input volume from one interval's measurements. Clipping is tested first, so a
 * clipping interval never leads to a raise.
 */
#include "audio/InputVolumeDecision.h"

#include <algorithm>
#include <cmath>

namespace orvel::InputVolumeDecision {

const char* reasonName(Reason reason)
{
    return reason == Reason::clipping ? "clipping" : "raise";
}

float roundToHundredths(float x)
{
    return std::round(x * 100.0f) / 100.0f;
}

std::optional<Decision> decide(const Inputs& in, const Config& c)
{
    const float v = in.volume;
    if (in.maxFrameClippedRatio >= c.clipRatioThreshold) {
        // With the defaults, 0.30 goes to the floor of 0.27 and not to 0.24; at or below the floor
        // nothing is lowered.
        const float lowered = std::max(c.clipFloor, v - c.clipStepDown);
        if (v > lowered)
            return Decision{roundToHundredths(lowered), Reason::clipping};
        return std::nullopt;
    }
    if (in.secondsSinceClipStep >= c.clipWaitSeconds && in.peak <= c.raisePeakCeilingDBFS
        && in.speechRatio >= c.speechRatioGate && in.speechLevel && *in.speechLevel < c.targetRangeMinDBFS) {
        // With the defaults, 0.98 ends at 1.0 and 0.02 is lifted to 0.08.
        const float target = v + c.stepUp < 1.0f ? std::max(c.minVolume, v + c.stepUp) : 1.0f;
        if (v < target)
            return Decision{roundToHundredths(target), Reason::raise};
    }
    return std::nullopt;
}

} // namespace orvel::InputVolumeDecision
