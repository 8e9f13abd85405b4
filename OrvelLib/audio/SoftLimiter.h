#pragma once

#include <span>

namespace orvel {

// The soft-limiter curve shared by the microphone path, the composite's mix and the offline
// enhancer: magnitudes up to 0.85 pass, a smoothstep knee rises to 0.9 by 0.95, and from 0.95 a
// tanh tail approaches 1. The sign is kept; the output never exceeds 1 in magnitude.
namespace SoftLimiter {

constexpr float threshold = 0.9f;
constexpr float knee = 0.1f;

float apply(float x, float limiterThreshold = threshold, float limiterKnee = knee);
void apply(std::span<float> values, float limiterThreshold = threshold, float limiterKnee = knee);

} // namespace SoftLimiter

} // namespace orvel
