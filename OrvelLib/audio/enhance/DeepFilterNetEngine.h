#pragma once

#include "audio/enhance/ChunkModel.h"
#include "audio/enhance/OfflineDenoiser.h"

#include <array>
#include <cstdint>
#include <memory>

namespace orvel {

class OnnxRuntime;

// The neural noise suppressor: a 960-point analysis at a 480-sample hop into the complex
// spectrum, a 32-band ERB feature and a normalised low-band spectrum; the network answers each
// frame's enhanced spectrum and local SNR; the signal is rebuilt by overlap-add. One engine
// serves one caller at a time.
class DeepFilterNetEngine final : public OfflineDenoiser {
public:
    static constexpr int frameSize = 960;
    static constexpr int hopSize = 480;
    static constexpr int binCount = 481;
    static constexpr int erbBands = 32;
    static constexpr int featSpecBins = 96;
    static constexpr float specScale = 16384.0f;
    static constexpr std::array<int, erbBands> erbWidths{2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,
                                                          2,  2,  5,  5,  7,  7,  8,  10, 12, 13, 15,
                                                          18, 20, 24, 28, 31, 37, 42, 50, 56, 67};

    DeepFilterNetEngine();
    ~DeepFilterNetEngine() override;
    DeepFilterNetEngine(const DeepFilterNetEngine&) = delete;
    DeepFilterNetEngine& operator=(const DeepFilterNetEngine&) = delete;

    // The bundled model on the process's ONNX Runtime; false (no model) when either is missing.
    bool loadModel(QString* error = nullptr);
    bool loadModel(std::shared_ptr<OnnxRuntime> runtime, const QString& modelPath, QString* error = nullptr);
    // Any network that keeps the chunk contract.
    void setModel(std::unique_ptr<ChunkModel> model);
    bool hasModel() const { return m_model != nullptr; }

    void resetState() override;
    void primeNormalizers(std::span<const float> samples, const CancelTest& isCancelled) override;
    // Exactly samples.size() aligned samples. Throws DenoiserError ("modelNotLoaded",
    // "predictionFailed: ...") or EnhancementCancelled.
    std::vector<float> denoise(std::span<const float> samples, const CancelTest& isCancelled) override;

    // ceil(n / 480) + 1: frame k holds samples (k - 1) * 480 ... (k - 1) * 480 + 959.
    static int64_t frameCount(int64_t samples);

    // One frame's analysis; moves the normalisers when the frame's newest half is not silent.
    void analyzeFrame(const float* frame);
    const float* rawSpecFrame() const { return m_rawSpec.data(); }    // 481 x (re, im), scaled 1/960
    const float* erbFeature() const { return m_erbFeat.data(); }      // 32, normalised
    const float* featSpecFrame() const { return m_featSpec.data(); }  // 96 x (re, im), normalised

private:
    struct Fft;
    void freshNormalizers();
    // Fills the second half of the frame buffer with the hop that frame f adds.
    void advanceFrame(std::span<const float> samples, int64_t f);
    void selectFrameSpectrum(const float* noisy, const float* enhanced, float lsnr);
    // Appends the frame's 480 finished samples to out at the positions that survive the trim.
    void synthesizeFrame(float* out, int64_t outputStart, int64_t n);

    std::unique_ptr<Fft> m_fft;
    std::array<float, frameSize> m_window{};
    std::array<float, frameSize> m_frame{};
    std::array<float, binCount> m_magSq{};
    std::array<float, erbBands> m_erbFeat{};
    std::array<float, binCount * 2> m_rawSpec{};
    std::array<float, featSpecBins * 2> m_featSpec{};
    std::array<float, erbBands> m_erbMean{};
    std::array<float, featSpecBins> m_unitState{};
    std::array<float, frameSize> m_ola{};
    std::unique_ptr<ChunkModel> m_model;
};

} // namespace orvel
