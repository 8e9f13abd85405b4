#pragma once

#include "audio/enhance/OfflineDenoiser.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orvel {

// Turns a finished recording's microphone signal (mono, 48 kHz, placed on the composite's
// timeline) into levelled, denoised speech at a fixed loudness. Pure functions in single
// precision; nothing is kept between calls.
namespace OfflineAudioEnhancer {

// One stretch the leveler handles with a single gain target: normally one half-cycle.
struct SpeechNormPeriod {
    int64_t size = 0;
    float peak = 0;
    bool operator==(const SpeechNormPeriod&) const = default;
};

struct EnhancementResult {
    std::vector<float> samples;
    std::optional<float> speechRetentionDB;  // speech level of the denoised minus the pre-gained signal
    bool levelerEngaged = false;             // some denoised sample above 0.076
    float preGainDB = 0;
    std::optional<float> liftDB;             // output minus input integrated loudness
};

constexpr float targetLoudness = -19.01f;
constexpr float peakCeiling = 0.79f;
constexpr int64_t levelerMaxPeriod = 4800;

// Resets, primes and runs the denoiser over the pre-gained signal, then levels and normalises.
// Non-finite input samples are taken as silence. Throws what the denoiser throws.
EnhancementResult enhance(std::vector<float> samples, OfflineDenoiser& denoiser, const CancelTest& isCancelled);

// The level of the loud 10 ms blocks in dB; nothing below 480 samples or for near-silence.
std::optional<float> speechLevelDB(std::span<const float> samples);
// BS.1770 integrated loudness of one channel at 48 kHz in LUFS; nothing below 0.4 s or when
// every block is gated out.
std::optional<float> integratedLoudness(std::span<const float> samples);
std::optional<float> gatedMeanEnergy(std::span<const float> blockLoudness, float threshold);
std::vector<float> removeDCAndApplyGain(std::vector<float> samples, float gainDB);
std::vector<SpeechNormPeriod> speechNormPeriods(std::span<const float> samples, int64_t maxPeriod);
// The leveler over periods covering the signal (in place).
void applyLeveler(std::span<float> samples, const std::vector<SpeechNormPeriod>& periods);
std::pair<std::vector<float>, std::optional<float>> normalizeLoudness(std::vector<float> samples);
std::vector<float> softClip(std::vector<float> samples);
// The pre-gain for a speech level: toward -25 dB, clamped to -20 ... +40 dB; 0 without a level.
float preGainFor(std::optional<float> speechLevel);

} // namespace OfflineAudioEnhancer

} // namespace orvel
