/*
 * Passes a float signal through a speexdsp preprocessor in 16-bit frames of 10 ms. Priming and
 * denoising share run() and the one state, so the noise estimate learnt in the first pass carries
 * into the second; resetState() replaces that state.
 */
#include "audio/enhance/SpeexNoiseSuppressor.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvel {

namespace {

// The suppressor works on 16-bit samples: the signal goes through with its peak at 0.9 of full
// scale and comes back at its own level, so nothing clips and quiet input keeps its resolution.
float inputScale(std::span<const float> samples)
{
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    // A peak of 0.3 gives a scale of 3. Silence takes 1, since run() also divides by the scale.
    return peak > 0.0f ? 0.9f / peak : 1.0f;
}

// With 10 ms frames, cancellation is asked for once per second of audio.
constexpr int kCancelCheckFrames = 100;

} // namespace

SpeexNoiseSuppressor::SpeexNoiseSuppressor(int sampleRate, int suppressDb)
    : m_sampleRate(sampleRate), m_frameSize(sampleRate / 100), m_suppressDb(suppressDb)
{
    // m_state is still null from its member initializer, so nothing is destroyed on this first
    // call.
    resetState();
}

SpeexNoiseSuppressor::~SpeexNoiseSuppressor()
{
    if (m_state)
        speex_preprocess_state_destroy(m_state);
}

void SpeexNoiseSuppressor::resetState()
{
    if (m_state)
        speex_preprocess_state_destroy(m_state);
    // A new state starts with the library's defaults, so each setting has to be made again below.
    m_state = speex_preprocess_state_init(m_frameSize, m_sampleRate);
    spx_int32_t on = 1, off = 0, suppress = m_suppressDb;
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_DEREVERB, &off);
}

void SpeexNoiseSuppressor::run(std::span<const float> samples, int64_t totalFrames, float scale,
                               std::vector<float>* out, const CancelTest& isCancelled)
{
    const int64_t n = int64_t(samples.size());
    const int frameSize = m_frameSize;
    std::vector<spx_int16_t> frame(size_t(frameSize), 0);
    for (int64_t f = 0; f < totalFrames; ++f) {
        if (f % kCancelCheckFrames == 0)
            throwIfCancelled(isCancelled);
        const int64_t start = f * frameSize;
        for (int i = 0; i < frameSize; ++i) {
            const int64_t index = start + i;
            // Positions past the end are fed as silence, which fills the last frame and the extra
            // one from denoise().
            const float v = index < n ? samples[size_t(index)] * scale * 32767.0f : 0.0f;
            // Clamped before the conversion, because a value outside the 16-bit range would not
            // survive the cast.
            frame[i] = spx_int16_t(std::lrint(std::clamp(std::isfinite(v) ? v : 0.0f, -32768.0f, 32767.0f)));
        }
        // Works in place: frame holds the processed samples afterwards.
        speex_preprocess_run(m_state, frame.data());
        if (out) {
            for (int i = 0; i < frameSize; ++i)
                out->push_back(float(frame[i]) / (32767.0f * scale));
        }
    }
}

void SpeexNoiseSuppressor::primeNormalizers(std::span<const float> samples, const CancelTest& isCancelled)
{
    // Rounds up, so 1000 samples at a frame size of 480 make 3 frames.
    const int64_t frames = (int64_t(samples.size()) + m_frameSize - 1) / m_frameSize;
    run(samples, frames, inputScale(samples), nullptr, isCancelled);
}

std::vector<float> SpeexNoiseSuppressor::denoise(std::span<const float> samples, const CancelTest& isCancelled)
{
    const int64_t n = int64_t(samples.size());
    if (n == 0)
        return {};
    // One frame more than the signal needs pushes its last samples out through the delay.
    const int64_t frames = (n + m_frameSize - 1) / m_frameSize + 1;
    std::vector<float> out;
    out.reserve(size_t(frames * m_frameSize));
    run(samples, frames, inputScale(samples), &out, isCancelled);
    // Drops the delay frame, then cuts the padding: 1000 samples run as 4 frames give 1920 values,
    // 1440 after the erase and 1000 after the resize.
    out.erase(out.begin(), out.begin() + m_frameSize);
    out.resize(size_t(n));
    return out;
}

} // namespace orvel
