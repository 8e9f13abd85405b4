#pragma once

#include <cstdint>
#include <vector>

struct SpeexResamplerState_;

namespace orvel {

// Converts a stream of mono float blocks at any rate to 48 kHz mono, keeping the filter state
// from block to block so consecutive blocks join without clicks. Not thread-safe: each owner
// calls it from its own serial queue.
class StreamingResampler {
public:
    explicit StreamingResampler(double targetSampleRate = 48000);
    ~StreamingResampler();
    StreamingResampler(const StreamingResampler&) = delete;
    StreamingResampler& operator=(const StreamingResampler&) = delete;

    // A rate within 1 Hz of the target returns the input unchanged; an empty input gives an empty
    // result; a rate change rebuilds the converter (dropping its history); without a converter
    // the result is empty.
    std::vector<float> resample(const std::vector<float>& samples, double sourceRate);

    double targetSampleRate() const { return m_targetSampleRate; }
    double currentSourceRate() const { return m_currentSourceRate; }
    bool hasConverter() const { return m_converter != nullptr; }

private:
    void rebuild(double rate);

    double m_targetSampleRate;
    SpeexResamplerState_* m_converter = nullptr;
    double m_currentSourceRate = 0;
    std::vector<float> m_outputBuffer;
};

// Channel 0 of a captured block as floats: a contiguous copy of count values for one channel or
// planar data, else every stride-th value.
std::vector<float> copyStridedFloatSamples(const float* data, int64_t count, int stride, bool nonInterleaved);
// The same for signed 16-bit samples, each divided by 32767.
std::vector<float> convertStridedInt16Samples(const int16_t* data, int64_t count, int stride, bool nonInterleaved);

}  // namespace orvel
