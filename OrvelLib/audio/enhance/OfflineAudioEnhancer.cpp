/*
 * Brings a mono speech signal to a fixed loudness. enhance() drives the chain: the measured speech
 * level sets the pre-gain, the DC-filtered and pre-gained signal goes through the denoiser, its
 * output is cut into periods for the leveler, and a last gain aims at the target loudness under a
 * peak ceiling. The sample vectors are moved from step to step and the result's figures are taken
 * along the way, so each measurement has to keep its place in the order. The state that outlives a
 * step is the denoiser's, which is reset, primed and then run. softClip() stands apart from this
 * chain.
 */
#include "audio/enhance/OfflineAudioEnhancer.h"

#include "audio/SoftLimiter.h"

#include <algorithm>
#include <cmath>

namespace orvel::OfflineAudioEnhancer {

namespace {

constexpr int64_t kSpeechBlock = 480;
constexpr float kEnergyFloor = 1e-12f;
constexpr float kSpeechPercentile = 0.95f;
constexpr float kSilenceFloorDB = -80.0f;
constexpr float kSpeechWindowDB = 20.0f;
constexpr float kTargetSpeechDB = -25.0f;
// 0.4 s blocks that start every 0.1 s at 48 kHz, so neighbours share three quarters of their
// samples. The block must stay a whole multiple of the hop, because blocks are summed from hops.
constexpr int64_t kLoudnessBlock = 19200;
constexpr int64_t kLoudnessHop = 4800;
constexpr float kMinPeak = 1.0f / 32768.0f;
constexpr float kLevelerTarget = 0.95f;
constexpr float kLevelerMaxGain = 12.5f;
// Added once per period, not per sample, so the gain recovers faster where the signal changes sign
// more often.
constexpr float kLevelerRaise = 0.001f;
// Equals kLevelerTarget / kLevelerMaxGain (0.95 / 12.5): above this peak periodLimit() drops below
// the maximum gain. Keep the three in step.
constexpr float kEngagement = 0.076f;
constexpr float kUnityTolerance = 0.001f;

struct Biquad {
    float b0, b1, b2, a1, a2;
};

// Direct form I over the whole signal from rest.
void runBiquad(std::vector<float>& x, const Biquad& f)
{
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& v : x) {
        // The input is kept aside because v is overwritten, while the next two samples still need
        // the unfiltered value.
        const float in = v;
        const float out = f.b0 * in + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        v = out;
    }
}

// The highest gain that keeps a period's peak at or under the target: peak 0.5 allows 1.9, while
// peak 0.05 would allow 19 and is capped at 12.5. A silent period gets the cap, which avoids the
// division by zero.
float periodLimit(float peak)
{
    if (peak > 0) {
        const float q = kLevelerTarget / peak;
        if (q < kLevelerMaxGain)
            return q;
    }
    return kLevelerMaxGain;
}

} // namespace

// Finds a reference near the top of the sorted block levels, then averages the energy of the
// blocks within 20 dB of it, so pauses don't pull the figure down. Samples after the last whole
// block are ignored.
std::optional<float> speechLevelDB(std::span<const float> samples)
{
    const int64_t blocks = int64_t(samples.size()) / kSpeechBlock;
    if (blocks < 1)
        return std::nullopt;
    std::vector<float> meanSquares(static_cast<size_t>(blocks));
    std::vector<float> levels(static_cast<size_t>(blocks));
    for (int64_t b = 0; b < blocks; ++b) {
        const float* p = samples.data() + b * kSpeechBlock;
        float sum = 0;
        for (int64_t i = 0; i < kSpeechBlock; ++i)
            sum += p[i] * p[i];
        meanSquares[size_t(b)] = sum / float(kSpeechBlock);
        levels[size_t(b)] = 10.0f * std::log10(meanSquares[size_t(b)] + kEnergyFloor);
    }
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    // Truncates: 10 blocks give 9.5 and so index 9, the loudest block.
    const int64_t index = std::min(blocks - 1, int64_t(float(blocks) * kSpeechPercentile));
    const float percentileLevel = sorted[size_t(index)];
    if (percentileLevel <= kSilenceFloorDB)
        return std::nullopt;
    const float floorLevel = percentileLevel - kSpeechWindowDB;
    double sum = 0;
    int64_t count = 0;
    for (int64_t b = 0; b < blocks; ++b) {
        if (levels[size_t(b)] >= floorLevel) {
            // Averages energies, not decibels; the levels serve just to choose the blocks.
            sum += meanSquares[size_t(b)];
            ++count;
        }
    }
    if (count == 0)
        return std::nullopt;
    return 10.0f * std::log10(float(sum / double(count)) + kEnergyFloor);
}

std::optional<float> gatedMeanEnergy(std::span<const float> blockLoudness, float threshold)
{
    double sum = 0;
    int64_t count = 0;
    for (float l : blockLoudness) {
        if (l > threshold) {
            sum += std::pow(10.0f, (l + 0.691f) / 10.0f);
            ++count;
        }
    }
    if (count == 0)
        return std::nullopt;
    return float(sum / double(count));
}

std::optional<float> integratedLoudness(std::span<const float> samples)
{
    const int64_t n = int64_t(samples.size());
    if (n < kLoudnessBlock)
        return std::nullopt;
    // Works on a copy because the filters write in place.
    std::vector<float> weighted(samples.begin(), samples.end());
    // The two weighting stages, coefficients in the order b0, b1, b2, a1, a2. They fit 48 kHz and
    // would weight the wrong frequencies at another rate.
    runBiquad(weighted, {1.5351249f, -2.6916962f, 1.1983929f, -1.6906593f, 0.73248076f});
    runBiquad(weighted, {1.0f, -2.0f, 1.0f, -1.9900475f, 0.99007225f});

    // Blocks are four hops each; the hop sums are made once.
    const int64_t hops = n / kLoudnessHop;
    // One second of signal gives 10 hops and 7 blocks; a remainder shorter than a hop is dropped.
    // The length test above ensures at least four hops, hence one block.
    std::vector<double> hopSums(static_cast<size_t>(hops));
    for (int64_t h = 0; h < hops; ++h) {
        const float* p = weighted.data() + h * kLoudnessHop;
        double sum = 0;
        for (int64_t i = 0; i < kLoudnessHop; ++i)
            sum += double(p[i]) * double(p[i]);
        hopSums[size_t(h)] = sum;
    }
    const int64_t hopsPerBlock = kLoudnessBlock / kLoudnessHop;
    std::vector<float> blockLoudness;
    for (int64_t start = 0; start + hopsPerBlock <= hops; ++start) {
        double sum = 0;
        for (int64_t k = 0; k < hopsPerBlock; ++k)
            sum += hopSums[size_t(start + k)];
        // The energy floor keeps the logarithm finite: a silent block comes out at about -120.7,
        // well under the absolute gate.
        blockLoudness.push_back(10.0f * std::log10(float(sum / double(kLoudnessBlock)) + kEnergyFloor) - 0.691f);
    }
    const std::optional<float> absolute = gatedMeanEnergy(blockLoudness, -70.0f);
    if (!absolute)
        return std::nullopt;
    // Ten below the loudness of what passed the first gate: a mean energy of 0.01 is -20.691, so
    // the second pass takes blocks above -30.691.
    const float relativeThreshold = 10.0f * std::log10(*absolute) - 0.691f - 10.0f;
    const std::optional<float> relative = gatedMeanEnergy(blockLoudness, relativeThreshold);
    if (!relative)
        return std::nullopt;
    return 10.0f * std::log10(*relative) - 0.691f;
}

std::vector<float> removeDCAndApplyGain(std::vector<float> samples, float gainDB)
{
    if (samples.empty())
        return samples;
    float previousIn = 0, previousOut = 0;
    for (float& v : samples) {
        const float in = v;
        // A one-pole high-pass filter: a constant offset passes at the first sample and then
        // decays by a factor of 0.995 per sample. It runs before the gain so that the offset isn't
        // amplified.
        const float out = in - previousIn + 0.995f * previousOut;
        previousIn = in;
        previousOut = out;
        v = out;
    }
    const float gain = std::pow(10.0f, gainDB / 20.0f);
    if (gain != 1.0f) {
        for (float& v : samples)
            v *= gain;
    }
    return samples;
}

// Cuts the signal at sign changes, zero counting as positive: 0.5, 0.2, -0.3 gives the periods {2,
// 0.5} and {1, 0.3}. The sizes add up to the signal's length, which applyLeveler() relies on to
// find its place.
std::vector<SpeechNormPeriod> speechNormPeriods(std::span<const float> samples, int64_t maxPeriod)
{
    std::vector<SpeechNormPeriod> periods;
    if (samples.empty())
        return periods;
    bool positive = samples[0] >= 0;
    SpeechNormPeriod current;
    for (const float v : samples) {
        const bool polarity = v >= 0;
        if (polarity != positive) {
            // A stretch that stays under one 16-bit step is joined to what follows instead of
            // getting a gain of its own. Length is tested at sign changes alone, so a period may
            // exceed maxPeriod.
            if (current.peak >= kMinPeak || current.size > maxPeriod) {
                periods.push_back(current);
                current = {};
            }
            positive = polarity;
        }
        current.size += 1;
        const float magnitude = std::fabs(v);
        if (magnitude > current.peak)  // a NaN never raises the peak
            current.peak = magnitude;
    }
    if (current.size > 0)
        periods.push_back(current);
    return periods;
}

// Gives each period a gain that falls at once for a loud peak but climbs by at most 0.001 per
// period, and ramps to it from the previous period's gain so that no step is heard.
void applyLeveler(std::span<float> samples, const std::vector<SpeechNormPeriod>& periods)
{
    float c = kLevelerMaxGain;
    float d = 1.0f;
    size_t p = 0;
    for (size_t j = 0; j < periods.size(); ++j) {
        const SpeechNormPeriod& period = periods[j];
        c = std::min({c + kLevelerRaise, kLevelerMaxGain, periodLimit(period.peak)});
        // The following period's limit counts too, so the gain is already down when a louder
        // stretch begins: with c at 12.5 and a next peak of 0.5, f becomes 1.9.
        float f = c;
        float h = c;
        int64_t accumulated = period.size;
        for (size_t k = j + 1; k < periods.size(); ++k) {
            h = std::min({h + kLevelerRaise, kLevelerMaxGain, periodLimit(periods[k].peak)});
            f = std::min(f, h);
            if (accumulated + periods[k].size > period.size)
                break;
            accumulated += periods[k].size;
        }
        const float size = float(period.size);
        float* s = samples.data() + p;
        // From d = 1 to f = 3 over four samples the gains are 1, 1.5, 2 and 2.5; the next period
        // starts at 3. The second test stops at the signal's end should the periods reach further.
        for (int64_t l = 0; l < period.size && p + size_t(l) < samples.size(); ++l)
            s[l] *= d + (float(l) / size) * (f - d);
        p += size_t(period.size);
        d = f;
    }
}

std::pair<std::vector<float>, std::optional<float>> normalizeLoudness(std::vector<float> samples)
{
    const std::optional<float> loudness = integratedLoudness(samples);
    if (!loudness)
        return {std::move(samples), std::nullopt};
    float gain = std::pow(10.0f, (targetLoudness - *loudness) / 20.0f);
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    // The ceiling wins over the loudness target: gain 2 on a peak of 0.5 would give 1.0, so the
    // gain becomes 1.58. The peak can't be zero in here.
    if (gain * peak > peakCeiling)
        gain = peakCeiling / peak;
    if (std::fabs(gain - 1.0f) <= kUnityTolerance)
        return {std::move(samples), loudness};
    for (float& v : samples)
        v *= gain;
    // The new loudness is worked out from the gain instead of being measured again.
    return {std::move(samples), *loudness + 20.0f * std::log10(gain)};
}

std::vector<float> softClip(std::vector<float> samples)
{
    SoftLimiter::apply(samples);
    return samples;
}

float preGainFor(std::optional<float> speechLevel)
{
    if (!speechLevel)
        return 0;
    // A level of -50 dB gives +25 dB; -70 dB would need +45 and gets +40.
    return std::clamp(kTargetSpeechDB - *speechLevel, -20.0f, 40.0f);
}

EnhancementResult enhance(std::vector<float> samples, OfflineDenoiser& denoiser, const CancelTest& isCancelled)
{
    // A decoder glitch must not poison every measurement and gain after it.
    for (float& v : samples) {
        if (!std::isfinite(v))
            v = 0;
    }
    denoiser.resetState();
    // Taken before the pre-gain and before samples is moved away, so liftDB spans the whole chain.
    const std::optional<float> inputLoudness = integratedLoudness(samples);
    EnhancementResult result;
    result.preGainDB = preGainFor(speechLevelDB(samples));
    std::vector<float> x = removeDCAndApplyGain(std::move(samples), result.preGainDB);
    denoiser.primeNormalizers(x, isCancelled);
    std::vector<float> y = denoiser.denoise(x, isCancelled);
    // An output of another length would no longer line up with the input, and the two speech
    // levels below would cover different stretches.
    if (y.size() != x.size())
        throw DenoiserError("OfflineDenoiser", "returned " + std::to_string(y.size()) + " samples for "
                                                   + std::to_string(x.size()));
    for (float& v : y) {
        if (!std::isfinite(v))
            v = 0;
    }
    // Measured after the pre-gain, so that gain doesn't show up as retained speech: -25 dB in and
    // -27 dB out give -2.
    const std::optional<float> inputSpeech = speechLevelDB(x);
    const std::optional<float> outputSpeech = speechLevelDB(y);
    if (inputSpeech && outputSpeech)
        result.speechRetentionDB = *outputSpeech - *inputSpeech;
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<float>().swap(x);  // the pre-gained input is done with; a long signal is large
    // Has to be read before applyLeveler() changes y in place.
    result.levelerEngaged = std::any_of(y.begin(), y.end(), [](float v) { return std::fabs(v) > kEngagement; });
    if (!y.empty())
        applyLeveler(y, speechNormPeriods(y, levelerMaxPeriod));
    auto [z, outputLoudness] = normalizeLoudness(std::move(y));
    if (outputLoudness && inputLoudness)
        result.liftDB = *outputLoudness - *inputLoudness;
    result.samples = std::move(z);
    return result;
}

} // namespace orvel::OfflineAudioEnhancer
