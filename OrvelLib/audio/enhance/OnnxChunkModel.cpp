/*
 * Runs a noise-suppression network one chunk at a time through an ONNX Runtime session. load()
 * opens the model and checks its tensor names, so predict() can rely on them. The object keeps no
 * recurrent state of its own: the h_ tensors come in with the inputs, and their new values go out
 * with the outputs.
 */
#include "audio/enhance/OnnxChunkModel.h"

#include "platform/inference/OnnxRuntime.h"

namespace orvel {

namespace {
using I = ChunkModelInputs;
const char* const kInputNames[] = {"spec", "feat_erb", "feat_spec", "valid", "h_enc", "h_erb", "h_df"};
// predict() picks its results by position in this list, so a change of order here must be made
// there too.
const std::vector<std::string> kOutputNames{"spec_e", "lsnr", "h_enc_out", "h_erb_out", "h_df_out"};
} // namespace

OnnxChunkModel::OnnxChunkModel(std::unique_ptr<OnnxSession> session) : m_session(std::move(session)) {}
// Defined here because the header merely declares OnnxSession, and unique_ptr needs the complete
// type to delete it.
OnnxChunkModel::~OnnxChunkModel() = default;

std::unique_ptr<OnnxChunkModel> OnnxChunkModel::load(std::shared_ptr<OnnxRuntime> runtime, const QString& modelPath,
                                                     QString* error)
{
    std::unique_ptr<OnnxSession> session = OnnxSession::open(std::move(runtime), modelPath, error);
    if (!session)
        return nullptr;
    const QStringList inputs = session->inputNames();
    const QStringList outputs = session->outputNames();
    // A model of another kind is turned down here, with the tensor's name in the error, instead of
    // failing at the first chunk.
    for (const char* name : kInputNames) {
        if (!inputs.contains(QString::fromLatin1(name))) {
            if (error)
                *error = QStringLiteral("model has no input ") + QString::fromLatin1(name);
            return nullptr;
        }
    }
    for (const std::string& name : kOutputNames) {
        if (!outputs.contains(QString::fromStdString(name))) {
            if (error)
                *error = QStringLiteral("model has no output ") + QString::fromStdString(name);
            return nullptr;
        }
    }
    // The constructor is private, so std::make_unique can't reach it.
    return std::unique_ptr<OnnxChunkModel>(new OnnxChunkModel(std::move(session)));
}

bool OnnxChunkModel::predict(const ChunkModelInputs& in, ChunkModelOutputs* out, QString* error)
{
    // Each shape must multiply out to its tensor's value count. The last two states are split into
    // two equal halves, so erbState and dfState have to be even.
    const std::vector<OnnxInput> inputs{
        {"spec", in.spec, {1, 1, I::rows, I::bins, 2}},
        {"feat_erb", in.featErb, {1, 1, I::rows, I::erbBands}},
        {"feat_spec", in.featSpec, {1, 1, I::rows, I::featSpecBins, 2}},
        {"valid", in.valid, {1, 1, I::rows, 1}},
        {"h_enc", in.hEnc, {1, 1, I::encState}},
        {"h_erb", in.hErb, {2, 1, I::erbState / 2}},
        {"h_df", in.hDf, {2, 1, I::dfState / 2}},
    };
    std::vector<OnnxOutput> results;
    // On failure *out is left as it was.
    if (!m_session->run(inputs, kOutputNames, &results, error))
        return false;
    out->specE = std::move(results[0].values);
    out->lsnr = std::move(results[1].values);
    out->hEnc = std::move(results[2].values);
    out->hErb = std::move(results[3].values);
    out->hDf = std::move(results[4].values);
    return true;
}

} // namespace orvel
