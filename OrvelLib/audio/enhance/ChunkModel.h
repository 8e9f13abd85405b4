#pragma once

#include <QString>

#include <vector>

namespace orvel {

// The noise suppressor's network over one chunk of 208 frames: six frames of context, the 200
// frames it answers for, two frames of look-ahead. Row r of every per-frame input belongs to
// frame 200 * chunk - 6 + r.
struct ChunkModelInputs {
    static constexpr int rows = 208;
    static constexpr int outputRows = 200;
    static constexpr int contextRows = 6;
    static constexpr int bins = 481;
    static constexpr int erbBands = 32;
    static constexpr int featSpecBins = 96;
    static constexpr int encState = 256;
    static constexpr int erbState = 512;
    static constexpr int dfState = 512;

    const float* spec = nullptr;      // 208 x 481 x (re, im), scaled by 16384
    const float* featErb = nullptr;   // 208 x 32
    const float* featSpec = nullptr;  // 208 x 96 x (re, im)
    const float* valid = nullptr;     // 208: 1 for frames of the signal
    const float* hEnc = nullptr;      // 256
    const float* hErb = nullptr;      // 2 x 256
    const float* hDf = nullptr;       // 2 x 256
};

// What the engine reads back; a model may answer fewer values, the rest then read as zeros.
struct ChunkModelOutputs {
    std::vector<float> specE;  // 200 x 481 x (re, im), scaled by 16384
    std::vector<float> lsnr;   // 200, dB
    std::vector<float> hEnc;   // next states
    std::vector<float> hErb;
    std::vector<float> hDf;
};

class ChunkModel {
public:
    virtual ~ChunkModel() = default;
    // False with *error when the prediction failed.
    virtual bool predict(const ChunkModelInputs& inputs, ChunkModelOutputs* outputs, QString* error) = 0;
};

} // namespace orvel
