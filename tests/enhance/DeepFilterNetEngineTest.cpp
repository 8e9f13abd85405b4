#include "TestSupport.h"

#include "audio/enhance/DeepFilterNetEngine.h"
#include "audio/enhance/OnnxChunkModel.h"
#include "platform/inference/OnnxRuntime.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>

using namespace orvel;
using I = ChunkModelInputs;

namespace {

// Floats per spectrum row, and so the stride between rows in the flat spectrum buffers below.
constexpr int kSpecRow = 962;

std::vector<float> noise(size_t n, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (float& v : x)
        v = d(rng);
    return x;
}

// Answers each chunk's own spectrum rows 6...205 with a fixed local SNR, and keeps what it saw.
class UnityModel : public ChunkModel {
public:
    // The local SNR steers what the engine does with a frame; at the default of 0 dB it takes this
    // model's spectrum.
    explicit UnityModel(float lsnr = 0) : m_lsnr(lsnr) {}
    struct Seen {
        std::vector<float> spec, erb, feat, valid;
        float hEnc0 = 0;
    };
    // Shared because the model itself is moved into the engine: a test copies this pointer first
    // and can then still read the records.
    std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();
    std::function<void()> afterPredict;

    bool predict(const I& in, ChunkModelOutputs* out, QString*) override
    {
        // Copies the input rows out, since the pointers in the inputs are not the model's to keep
        // once predict returns.
        seen->push_back({{in.spec, in.spec + I::rows * kSpecRow},
                         {in.featErb, in.featErb + I::rows * I::erbBands},
                         {in.featSpec, in.featSpec + I::rows * I::featSpecBins * 2},
                         {in.valid, in.valid + I::rows},
                         in.hEnc[0]});
        // Skips the context rows in front and returns the rows the chunk answers for unchanged,
        // which makes the model an identity.
        out->specE.assign(in.spec + I::contextRows * kSpecRow, in.spec + (I::contextRows + I::outputRows) * kSpecRow);
        out->lsnr.assign(I::outputRows, m_lsnr);
        // Adds one to the incoming state, so the value a chunk receives tells how many chunks ran
        // before it: 0, then 1, then 2.
        out->hEnc.assign(I::encState, in.hEnc[0] + 1);
        if (afterPredict)
            afterPredict();
        return true;
    }

private:
    float m_lsnr;
};

// Wraps a real model, noting the encoder state each chunk was given.
class RecordingModel : public ChunkModel {
public:
    RecordingModel(std::unique_ptr<ChunkModel> inner, std::shared_ptr<std::vector<float>> states)
        : m_inner(std::move(inner)), m_states(std::move(states)) {}
    std::function<void()> afterPredict;
    bool predict(const I& in, ChunkModelOutputs* out, QString* error) override
    {
        // Noted before the inner model runs, so a chunk whose prediction fails is recorded too.
        m_states->push_back(in.hEnc[0]);
        const bool ok = m_inner->predict(in, out, error);
        if (afterPredict)
            afterPredict();
        return ok;
    }

private:
    std::unique_ptr<ChunkModel> m_inner;
    std::shared_ptr<std::vector<float>> m_states;
};

// Resetting first keeps a reused engine from carrying state over from an earlier signal. Priming
// sees the whole signal before denoising starts, and the cancel test reaches both passes.
std::vector<float> runEngine(DeepFilterNetEngine& engine, const std::vector<float>& x, const CancelTest& cancel = {})
{
    engine.resetState();
    engine.primeNormalizers(x, cancel);
    return engine.denoise(x, cancel);
}

// Largest absolute difference over the length of a; b must hold at least as many samples, so tests
// that could differ in length compare the sizes first.
float maxError(const std::vector<float>& a, const std::vector<float>& b)
{
    float e = 0;
    for (size_t i = 0; i < a.size(); ++i)
        e = std::max(e, std::fabs(a[i] - b[i]));
    return e;
}

} // namespace

TEST(DeepFilterNetEngine, FrameCounts)
{
    // The count is the number of 480-sample steps, rounded up, plus one: 481 samples need two
    // steps and give 3 frames, 96,000 need 200 and give 201.
    for (const auto& [n, frames] : std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {1, 2}, {480, 2}, {481, 3}, {96000, 201}})
        EXPECT_EQ(DeepFilterNetEngine::frameCount(n), frames) << n;
}

TEST(DeepFilterNetEngine, UnityModelReconstructsTheInputAligned)
{
    // 20,011 is no multiple of 480, so the last frame is only partly filled and the output must
    // still be cut to the exact length.
    const std::vector<float> x = noise(20011);
    // 0 dB takes the network's spectrum, 40 dB the noisy one: both are the input here.
    for (const float lsnr : {0.0f, 40.0f, 35.0f, -15.0f}) {
        DeepFilterNetEngine engine;
        engine.setModel(std::make_unique<UnityModel>(lsnr));
        const std::vector<float> y = runEngine(engine, x);
        ASSERT_EQ(y.size(), x.size());
        EXPECT_LT(maxError(x, y), 1e-5f) << lsnr;
    }
    // Below -15 dB a frame is noise only and adds nothing.
    DeepFilterNetEngine engine;
    // Half a decibel under the -15 dB case above, which still passes the signal; here the output
    // must be exactly zero, not just small.
    engine.setModel(std::make_unique<UnityModel>(-15.5f));
    for (float v : runEngine(engine, x))
        ASSERT_EQ(v, 0.0f);
}

TEST(DeepFilterNetEngine, ChunkRowsAndEdges)
{
    // 2 s: 201 frames, two chunks; the second answers for one frame.
    const std::vector<float> x = noise(96000);
    DeepFilterNetEngine engine;
    auto model = std::make_unique<UnityModel>();
    // Taken before the move below, after which model is null.
    auto seen = model->seen;
    engine.setModel(std::move(model));
    const std::vector<float> y = runEngine(engine, x);
    ASSERT_EQ(seen->size(), 2u);
    EXPECT_LT(maxError(x, y), 1e-5f);

    const auto& first = (*seen)[0];
    // Rows lie one after another in a flat vector, so row r starts at r * width.
    auto rowIsZero = [](const std::vector<float>& v, int row, int width) {
        for (int k = 0; k < width; ++k)
            if (v[size_t(row * width + k)] != 0.0f)
                return false;
        return true;
    };
    // Row r of the first chunk holds frame r - 6. Rows 0 to 5 would be frames before the signal
    // and stay empty, with their valid flag at 0.
    for (int r = 0; r < 6; ++r) {
        EXPECT_TRUE(rowIsZero(first.spec, r, kSpecRow)) << r;
        EXPECT_TRUE(rowIsZero(first.erb, r, 32)) << r;
        EXPECT_TRUE(rowIsZero(first.feat, r, 192)) << r;
        EXPECT_EQ(first.valid[size_t(r)], 0.0f);
    }
    // Frames 0 and 1: spectrum and valid flag, but no features.
    for (int r = 6; r < 8; ++r) {
        EXPECT_FALSE(rowIsZero(first.spec, r, kSpecRow)) << r;
        EXPECT_TRUE(rowIsZero(first.erb, r, 32)) << r;
        EXPECT_TRUE(rowIsZero(first.feat, r, 192)) << r;
        EXPECT_EQ(first.valid[size_t(r)], 1.0f);
    }
    // Row 8 is frame 2, the first one to bring features.
    EXPECT_FALSE(rowIsZero(first.erb, 8, 32));
    // Chunk 1 starts at frame 194: rows of frames 201 and on (row 7 onward) are empty.
    const auto& second = (*seen)[1];
    // Row 6 is frame 194 + 6 = 200, the last of the 201.
    EXPECT_EQ(second.valid[6], 1.0f);
    for (int r = 7; r < I::rows; ++r) {
        EXPECT_EQ(second.valid[size_t(r)], 0.0f);
        EXPECT_TRUE(rowIsZero(second.spec, r, kSpecRow)) << r;
    }
    // The carried rows are the previous chunk's last eight.
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(std::vector<float>(second.spec.begin() + r * kSpecRow, second.spec.begin() + (r + 1) * kSpecRow),
                  std::vector<float>(first.spec.begin() + (200 + r) * kSpecRow, first.spec.begin() + (201 + r) * kSpecRow));
    // States carry from chunk to chunk.
    EXPECT_EQ(first.hEnc0, 0.0f);
    // UnityModel answered the first chunk with 0 + 1, so a 1 here shows that this output was fed
    // back in.
    EXPECT_EQ(second.hEnc0, 1.0f);
}

TEST(DeepFilterNetEngine, ModelMissingEmptySignalAndSilence)
{
    DeepFilterNetEngine bare;
    // A missing model is reported even when there is nothing to denoise.
    EXPECT_THROW(bare.denoise({}, {}), DenoiserError);
    try {
        bare.denoise(std::vector<float>(10, 0.1f), {});
    } catch (const DenoiserError& e) {
        EXPECT_EQ(e.typeName, "DeepFilterNetEngineError");
        EXPECT_STREQ(e.what(), "modelNotLoaded");
    }
    DeepFilterNetEngine engine;
    engine.setModel(std::make_unique<UnityModel>());
    EXPECT_TRUE(runEngine(engine, {}).empty());
    // A single sample spans two frames, yet just one sample may come back.
    EXPECT_EQ(runEngine(engine, {0.25f}).size(), 1u);

    // Silence leaves the normalisers where they start: every ERB value is -100 dB minus the
    // fresh mean, over 40.
    DeepFilterNetEngine quiet;
    quiet.primeNormalizers(std::vector<float>(48000, 0.0f), {});
    const std::vector<float> zeros(960, 0.0f);
    quiet.analyzeFrame(zeros.data());
    for (int b = 0; b < 32; ++b) {
        // The fresh mean runs in a straight line from -60 dB at band 0 to -90 dB at band 31, so
        // the feature goes from (-100 + 60) / 40 = -1 to (-100 + 90) / 40 = -0.25.
        const float mean = -60.0f * (1.0f - float(b) / 31.0f) - 90.0f * (float(b) / 31.0f);
        EXPECT_NEAR(quiet.erbFeature()[b], (-100.0f - mean) / 40.0f, 1e-4f) << b;
    }
}

TEST(DeepFilterNetEngine, CancelDuringFeaturesAndBetweenChunks)
{
    const std::vector<float> x = noise(48000 * 5);
    DeepFilterNetEngine engine;
    engine.setModel(std::make_unique<UnityModel>());
    // The test is true from the start, so priming has to notice it by itself, without a model
    // call.
    EXPECT_THROW(engine.primeNormalizers(x, [] { return true; }), EnhancementCancelled);

    std::atomic<bool> stop{false};
    auto model = std::make_unique<UnityModel>();
    auto seen = model->seen;
    // Raised inside the first prediction: the feature pass before it runs through, and denoise
    // must stop before asking for a second chunk.
    model->afterPredict = [&] { stop = true; };
    engine.setModel(std::move(model));
    EXPECT_THROW(engine.denoise(x, [&] { return stop.load(); }), EnhancementCancelled);
    EXPECT_EQ(seen->size(), 1u);
}

TEST(DeepFilterNetEngine, ContractModelThroughOnnxRuntime)
{
    QString why;
    // A machine without ONNX Runtime skips the test, whereas a missing Python onnx package fails
    // it further down.
    std::shared_ptr<OnnxRuntime> runtime = OnnxRuntime::load(OnnxRuntime::defaultCandidates(), &why);
    if (!runtime)
        GTEST_SKIP() << "ONNX Runtime not installed (scripts/install-onnxruntime.sh): " << why.toStdString();
    QTemporaryDir dir;
    const QString modelPath = dir.path() + QStringLiteral("/contract.onnx");
    int status = -1;
    test::runProgram(QStringLiteral("/usr/bin/python3"),
                     {test::sourceDir() + QStringLiteral("/tests/enhance/contract_model.py"), modelPath}, &status);
    ASSERT_EQ(status, 0) << "python3-onnx is needed to write the contract model";

    QString error;
    std::unique_ptr<OnnxChunkModel> onnx = OnnxChunkModel::load(runtime, modelPath, &error);
    ASSERT_TRUE(onnx) << error.toStdString();
    auto states = std::make_shared<std::vector<float>>();
    auto recording = std::make_unique<RecordingModel>(std::move(onnx), states);
    DeepFilterNetEngine engine;
    engine.setModel(std::move(recording));

    const std::vector<float> x = noise(48000 * 5 + 123);  // 502 frames: three chunks
    const std::vector<float> y = runEngine(engine, x);
    ASSERT_EQ(y.size(), x.size());
    EXPECT_LT(maxError(x, y), 1e-4f);
    // The contract model also counts its state up by one, so three chunks must have been given 0,
    // 1 and 2.
    EXPECT_EQ(*states, (std::vector<float>{0.0f, 1.0f, 2.0f}));

    // Cancel between chunks.
    DeepFilterNetEngine cancelled;
    std::atomic<bool> stop{false};
    auto second = std::make_unique<RecordingModel>(OnnxChunkModel::load(runtime, modelPath), std::make_shared<std::vector<float>>());
    // The flag is still down while runEngine primes, so the exception comes from denoise after its
    // first chunk.
    second->afterPredict = [&] { stop = true; };
    cancelled.setModel(std::move(second));
    EXPECT_THROW(runEngine(cancelled, x, [&] { return stop.load(); }), EnhancementCancelled);

    // A model answering in 16-bit floats gives the same signal, to half precision.
    const QString halfPath = dir.path() + QStringLiteral("/contract-half.onnx");
    test::runProgram(QStringLiteral("/usr/bin/python3"),
                     {test::sourceDir() + QStringLiteral("/tests/enhance/contract_model.py"), halfPath, QStringLiteral("--half")},
                     &status);
    ASSERT_EQ(status, 0);
    DeepFilterNetEngine half;
    ASSERT_TRUE(half.loadModel(runtime, halfPath, &error)) << error.toStdString();
    // Twenty times the tolerance used for the 32-bit model above, to leave room for half-precision
    // rounding.
    EXPECT_LT(maxError(x, runEngine(half, x)), 2e-3f);

    // A file that is not such a model, or no runtime at all, loads nothing.
    EXPECT_FALSE(engine.loadModel(runtime, dir.path() + QStringLiteral("/missing.onnx")));
    EXPECT_FALSE(engine.loadModel(nullptr, modelPath));
    test::writeFile(dir.path() + QStringLiteral("/garbage.onnx"), "not a model");
    EXPECT_FALSE(OnnxChunkModel::load(runtime, dir.path() + QStringLiteral("/garbage.onnx"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(DeepFilterNetEngine, MissingRuntimeIsAClearState)
{
    QString why;
    // The one candidate does not exist, so loading must give null and a reason instead of falling
    // back to another path.
    EXPECT_EQ(OnnxRuntime::load({QStringLiteral("/nonexistent/libonnxruntime.so.1")}, &why), nullptr);
    EXPECT_FALSE(why.isEmpty());
}
