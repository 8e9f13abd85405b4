/*
 * Limits samples by magnitude in three ranges, passing quiet ones unchanged and holding the
 * loudest to at most 1.
 */
#include "audio/SoftLimiter.h"

#include <algorithm>
#include <cmath>

namespace orvel::SoftLimiter {

float apply(float x, float limiterThreshold, float limiterKnee)
{
    const float kneeStart = limiterThreshold - limiterKnee / 2.0f;
    const float kneeEnd = limiterThreshold + limiterKnee / 2.0f;
    const float a = std::fabs(x);
    const float sign = x >= 0 ? 1.0f : -1.0f;
    if (a <= kneeStart)
        return x;
    if (a < kneeEnd) {
        // With the defaults, an input of 0.9 gives t = 0.5 and a result of 0.875. A knee of 0
        // never gets here, so nothing is divided by zero.
        const float t = (a - kneeStart) / limiterKnee;
        return sign * (kneeStart + limiterKnee * 0.5f * t * t * (3.0f - 2.0f * t));
    }
    return sign * std::min(1.0f, kneeEnd + (1.0f - kneeEnd) * std::tanh(2.0f * (a - kneeEnd)));
}

void apply(std::span<float> values, float limiterThreshold, float limiterKnee)
{
    for (float& v : values)
        v = apply(v, limiterThreshold, limiterKnee);
}

} // namespace orvel::SoftLimiter
