#pragma once

#include "audio/enhance/OfflineDenoiser.h"

struct SpeexPreprocessState_;

namespace orvel {

// speexdsp's spectral noise suppressor run offline: 480-sample frames at 48 kHz, denoise on,
// automatic gain off. The suppressor that runs when no neural model is available.
class SpeexNoiseSuppressor final : public OfflineDenoiser {
public:
    static constexpr int frameSize = 480;
    static constexpr int sampleRate = 48000;

    SpeexNoiseSuppressor();
    ~SpeexNoiseSuppressor() override;

    SpeexNoiseSuppressor(const SpeexNoiseSuppressor&) = delete;
    SpeexNoiseSuppressor& operator=(const SpeexNoiseSuppressor&) = delete;

    void resetState() override;
    // Runs the whole signal once so the noise estimate starts settled.
    void primeNormalizers(std::span<const float> samples, const CancelTest& isCancelled) override;
    // The suppressor delays by one frame; the output is shifted back, so it has exactly
    // samples.size() values aligned with the input.
    std::vector<float> denoise(std::span<const float> samples, const CancelTest& isCancelled) override;
    QString name() const override { return QStringLiteral("speexdsp"); }

private:
    // Runs frames through the state; out receives the processed stream when given.
    void run(std::span<const float> samples, int64_t totalFrames, float scale, std::vector<float>* out,
             const CancelTest& isCancelled);

    SpeexPreprocessState_* m_state = nullptr;
};

} // namespace orvel
