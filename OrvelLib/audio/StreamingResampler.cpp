/*
 * Brings mono float blocks to one target rate through a Speex converter, and turns channel 0 of
 * strided captures into plain float vectors. The converter is built when first needed and kept
 * between calls, so its filter history joins consecutive blocks until the source rate changes. The
 * two copy functions hold no state and do not touch it.
 */
#include "audio/StreamingResampler.h"

#include <speex/speex_resampler.h>

#include <cmath>

namespace orvel {

StreamingResampler::StreamingResampler(double targetSampleRate) : m_targetSampleRate(targetSampleRate) {}

StreamingResampler::~StreamingResampler()
{
    if (m_converter)
        speex_resampler_destroy(m_converter);
}

void StreamingResampler::rebuild(double rate)
{
    m_currentSourceRate = rate;
    if (m_converter) {
        speex_resampler_destroy(m_converter);
        m_converter = nullptr;
    }
    const auto in = spx_uint32_t(std::lround(rate));
    const auto out = spx_uint32_t(std::lround(m_targetSampleRate));
    // A rate that rounds to zero leaves no converter, and resample then returns an empty result.
    if (in == 0 || out == 0)
        return;
    int err = 0;
    // Highest quality; the stream is one channel at audio rates, well within budget.
    m_converter = speex_resampler_init(1, in, out, SPEEX_RESAMPLER_QUALITY_MAX, &err);
    if (err != RESAMPLER_ERR_SUCCESS && m_converter) {
        speex_resampler_destroy(m_converter);
        m_converter = nullptr;
    }
    // Drops the filter's leading zeros, so a new stream does not begin with its delay as silence.
    if (m_converter)
        speex_resampler_skip_zeros(m_converter);
}

std::vector<float> StreamingResampler::resample(const std::vector<float>& samples, double sourceRate)
{
    // This path leaves an existing converter and its history untouched.
    if (std::fabs(sourceRate - m_targetSampleRate) < 1.0)
        return samples;
    if (samples.empty())
        return {};
    if (!m_converter || sourceRate != m_currentSourceRate)
        rebuild(sourceRate);
    // Speex counts samples in 32 bits, so a larger block cannot be passed on.
    if (!m_converter || samples.size() > 0xFFFFFFFFull)
        return {};
    std::vector<float> result;
    result.reserve(samples.size() * 2 + 64);
    if (m_outputBuffer.size() < 4096)
        m_outputBuffer.resize(4096);
    const float* in = samples.data();
    spx_uint32_t remaining = spx_uint32_t(samples.size());
    while (remaining > 0) {
        spx_uint32_t inLen = remaining;
        spx_uint32_t outLen = spx_uint32_t(m_outputBuffer.size());
        // The lengths go in as what is available and come back as what was consumed and produced;
        // a full output buffer ends a pass early and the loop continues from there.
        if (speex_resampler_process_float(m_converter, 0, in, &inLen, m_outputBuffer.data(), &outLen) != RESAMPLER_ERR_SUCCESS)
            return result;  // what was converted so far
        result.insert(result.end(), m_outputBuffer.begin(), m_outputBuffer.begin() + outLen);
        // Without progress on either side the loop would never end.
        if (inLen == 0 && outLen == 0)
            break;
        in += inLen;
        remaining -= inLen;
    }
    return result;
}

std::vector<float> copyStridedFloatSamples(const float* data, int64_t count, int stride, bool nonInterleaved)
{
    if (!data || count <= 0)
        return {};
    if (stride <= 1 || nonInterleaved)
        return std::vector<float>(data, data + count);
    std::vector<float> out(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        out[size_t(i)] = data[i * stride];
    return out;
}

std::vector<float> convertStridedInt16Samples(const int16_t* data, int64_t count, int stride, bool nonInterleaved)
{
    if (!data || count <= 0)
        return {};
    const int64_t step = (stride <= 1 || nonInterleaved) ? 1 : stride;
    std::vector<float> out(static_cast<size_t>(count));
    // Full positive scale gives exactly 1.0, while -32768 lands just below -1.0.
    for (int64_t i = 0; i < count; ++i)
        out[size_t(i)] = float(data[i * step]) / 32767.0f;
    return out;
}

}  // namespace orvel
