#pragma once

#include "audio/enhance/ChunkModel.h"

#include <memory>

namespace orvel {

class OnnxRuntime;
class OnnxSession;

// The chunked noise-suppression network run by ONNX Runtime, addressed by its inputs' and
// outputs' names ("spec", "feat_erb", "feat_spec", "valid", "h_enc", "h_erb", "h_df" in;
// "spec_e", "lsnr", "h_enc_out", "h_erb_out", "h_df_out" out).
class OnnxChunkModel final : public ChunkModel {
public:
    // nullptr with *error when the runtime is missing or the file does not load as such a model.
    static std::unique_ptr<OnnxChunkModel> load(std::shared_ptr<OnnxRuntime> runtime, const QString& modelPath,
                                                QString* error = nullptr);
    ~OnnxChunkModel() override;

    bool predict(const ChunkModelInputs& inputs, ChunkModelOutputs* outputs, QString* error) override;

private:
    explicit OnnxChunkModel(std::unique_ptr<OnnxSession> session);
    std::unique_ptr<OnnxSession> m_session;
};

} // namespace orvel
