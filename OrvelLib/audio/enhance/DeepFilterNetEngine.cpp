/*
 * Splits audio into overlapping 960-sample frames, turns each into a spectrum and two normalised
 * features, passes these to a network in chunks of 208 rows, and overlap-adds the spectra chosen
 * from its answer into a signal as long as the input. A model has to be set before denoise, which
 * throws without one. The running normalisers live in the object and are shared by priming and
 * denoising: resetState restores their starting values, primeNormalizers moves them over a signal,
 * and denoise carries on from wherever they stand. The frame buffer and overlap buffer are cleared
 * at the start of each denoise, while the network's recurrent states are local to that call.
 */
#include "audio/enhance/DeepFilterNetEngine.h"

#include "core/BundleInfo.h"
#include "audio/enhance/OnnxChunkModel.h"
#include "platform/inference/OnnxRuntime.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

namespace orvel {

namespace {

// Cancels the gain of 960 that FFTW's unnormalised forward and inverse pair adds, so synthesis
// needs no scaling of its own.
constexpr float kAnalysisScale = 1.0f / 960.0f;
// Each updating frame contributes 1 % to the running means, a time constant of about 100 frames.
constexpr float kNormAlpha = 0.99f;
constexpr float kUnitMinState = 1e-12f;
// Threshold on the mean square of a hop, not on its sum or its amplitude.
constexpr float kUpdateEnergy = 1e-7f;
constexpr int kCancelEveryFrames = 100;
constexpr int kSpecRow = DeepFilterNetEngine::binCount * 2;
constexpr int kFeatRow = DeepFilterNetEngine::featSpecBins * 2;
using I = ChunkModelInputs;

// FFTW's planner is not thread-safe; only plan execution is.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

[[noreturn]] void engineError(const std::string& text)
{
    throw DenoiserError("DeepFilterNetEngineError", text);
}

// Forces the buffer to exactly size values: a longer answer is cut and a shorter one is padded
// with zeros, so later indexing stays in range whatever the model returned.
void copyInto(std::vector<float>& buffer, size_t size, const std::vector<float>& from)
{
    buffer.assign(size, 0.0f);
    std::copy_n(from.begin(), std::min(size, from.size()), buffer.begin());
}

} // namespace

// Owns the two plans and the buffers they are bound to. Both directions share the same arrays, so
// a spectrum has to be copied out before the next transform or synthesis overwrites it.
struct DeepFilterNetEngine::Fft {
    float* real = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;

    Fft()
    {
        std::lock_guard lock(plannerMutex());
        real = fftwf_alloc_real(frameSize);
        spectrum = fftwf_alloc_complex(binCount);
        forward = fftwf_plan_dft_r2c_1d(frameSize, real, spectrum, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(frameSize, spectrum, real, FFTW_ESTIMATE);
    }
    ~Fft()
    {
        // Destroying a plan also touches the planner's shared state, so it takes the same lock as
        // creating one.
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(real);
        fftwf_free(spectrum);
    }
};

DeepFilterNetEngine::DeepFilterNetEngine() : m_fft(std::make_unique<Fft>())
{
    for (int i = 0; i < frameSize; ++i) {
        // The window is power-complementary: half a frame later s turns from sine into cosine, so
        // w[i]² + w[i + 480]² = 1. Applied once in analysis and once in synthesis, it makes
        // overlapping unchanged frames add up to the original signal.
        const double s = std::sin((double(i) + 0.5) * (std::numbers::pi / 2) / double(hopSize));
        m_window[size_t(i)] = float(std::sin(std::numbers::pi / 2 * s * s));
    }
    freshNormalizers();
}

DeepFilterNetEngine::~DeepFilterNetEngine() = default;

void DeepFilterNetEngine::freshNormalizers()
{
    // Starting levels fall linearly from -60 dB in band 0 to -90 dB in band 31.
    for (int i = 0; i < erbBands; ++i)
        m_erbMean[size_t(i)] = -60.0f * (1.0f - float(i) / 31.0f) - 90.0f * (float(i) / 31.0f);
    // Starting magnitudes fall linearly from 0.001 in bin 0 to 0.0001 in bin 95.
    for (int i = 0; i < featSpecBins; ++i)
        m_unitState[size_t(i)] = 0.001f * (1.0f - float(i) / 95.0f) + 0.0001f * (float(i) / 95.0f);
}

bool DeepFilterNetEngine::loadModel(QString* error)
{
    const std::optional<QString> path = BundleInfo::resourceURL(QStringLiteral("models/DeepFilterNet3_Chunked"),
                                                                QStringLiteral("onnx"));
    if (!path) {
        if (error)
            *error = QStringLiteral("no model resource");
        return false;
    }
    std::shared_ptr<OnnxRuntime> runtime = OnnxRuntime::shared();
    if (!runtime) {
        if (error)
            *error = QStringLiteral("ONNX Runtime unavailable: ") + OnnxRuntime::unavailableReason();
        return false;
    }
    return loadModel(std::move(runtime), *path, error);
}

bool DeepFilterNetEngine::loadModel(std::shared_ptr<OnnxRuntime> runtime, const QString& modelPath, QString* error)
{
    std::unique_ptr<OnnxChunkModel> model = OnnxChunkModel::load(std::move(runtime), modelPath, error);
    if (!model)
        return false;
    // Assigned only after a successful load, so a failure leaves any earlier model in place.
    m_model = std::move(model);
    return true;
}

void DeepFilterNetEngine::setModel(std::unique_ptr<ChunkModel> model)
{
    m_model = std::move(model);
}

void DeepFilterNetEngine::resetState()
{
    m_ola.fill(0.0f);
    freshNormalizers();
}

int64_t DeepFilterNetEngine::frameCount(int64_t samples)
{
    // 1 sample gives 2 frames, 960 give 3 and 961 give 4. The extra frame flushes the last hop,
    // because output trails input by one hop.
    return (samples + hopSize - 1) / hopSize + 1;
}

// Relies on being called with f = 0, 1, 2 and so on after the buffer was zeroed, since the older
// half is whatever the previous call left. Frame 0 therefore starts with 480 zeros, and positions
// past the end of the signal read as zeros.
void DeepFilterNetEngine::advanceFrame(std::span<const float> samples, int64_t f)
{
    std::memmove(m_frame.data(), m_frame.data() + hopSize, hopSize * sizeof(float));
    const int64_t n = int64_t(samples.size());
    const int64_t start = f * hopSize;
    for (int i = 0; i < hopSize; ++i) {
        const int64_t index = start + i;
        m_frame[size_t(hopSize + i)] = index < n ? samples[size_t(index)] : 0.0f;
    }
}

void DeepFilterNetEngine::analyzeFrame(const float* frame)
{
    for (int i = 0; i < frameSize; ++i)
        m_fft->real[i] = frame[i] * m_window[size_t(i)];
    fftwf_execute(m_fft->forward);
    for (int k = 0; k < binCount; ++k) {
        const float re = m_fft->spectrum[k][0] * kAnalysisScale;
        const float im = m_fft->spectrum[k][1] * kAnalysisScale;
        m_rawSpec[size_t(2 * k)] = re;
        m_rawSpec[size_t(2 * k + 1)] = im;
        m_magSq[size_t(k)] = re * re + im * im;
    }
    // Only the newest 480 samples are measured, unwindowed. Quiet hops leave the normalisers as
    // they are, so pauses don't drag them towards silence, but features are still computed.
    float energy = 0;
    for (int i = hopSize; i < frameSize; ++i)
        energy += frame[i] * frame[i];
    const bool update = energy / float(hopSize) > kUpdateEnergy;

    int bin = 0;
    for (int b = 0; b < erbBands; ++b) {
        const int width = erbWidths[size_t(b)];
        const float weight = 1.0f / float(width);
        float sum = 0;
        for (int k = 0; k < width; ++k)
            sum += m_magSq[size_t(bin + k)] * weight;
        bin += width;
        // The small offset keeps the logarithm finite: a band with no power reads -100 dB.
        float v = 10.0f * std::log10(sum + 1e-10f);
        float& mean = m_erbMean[size_t(b)];
        // The mean moves before it is subtracted, so the frame counts in its own normalisation.
        // With v = -40 and mean = -60 the mean becomes -59.8, and the feature is 19.8 / 40 =
        // 0.495.
        if (update)
            mean = (1.0f - kNormAlpha) * v + kNormAlpha * mean;
        v -= mean;
        m_erbFeat[size_t(b)] = v / 40.0f;
    }

    for (int i = 0; i < featSpecBins; ++i) {
        const float re = m_rawSpec[size_t(2 * i)];
        const float im = m_rawSpec[size_t(2 * i + 1)];
        float& state = m_unitState[size_t(i)];
        if (update)
            state = (1.0f - kNormAlpha) * std::sqrt(re * re + im * im) + kNormAlpha * state;
        // The state tracks magnitude, and the bin is divided by its square root, not by the state
        // itself. The floor prevents division by zero after the state has decayed.
        const float scale = 1.0f / std::sqrt(std::max(kUnitMinState, state));
        m_featSpec[size_t(2 * i)] = re * scale;
        m_featSpec[size_t(2 * i + 1)] = im * scale;
    }
}

// Runs the same analysis as denoise but keeps only its effect on the normalisers; the frame buffer
// it leaves behind is cleared again when denoise starts.
void DeepFilterNetEngine::primeNormalizers(std::span<const float> samples, const CancelTest& isCancelled)
{
    const int64_t frames = frameCount(int64_t(samples.size()));
    m_frame.fill(0.0f);
    for (int64_t f = 0; f < frames; ++f) {
        if (f % kCancelEveryFrames == 0)
            throwIfCancelled(isCancelled);
        advanceFrame(samples, f);
        analyzeFrame(m_frame.data());
    }
}

void DeepFilterNetEngine::selectFrameSpectrum(const float* noisy, const float* enhanced, float lsnr)
{
    fftwf_complex* out = m_fft->spectrum;
    // Below -15 dB the frame is muted, above 35 dB the noisy spectrum passes unchanged, and from
    // -15 to 35 inclusive the network's spectrum is used. A missing lsnr value was padded to 0 and
    // so selects the network's spectrum.
    if (lsnr < -15.0f) {
        std::memset(out, 0, sizeof(fftwf_complex) * binCount);
        return;
    }
    const float* source = lsnr > 35.0f ? noisy : enhanced;
    for (int k = 0; k < binCount; ++k) {
        out[k][0] = source[2 * k];
        out[k][1] = source[2 * k + 1];
    }
}

void DeepFilterNetEngine::synthesizeFrame(float* out, int64_t outputStart, int64_t n)
{
    // The first and last bins of a real signal's spectrum are purely real, but the network's
    // answer need not respect that.
    m_fft->spectrum[0][1] = 0.0f;
    m_fft->spectrum[binCount - 1][1] = 0.0f;
    fftwf_execute(m_fft->inverse);  // unnormalised; completes the spectrum as Hermitian itself
    for (int i = 0; i < frameSize; ++i)
        m_ola[size_t(i)] += m_fft->real[i] * m_window[size_t(i)];
    // The output runs one hop behind the input: global position g is input sample g - 480.
    for (int i = 0; i < hopSize; ++i) {
        // Frame 0 maps to positions -480 to -1 and is dropped whole; frame 1 writes 0 to 479.
        // Positions at or past n are dropped too, which trims the padded last hop.
        const int64_t j = outputStart + i - hopSize;
        if (j >= 0 && j < n)
            out[j] = m_ola[size_t(i)];
    }
    // The second half still lacks the next frame's contribution, so it moves to the front and
    // waits for it.
    std::memmove(m_ola.data(), m_ola.data() + hopSize, hopSize * sizeof(float));
    std::fill(m_ola.begin() + hopSize, m_ola.end(), 0.0f);
}

std::vector<float> DeepFilterNetEngine::denoise(std::span<const float> samples, const CancelTest& isCancelled)
{
    if (!m_model)
        engineError("modelNotLoaded");
    const int64_t n = int64_t(samples.size());
    if (n == 0)
        return {};
    const int64_t frames = frameCount(n);
    // Rounded up: 96000 samples make 201 frames and hence 2 chunks, the second answering for a
    // single frame.
    const int64_t chunks = (frames + I::outputRows - 1) / I::outputRows;

    // The features of one chunk's 208 frames, made as the chunks advance: the last eight rows
    // of a chunk are the first eight of the next, so every frame is analysed once and in order.
    std::vector<float> spec(size_t(I::rows) * kSpecRow, 0.0f);
    std::vector<float> erb(size_t(I::rows) * erbBands, 0.0f);
    std::vector<float> feat(size_t(I::rows) * kFeatRow, 0.0f);
    std::vector<float> specIn(spec.size()), erbIn(erb.size()), featIn(feat.size()), validIn(I::rows);
    std::vector<float> hEnc(I::encState, 0.0f), hErb(I::erbState, 0.0f), hDf(I::dfState, 0.0f);
    std::vector<float> specE, lsnr;
    std::vector<float> out(size_t(n), 0.0f);
    // The normalisers are deliberately not cleared here, or earlier priming would be lost.
    m_ola.fill(0.0f);
    m_frame.fill(0.0f);
    int64_t nextFrame = 0;
    int64_t outputPosition = 0;

    for (int64_t c = 0; c < chunks; ++c) {
        throwIfCancelled(isCancelled);
        // Chunk 0 starts at frame -6, so its six context rows are empty; chunk 1 starts at frame
        // 194.
        const int64_t firstFrame = I::outputRows * c - I::contextRows;
        int carried = 0;
        if (c > 0) {
            carried = I::rows - I::outputRows;
            // Rows 200 to 207 of chunk 0 hold frames 194 to 201, exactly rows 0 to 7 of chunk 1.
            // Analysing them again would move the normalisers twice and break the frame buffer's
            // order.
            std::copy(spec.end() - carried * kSpecRow, spec.end(), spec.begin());
            std::copy(erb.end() - carried * erbBands, erb.end(), erb.begin());
            std::copy(feat.end() - carried * kFeatRow, feat.end(), feat.begin());
        }
        for (int r = carried; r < I::rows; ++r) {
            const int64_t e = firstFrame + r;
            float* specRow = spec.data() + size_t(r) * kSpecRow;
            float* erbRow = erb.data() + size_t(r) * erbBands;
            float* featRow = feat.data() + size_t(r) * kFeatRow;
            if (e < 0 || e >= frames) {
                std::fill_n(specRow, kSpecRow, 0.0f);
                std::fill_n(erbRow, erbBands, 0.0f);
                std::fill_n(featRow, kFeatRow, 0.0f);
                continue;
            }
            if (e % kCancelEveryFrames == 0)
                throwIfCancelled(isCancelled);
            // nextFrame equals e here, because carried rows are skipped and rows outside the
            // signal don't advance it.
            advanceFrame(samples, nextFrame++);
            analyzeFrame(m_frame.data());
            std::copy(m_rawSpec.begin(), m_rawSpec.end(), specRow);
            std::copy(m_erbFeat.begin(), m_erbFeat.end(), erbRow);
            std::copy(m_featSpec.begin(), m_featSpec.end(), featRow);
        }
        // The network gets scaled and masked copies; spec itself stays unscaled, since it is
        // carried into the next chunk and is also the noisy source for synthesis.
        for (int r = 0; r < I::rows; ++r) {
            const int64_t e = firstFrame + r;
            const bool inSignal = e >= 0 && e < frames;
            // Frames 0 and 1 keep their spectrum and count as valid, but their features are sent
            // as zeros.
            const bool hasFeatures = e >= 2 && e < frames;
            for (int k = 0; k < kSpecRow; ++k)
                specIn[size_t(r) * kSpecRow + k] = inSignal ? spec[size_t(r) * kSpecRow + k] * specScale : 0.0f;
            for (int k = 0; k < erbBands; ++k)
                erbIn[size_t(r) * erbBands + k] = hasFeatures ? erb[size_t(r) * erbBands + k] : 0.0f;
            for (int k = 0; k < kFeatRow; ++k)
                featIn[size_t(r) * kFeatRow + k] = hasFeatures ? feat[size_t(r) * kFeatRow + k] : 0.0f;
            validIn[size_t(r)] = inSignal ? 1.0f : 0.0f;
        }

        ChunkModelInputs inputs;
        inputs.spec = specIn.data();
        inputs.featErb = erbIn.data();
        inputs.featSpec = featIn.data();
        inputs.valid = validIn.data();
        inputs.hEnc = hEnc.data();
        inputs.hErb = hErb.data();
        inputs.hDf = hDf.data();
        ChunkModelOutputs outputs;
        QString error;
        if (!m_model->predict(inputs, &outputs, &error))
            engineError("predictionFailed: " + error.toStdString());
        copyInto(specE, size_t(I::outputRows) * kSpecRow, outputs.specE);
        for (float& v : specE)
            v *= 1.0f / specScale;
        copyInto(lsnr, I::outputRows, outputs.lsnr);
        // The returned states feed the next chunk's prediction, which is why chunks have to run in
        // order.
        copyInto(hEnc, I::encState, outputs.hEnc);
        copyInto(hErb, I::erbState, outputs.hErb);
        copyInto(hDf, I::dfState, outputs.hDf);

        // The last chunk may answer for fewer than 200 real frames; the rest of its rows are
        // ignored.
        const int64_t produced = std::min<int64_t>(frames - I::outputRows * c, I::outputRows);
        for (int64_t i = 0; i < produced; ++i) {
            // Skips the context rows so that the noisy row and answer row i describe the same
            // frame, 200 * c + i.
            selectFrameSpectrum(spec.data() + size_t(I::contextRows + i) * kSpecRow,
                                specE.data() + size_t(i) * kSpecRow, lsnr[size_t(i)]);
            synthesizeFrame(out.data(), outputPosition, n);
            outputPosition += hopSize;
        }
    }
    return out;
}

} // namespace orvel
