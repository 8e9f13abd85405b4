#pragma once

#include "audio/enhance/OfflineDenoiser.h"

struct SpeexPreprocessState_;

namespace orvel {

// speexdsp's spectral noise suppressor run offline: 10 ms frames (480 samples at 48 kHz), denoise
// on, automatic gain off. The suppressor that runs when no neural model is available, and the one
// that cleans the microphone feed before speech recognition (at the recogniser's 16 kHz).
class SpeexNoiseSuppressor final : public OfflineDenoiser {
public:
    // suppressDb: the most the noise is taken down by (a negative figure). The default suits
    // listening; a recogniser wants less, since deep suppression also takes from the speech.
    explicit SpeexNoiseSuppressor(int sampleRate = 48000, int suppressDb = -40);
    ~SpeexNoiseSuppressor() override;

    SpeexNoiseSuppressor(const SpeexNoiseSuppressor&) = delete;
    SpeexNoiseSuppressor& operator=(const SpeexNoiseSuppressor&) = delete;

    void resetState() override;
    // Runs the whole signal once so the noise estimate starts settled.
    void primeNormalizers(std::span<const float> samples, const CancelTest& isCancelled) override;
    // The suppressor delays by one frame; the output is shifted back, so it has exactly
    // samples.size() values aligned with the input.
    std::vector<float> denoise(std::span<const float> samples, const CancelTest& isCancelled) override;

private:
    // Runs frames through the state; out receives the processed stream when given.
    void run(std::span<const float> samples, int64_t totalFrames, float scale, std::vector<float>* out,
             const CancelTest& isCancelled);

    int m_sampleRate;
    int m_frameSize;
    int m_suppressDb;
    SpeexPreprocessState_* m_state = nullptr;
};

} // namespace orvel
