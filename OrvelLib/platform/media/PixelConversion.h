#pragma once

#include <cstdint>

namespace orvel {

// BGRA (8 bits, full range, alpha kept as stored) to planar Y, Cb, Cr, A at 10 bits in 16-bit
// little-endian words (yuva444p10le): BT.709, limited range, alpha scaled to the full 10 bits.
// The ProRes 4444 encoder's input; a direct pass is several times cheaper than the general
// scaler, which would otherwise cost a third of the frame budget at 1080p.
// Strides and line sizes are in bytes; planes are Y, Cb, Cr, A.
void convertBGRAToYUVA444P10(const uint8_t* bgra, int stride, int width, int height,
    uint16_t* const planes[4], const int lineSizes[4]);

} // namespace orvel
